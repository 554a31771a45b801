/*
 * Drives SaveSchedule with made-up 32-bit ticks. A file is added as two callbacks, one telling
 * whether it has unsaved changes and one saving it, together with a delay. The delay runs from the
 * first poll that sees a change, and later changes do not push the save back.
 */
#include "stores/SaveSchedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using tarvello::SaveSchedule;

namespace
{

// A file that is changed by the test and remembers when it was saved.
struct FakeFile
{
    bool changed = false;
    bool failing = false;
    std::vector<uint32_t> savedAt;
    uint32_t now = 0;

    void attach(SaveSchedule& schedule, uint32_t delayMs)
    {
        // Both callbacks keep a pointer to this object, so it must stay in place for as long as
        // the schedule is polled.
        schedule.add([this] { return changed; },
                     [this]
                     {
                         savedAt.push_back(now);
                         // A failing save leaves the file changed, which is what makes the
                         // schedule try again.
                         changed = failing;
                     },
                     delayMs);
    }
};

// Polls every 50 ms from `from` up to and including `to`, as the loop's pass does.
void run(SaveSchedule& schedule, FakeFile& file, uint32_t from, uint32_t to)
{
    // The signed difference keeps the loop going across the tick wrap, where t is numerically
    // above to at the start.
    for (uint32_t t = from; static_cast<int32_t>(to - t) >= 0; t += 50)
    {
        file.now = t;
        schedule.poll(t);
    }
}

} // namespace

TEST(SaveSchedule, SavesOneDelayAfterTheFirstUnsavedChange)
{
    SaveSchedule schedule;
    FakeFile file;
    file.attach(schedule, 2000);
    run(schedule, file, 0, 5000);
    EXPECT_TRUE(file.savedAt.empty()) << "nothing changed, nothing written";

    file.changed = true;
    run(schedule, file, 5050, 7000);
    EXPECT_TRUE(file.savedAt.empty()) << "too early";
    run(schedule, file, 7050, 7100);
    EXPECT_EQ(file.savedAt, std::vector<uint32_t>{7050});
    run(schedule, file, 7150, 20000);
    EXPECT_EQ(file.savedAt.size(), 1u) << "saved once per change";
}

TEST(SaveSchedule, ASteadyStreamOfChangesIsStillSavedEveryDelay)
{
    SaveSchedule schedule;
    FakeFile file;
    file.attach(schedule, 2000);
    for (uint32_t t = 0; t <= 7000; t += 50)
    {
        file.changed = true; // a page full of addresses, all the time
        file.now = t;
        schedule.poll(t);
    }
    // After the save at 2000 the next change is seen at 2050, so the next save falls at 4050; seen
    // again at 4100, it gives 6100.
    EXPECT_EQ(file.savedAt, (std::vector<uint32_t>{2000, 4050, 6100}));
}

TEST(SaveSchedule, AFailedSaveIsTriedAgainOneDelayLaterAcrossTheTickWrap)
{
    SaveSchedule schedule;
    FakeFile file;
    file.attach(schedule, 2000);
    // The wrap comes 3000 ms into the run, between the tries at 2000 and 4000.
    const uint32_t start = UINT32_MAX - 2999; // the 32-bit tick wraps during the run
    file.changed = true;
    file.failing = true;
    run(schedule, file, start, start + 4100);
    ASSERT_EQ(file.savedAt.size(), 2u);
    EXPECT_EQ(file.savedAt[0], start + 2000);
    EXPECT_EQ(file.savedAt[1], start + 4000);

    file.failing = false;
    run(schedule, file, start + 4150, start + 9000);
    EXPECT_EQ(file.savedAt.size(), 3u);
    EXPECT_FALSE(file.changed);
}
