/*
 * Runs real system programs through CommandRunner and checks what comes back: the exit status and
 * output of a program that ends, -1 for one that cannot start or overruns its time, and a plain
 * yes or no for a detached start.
 */
#include "platform/CommandRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

using tarvello::platform::CommandRunner;

TEST(CommandRunnerTest, CapturesOutputAndStatusWithoutAShell)
{
    std::string output;
    // A shell would expand $HOME and end the command at the semicolon; echo prints its arguments
    // unchanged, joined by single spaces.
    EXPECT_EQ(0, CommandRunner::capture("/bin/echo", {"a b", "$HOME", ";", "c"}, output));
    EXPECT_EQ("a b $HOME ; c\n", output);
    // The last argument caps the output at 3 bytes, so 12345 comes back as 123, yet the exit
    // status is still delivered.
    EXPECT_EQ(3, CommandRunner::capture("/bin/sh", {"-c", "printf 12345; exit 3"}, output, 3000, 3));
    EXPECT_EQ("123", output); // bounded
    EXPECT_EQ(-1, CommandRunner::capture("/nonexistent/tool", {}, output));
}

TEST(CommandRunnerTest, HelperThatHangsIsKilledAtTheDeadline)
{
    std::string output;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, CommandRunner::capture("/bin/sleep", {"30"}, output, 200));
    // Ten seconds leaves a slow machine ample slack over the 200 ms limit and is still well short
    // of the 30 the helper would sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(CommandRunnerTest, DetachedStartAndPathLookup)
{
    const auto marker = std::filesystem::temp_directory_path() / ("tvcr-" + std::to_string(::getpid()));
    std::filesystem::remove(marker);
    // The argument after the script becomes $0, so the path needs no quoting inside the script
    // text.
    ASSERT_TRUE(CommandRunner::startDetached("/bin/sh", {"-c", "echo started > \"$0\"", marker.string()}));
    // A detached program reports no end, so its file is polled for: 250 rounds of 20 ms, about 5
    // seconds at most.
    for (int i = 0; i < 250 && !std::filesystem::exists(marker); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);
    EXPECT_FALSE(CommandRunner::startDetached("/nonexistent/browser", {}));
    EXPECT_EQ("", CommandRunner::findOnPath("no-such-program-here"));
    EXPECT_FALSE(CommandRunner::findOnPath("sh").empty());
}
