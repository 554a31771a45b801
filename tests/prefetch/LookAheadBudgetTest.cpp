#include "prefetch/LookAheadBudget.h"
#include "prefetch/LinkLearning.h"

#include <gtest/gtest.h>

#include <climits>

namespace tarvello
{
namespace
{

constexpr int64_t Start = LinkLearning::StartBudget;
constexpr int64_t Typical = LookAheadBudget::RunningReserve;

TEST(LookAheadBudgetTest, EachPageReadGivesItsSiteBudgetAndEveryByteReceivedSpendsIt)
{
    LinkLearning learning;
    LookAheadBudget budget(learning);
    EXPECT_EQ(budget.perRead(), Start);
    EXPECT_TRUE(budget.mayStart(0));
    budget.noteStarted();
    budget.noteBytes(Start - 2 * Typical + 1);
    // Room for one more page, not for two: the one running is still to come.
    EXPECT_TRUE(budget.mayStart(0));
    EXPECT_FALSE(budget.mayStart(1));
    budget.noteBytes(2 * Typical - 1);
    EXPECT_FALSE(budget.mayStart(0));
    EXPECT_EQ(budget.left(), 0);

    // The next page read renews it, and its first fetch starts whatever is left.
    learning.notePageRead(Url("http://h.example/two.htm"));
    EXPECT_EQ(budget.left(), Start);
    budget.noteStarted();
    budget.noteBytes(Start + 5);
    EXPECT_EQ(budget.left(), -5);
    learning.notePageRead(Url("http://h.example/three.htm"));
    EXPECT_TRUE(budget.mayStart(3));
}

TEST(LookAheadBudgetTest, AReplyLargerThanWhatIsLeftIsCutAndWaitsForAReadThatHoldsIt)
{
    LinkLearning learning;
    LookAheadBudget budget(learning);
    const std::string big = "http://h.example/big.htm";
    budget.noteStarted();
    budget.noteBytes(Start / 2);
    // No length announced (INT64_MAX: to the close) or one that fits: let come.
    EXPECT_TRUE(budget.mayReceive("http://h.example/stream", INT64_MAX));
    EXPECT_TRUE(budget.mayReceive("http://h.example/small.htm", Start / 2));
    EXPECT_FALSE(budget.mayReceive(big, Start / 2 + 1));
    // The cut spends the rest of this read's budget.
    EXPECT_EQ(budget.left(), 0);
    EXPECT_FALSE(budget.mayStart(0));
    EXPECT_FALSE(budget.fits(big));
    EXPECT_TRUE(budget.fits("http://h.example/other.htm"));

    // A new read: the page fits its budget, as its first fetch only.
    learning.notePageRead(Url("http://h.example/next.htm"));
    EXPECT_TRUE(budget.fits(big));
    budget.noteStarted();
    EXPECT_FALSE(budget.fits(big));

    // Larger than any budget of the site: never again.
    EXPECT_FALSE(budget.mayReceive(big, Start + 1));
    learning.notePageRead(Url("http://h.example/later.htm"));
    EXPECT_FALSE(budget.fits(big));
}

TEST(LookAheadBudgetTest, TheTypicalPageFollowsTheAnnouncedBodies)
{
    LinkLearning learning;
    LookAheadBudget budget(learning);
    for (int i = 0; i < 100; ++i)
    {
        (void)budget.mayReceive("http://h.example/p" + std::to_string(i), 4 * Typical);
    }
    EXPECT_GT(budget.typicalPage(), 3 * Typical);
    EXPECT_LE(budget.typicalPage(), 4 * Typical);
    budget.noteStarted();
    budget.noteBytes(Start - 5 * Typical);
    EXPECT_TRUE(budget.mayStart(0));
    EXPECT_FALSE(budget.mayStart(1));
}

} // namespace
} // namespace tarvello
