/*
 * Tests the event loop together with the timers and the signal watcher that deliver through it.
 * Most tests share the current thread's loop, start timers or post tasks, and then drive it with
 * runUntil, which returns true once its condition holds and false when the milliseconds run out.
 * Others call pump and backendTimeout directly, as a host toolkit would that embeds this loop in
 * its own. Since the loop outlives a test, whatever refers to a test's locals has to be finished
 * or removed before it returns.
 */
#include "platform/EventLoop.h"
#include "platform/SignalWatcher.h"
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <thread>
#include <vector>

using tarvello::platform::EventLoop;
using tarvello::platform::SignalWatcher;
using tarvello::platform::Timer;

TEST(EventLoop, PostedTasksRunOnTheLoopThreadInPostingOrder)
{
    EventLoop& loop = EventLoop::current();
    const auto loopThread = std::this_thread::get_id();
    std::vector<int> order;
    bool allOnLoopThread = true;
    std::thread poster(
        [&]
        {
            for (int i = 0; i < 100; ++i)
            {
                loop.post(
                    [&, i]
                    {
                        allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
                        order.push_back(i);
                    });
            }
        });
    // Joining first puts all 100 tasks in the queue ahead of the nested one below, which is why
    // 1000 must come last.
    poster.join();
    // A task posted from a task runs on a later wake-up, after those already queued.
    loop.post([&] { loop.post([&] { order.push_back(1000); }); });
    // 100 numbered tasks and the nested one make 101 entries.
    ASSERT_TRUE(loop.runUntil([&] { return order.size() == 101; }, 5000));
    EXPECT_TRUE(allOnLoopThread);
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_EQ(order.back(), 1000);
}

TEST(EventLoop, RunUntilGivesUpAtItsDeadline)
{
    EXPECT_FALSE(EventLoop::current().runUntil([] { return false; }, 30));
    // A condition that already holds wins even with no time allowed.
    EXPECT_TRUE(EventLoop::current().runUntil([] { return true; }, 0));
}

TEST(EventLoop, StopEndsRunFromACallback)
{
    EventLoop& loop = EventLoop::current();
    int fired = 0;
    Timer timer(
        [&]
        {
            ++fired;
            loop.stop();
        });
    timer.start(5);
    loop.run();
    EXPECT_EQ(fired, 1);
}

TEST(EventLoop, IdleLoopWaitsForItsNextTimerInsteadOfSpinning)
{
    EventLoop& loop = EventLoop::current();
    Timer far([] {});
    far.start(60000);
    loop.pump(); // hands the new timer to the kernel wait
    const int timeout = loop.backendTimeout();
    // A little of the 60000 ms has passed by now, so the wait is slightly shorter; 0 here would
    // make a waiting host spin.
    EXPECT_GT(timeout, 50000);
    EXPECT_LE(timeout, 60000);
}

TEST(EventLoop, ChangeHookRunsForChangesMadeOutsideAPass)
{
    EventLoop& loop = EventLoop::current();
    int hooks = 0;
    loop.setChangeHook([&] { ++hooks; });
    Timer outside([] {});
    outside.start(1000);
    EXPECT_EQ(hooks, 1);

    // Inside a pass the re-arm after the pump picks changes up; no hook is needed.
    Timer inside([] {});
    Timer starter([&] { inside.start(1000); });
    starter.start(0);
    // Starting starter from outside a pass ran the hook again, so the count begins anew here.
    hooks = 0;
    ASSERT_TRUE(loop.runUntil([&] { return inside.isActive(); }, 1000));
    EXPECT_EQ(hooks, 0);
    // The hook refers to the local counter and must be gone before the test returns.
    loop.setChangeHook(nullptr);
}

TEST(EventLoop, PumpFromInsideACallbackDoesNothing)
{
    EventLoop& loop = EventLoop::current();
    int nested = 0;
    Timer second([&] { ++nested; });
    Timer first(
        [&]
        {
            second.start(0);
            // second is due at this point, so a pump that re-entered the loop could run it inside
            // this callback. It fires once afterwards, although it was started twice, because
            // starting again only re-arms the same timer.
            loop.pump(); // must not re-enter the loop
        });
    first.start(0);
    second.start(0);
    ASSERT_TRUE(loop.runUntil([&] { return nested > 0; }, 1000));
    EXPECT_EQ(nested, 1);
}

TEST(Timer, OneShotRepeatingAndStopped)
{
    EventLoop& loop = EventLoop::current();
    int once = 0;
    int repeats = 0;
    int stopped = 0;
    Timer oneShot([&] { ++once; });
    Timer repeating([&] { ++repeats; });
    Timer never([&] { ++stopped; });
    oneShot.start(1);
    // The second argument is the repeat interval; without it a timer fires once and turns
    // inactive.
    repeating.start(1, 1);
    never.start(1);
    never.stop();
    // By the fifth repeat the other two timers, also set to 1 ms, have had time to come due.
    ASSERT_TRUE(loop.runUntil([&] { return repeats >= 5; }, 2000));
    EXPECT_EQ(once, 1);
    EXPECT_EQ(stopped, 0);
    EXPECT_FALSE(oneShot.isActive());
    EXPECT_TRUE(repeating.isActive());
}

TEST(Timer, CallbackMayDestroyItsOwnTimer)
{
    EventLoop& loop = EventLoop::current();
    int fired = 0;
    auto timer = std::make_unique<Timer>([] {});
    timer = std::make_unique<Timer>(
        [&]
        {
            ++fired;
            // The timer is destroyed while its own callback is still running, so the code that
            // called it must not touch the timer afterwards.
            timer.reset();
        });
    timer->start(1, 1);
    ASSERT_TRUE(loop.runUntil([&] { return timer == nullptr; }, 1000));
    // Another 30 ms would hold many 1 ms repeats if the destroyed timer were still armed.
    EXPECT_FALSE(loop.runUntil([&] { return fired > 1; }, 30));
}

TEST(SignalWatcher, DeliversTheSignalOnTheLoop)
{
    EventLoop& loop = EventLoop::current();
    std::vector<int> received;
    {
        SignalWatcher watcher([&](int signalNumber) { received.push_back(signalNumber); });
        for (const int signalNumber : {SIGHUP, SIGTERM, SIGINT})
        {
            // The default action of these three signals ends the process, so the watcher must be
            // in place first. Waiting for each one before raising the next keeps the order
            // definite.
            std::raise(signalNumber);
            ASSERT_TRUE(loop.runUntil([&] { return !received.empty() && received.back() == signalNumber; }, 2000));
        }
    }
    EXPECT_EQ(received, (std::vector<int>{SIGHUP, SIGTERM, SIGINT}));
}

TEST(EventLoop, TaskPostedInsideAPumpKeepsTheHostLoopFromSleeping)
{
    // A host toolkit re-arms on backendTimeout() after each pump: a task posted from inside a
    // callback must make that 0, or it would wait for the next unrelated event.
    EventLoop& loop = EventLoop::current();
    bool ran = false;
    bool posted = false;
    Timer poster(
        [&]
        {
            posted = true;
            loop.post([&] { ran = true; });
        });
    poster.start(0);
    // With the next timer a minute away, a timeout of 0 can only come from the posted task.
    Timer far([] {});
    far.start(60000);
    for (int i = 0; i < 100 && !ran; ++i)
    {
        loop.pump();
        // The task may already have run in the same pump that posted it; the timeout matters only
        // while it is still waiting.
        if (posted && !ran)
        {
            EXPECT_EQ(loop.backendTimeout(), 0);
        }
    }
    EXPECT_TRUE(posted);
    EXPECT_TRUE(ran);
}
