/*
 * Runs real shell scripts from a temporary directory and checks how Process starts them, reports
 * their end and terminates them. Scripts report progress by writing a file; waitForFile polls for
 * it, so a signal is sent only once the script has got that far. A child ended by a signal is
 * reported the shell's way, as 128 plus the signal number.
 */
#include "platform/Process.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using tarvello::platform::Process;

namespace
{

class ProcessTest : public ::testing::Test
{
protected:
    std::string script(const std::string& name, const std::string& body) { return sandbox_.script(name, body); }

    // Gives the first line only. A missing file gives an empty string, so waitForFile treats "not
    // there yet" and "still empty" alike.
    static std::string readFile(const fs::path& path)
    {
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        return text;
    }

    // Polls up to 500 times at 10 ms, about five seconds.
    static bool waitForFile(const fs::path& path)
    {
        for (int i = 0; i < 500 && readFile(path).empty(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !readFile(path).empty();
    }

    tarvello::test::TempDir sandbox_;
    // Bound to sandbox_, so it must be declared after it.
    const fs::path& dir_ = sandbox_.path();
};

TEST_F(ProcessTest, ReportsExitStatusAndRefusesWhatCannotRun)
{
    auto process = Process::start(script("exit3.sh", "exit 3"));
    ASSERT_NE(process, nullptr);
    EXPECT_GT(process->pid(), 0);
    EXPECT_EQ(process->waitForExit(), 3);
    EXPECT_TRUE(process->hasExited());
    EXPECT_EQ(process->waitForExit(), 3); // asked again: the recorded value

    // Arguments reach the child as they are, spaces included.
    const fs::path args = dir_ / "args";
    // printf repeats its format for each argument, so "two words" split on the way would show as
    // "two|words|".
    auto echo = Process::start(script("args.sh", "printf '%s|' \"$@\" > " + args.string()), {"--a=1", "two words"});
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->waitForExit(), 0);
    EXPECT_EQ(readFile(args), "--a=1|two words|");

    EXPECT_EQ(Process::start((dir_ / "missing").string()), nullptr);
    const fs::path plain = dir_ / "not-executable";
    std::ofstream(plain) << "data";
    EXPECT_EQ(Process::start(plain.string()), nullptr);
    EXPECT_FALSE(Process::startDetached((dir_ / "missing").string()));
}

TEST_F(ProcessTest, TerminateEndsTheWholeGroupWhileAnotherThreadWaits)
{
    const fs::path childPid = dir_ / "child.pid";
    auto process = Process::start(script("parent.sh", "sleep 60 &\necho $! > " + childPid.string() + "\nwait"));
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(waitForFile(childPid));
    const int child = std::stoi(readFile(childPid));

    int status = -1;
    // status is written by the waiting thread and read only after join(), which makes the plain
    // int enough.
    std::thread waiter([&] { status = process->waitForExit(); });
    EXPECT_FALSE(process->hasExited());
    process->terminate();
    waiter.join();
    EXPECT_EQ(status, 128 + SIGTERM);
    // The helper the browser started is gone too (give the system a moment to reap it).
    bool childGone = false;
    for (int i = 0; i < 300 && !childGone; ++i)
    {
        // A killed process can stay in /proc as a zombie until its new parent reaps it; its stat
        // line then reads "(sleep) Z", which counts as gone.
        childGone = !fs::exists("/proc/" + std::to_string(child)) ||
                    readFile("/proc/" + std::to_string(child) + "/stat").find(") Z") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(childGone);

    process->terminate(); // after the end: nothing is signalled, nothing happens
}

TEST_F(ProcessTest, TerminateKillsAChildThatIgnoresTheRequest)
{
    const fs::path ready = dir_ / "ready";
    auto process = Process::start(
        script("stubborn.sh", "trap '' TERM\necho up > " + ready.string() + "\nwhile :; do sleep 1; done"));
    ASSERT_NE(process, nullptr);
    // The file is written after the trap is set. A signal sent earlier would end the script with
    // 143 (SIGTERM) instead of 137 (SIGKILL).
    ASSERT_TRUE(waitForFile(ready));
    process->terminate(200);
    EXPECT_EQ(process->waitForExit(), 128 + SIGKILL);
}

} // namespace
