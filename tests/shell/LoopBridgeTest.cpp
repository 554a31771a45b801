#include "shell/LoopBridge.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"
#include "tests/shell/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace tarvello;

namespace
{

// A loop timer started from a toolkit handler, with nothing else happening in the loop, fires
// through the bridge, and not before its time (the loop's clock is fresh when it starts).
TEST(LoopBridge, TimerStartedFromAToolkitHandlerFiresOnTime)
{
    platform::EventLoop& loop = platform::EventLoop::current();
    LoopBridge bridge(loop);
    bool fired = false;
    qint64 firedAfter = -1;
    QElapsedTimer clock;
    platform::Timer timer(
        [&]
        {
            fired = true;
            firedAfter = clock.elapsed();
        },
        loop);
    // Let the loop sit idle first, so that a stale clock would show.
    test::processUntil([] { return false; }, 200);
    QTimer::singleShot(0,
                       [&]
                       {
                           clock.start();
                           timer.start(150);
                       });
    ASSERT_TRUE(test::processUntil([&] { return fired; }, 3000));
    EXPECT_GE(firedAfter, 140);
}

TEST(LoopBridge, TaskPostedFromAnotherThreadRunsOnTheToolkitThread)
{
    platform::EventLoop& loop = platform::EventLoop::current();
    LoopBridge bridge(loop);
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    std::thread poster([&] { loop.post([&] { ranOn = std::this_thread::get_id(), ran = true; }); });
    poster.join();
    ASSERT_TRUE(test::processUntil([&] { return ran.load(); }, 3000));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

} // namespace
