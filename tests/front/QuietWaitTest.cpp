#include "front/QuietWait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvello
{
namespace
{

TEST(QuietWaitTest, TheWaitFollowsThisUsersPageLoads)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> pauses; // in the order noted
        uint32_t wait;
    };
    const std::vector<Case> cases = {
        {"nothing noted yet", {}, QuietWait::FirstMs},
        {"pages done in one burst", {10, 20, 5}, QuietWait::ShortestMs},
        {"a script that asks 350 ms after the page", {350, 340, 360}, 450},
        {"one straggler does not set the wait", {100, 100, 900, 100}, 200},
        {"two stragglers do", {100, 900, 100, 880}, 980},
        {"never beyond a second", {990, 995}, QuietWait::LongestMs},
        {"a reader's quiet is not a page loading", {1000, 5000, 60000}, QuietWait::FirstMs},
        // The oldest pauses leave: sixteen quick loads after two slow ones.
        {"old pauses forgotten",
         {800, 800, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50},
         QuietWait::ShortestMs},
    };
    for (const Case& c : cases)
    {
        QuietWait wait;
        for (const uint32_t pause : c.pauses)
        {
            wait.notePause(pause);
        }
        EXPECT_EQ(wait.waitMs(), c.wait) << c.name;
    }
}

TEST(QuietWaitTest, OnlyAPartAskedForAfterAQuietIsAPauseOfThePagesLoad)
{
    QuietWait wait;
    wait.noteQuiet(1000);
    wait.noteQuiet(1100); // still the same quiet
    wait.noteRequest(1900, true);
    EXPECT_EQ(wait.waitMs(), QuietWait::FirstMs) << "a navigation is the user reading";
    wait.noteQuiet(2000);
    wait.noteRequest(2450, false);
    wait.noteRequest(2500, false); // no quiet before it
    wait.noteBusy();
    wait.noteRequest(2600, false);
    EXPECT_EQ(wait.waitMs(), 450u + QuietWait::MarginMs);
}

} // namespace
} // namespace tarvello
