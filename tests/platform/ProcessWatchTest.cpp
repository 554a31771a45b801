/*
 * Checks both ways a ProcessWatch wait can end, true when the process is gone and false after
 * cancel(), with one sleep process that outlives the first watch and is terminated under the
 * second.
 */
#include "platform/ProcessWatch.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using tarvello::platform::Process;
using tarvello::platform::ProcessWatch;

namespace
{

TEST(ProcessWatch, EndsWithTheProcessOrWhenCancelled)
{
    // A process that is gone (a stale lock's PID) ends the wait at once.
    {
        ProcessWatch gone(999999999);
        EXPECT_TRUE(gone.waitForExit());
    }

    auto sleeper = Process::start("/bin/sleep", {"30"});
    ASSERT_TRUE(sleeper);
    {
        ProcessWatch watch(sleeper->pid());
        // The wait blocks, so it runs on its own thread; that it is still pending after 200 ms
        // shows that a living process does not end it.
        auto waiting = std::async(std::launch::async, [&] { return watch.waitForExit(); });
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        watch.cancel();
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_FALSE(waiting.get());
        EXPECT_FALSE(watch.waitForExit()); // cancelled for good
    }
    ProcessWatch watch(sleeper->pid());
    auto waiting = std::async(std::launch::async, [&] { return watch.waitForExit(); });
    sleeper->terminate(1000);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    (void)sleeper->waitForExit();
}

} // namespace
