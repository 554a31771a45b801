#include "stores/DailyFigures.h"

#include "foundation/SettingsStore.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvello
{
namespace
{

using Day = DailyFigures::Day;

Statistics counters(uint64_t ahead, uint64_t network, uint64_t networkUs, uint64_t cacheUs)
{
    Statistics s;
    s.fromCache = ahead;
    s.relayed = network;
    s.networkUs = networkUs;
    s.cacheUs = cacheUs;
    s.urlsSent = 99; // not a figure of the days
    return s;
}

TEST(DailyFiguresTest, EachDayIsTheCountersGrowthWhileItWasToday)
{
    DailyFigures daily;
    SettingsStore settings;
    daily.load(settings, counters(1000, 5000, 10, 1), 20260227);
    daily.record(counters(1500, 7000, 30, 2), 20260227);
    daily.record(counters(1600, 7000, 30, 2), 20260228);
    // The counters were reset: all they hold since is growth.
    daily.record(counters(0, 0, 0, 0), 20260301);
    daily.record(counters(40, 60, 5, 1), 20260301);

    const std::vector<Day> days = daily.lastDays(20260301);
    ASSERT_EQ(days.size(), 14u);
    EXPECT_EQ(days.front().date, 20260216);                 // across the end of February
    EXPECT_EQ(days[11], (Day{20260227, 500, 2000, 20, 1})); // the growth, not the running sums
    EXPECT_EQ(days[12], (Day{20260228, 100, 0, 0, 0}));
    EXPECT_EQ(days[13], (Day{20260301, 40, 60, 5, 1}));
    EXPECT_EQ(days[5], (Day{20260221, 0, 0, 0, 0})); // a day without traffic
    EXPECT_DOUBLE_EQ(Day({0, 1000000, 2000000, 4000000, 500000}).secondsSaved(), 1.5);

    // Kept in the settings file and read back; days leave the window as time goes on.
    daily.save(settings);
    EXPECT_STREQ(settings.getString(DailyFigures::Section, "20260227"), "500 2000 20 1");
    DailyFigures again;
    again.load(settings, Statistics(), 20260312);
    EXPECT_EQ(again.lastDays(20260312), daily.lastDays(20260312));
    EXPECT_EQ(again.lastDays(20260312)[0], (Day{20260227, 500, 2000, 20, 1}));
    again.record(Statistics(), 20260313);
    again.save(settings);
    EXPECT_EQ(settings.getString(DailyFigures::Section, "20260227"), nullptr);
    EXPECT_EQ(settings.keyCount(DailyFigures::Section), 3);
}

TEST(DailyFiguresTest, DamagedEntriesReadAsZeroOrAreDropped)
{
    SettingsStore settings;
    struct Entry
    {
        const char* key;
        const char* value;
    };
    const Entry entries[] = {
        {"20260310", "12 x3 -4 18446744073709551616"}, // only the plain number within 64 bits stays
        {"20260311", "7"},                             // missing numbers are 0
        {"20260312", " 1\t2  3 4 5"},                  // blanks between, a fifth number ignored
        {"20260230", "1 1 1 1"},                       // no such day
        {"2026031", "1 1 1 1"},                        // not eight digits
        {"20260313", "1 1 1 1"},                       // after today
        {"20260226", "1 1 1 1"},                       // 15 days back: out of the window
        {"20260227", "9 9 9 9"},                       // 14 days back: the oldest kept
    };
    for (const Entry& entry : entries)
    {
        settings.setString(DailyFigures::Section, entry.key, entry.value);
    }
    DailyFigures daily;
    daily.load(settings, Statistics(), 20260312);
    const std::vector<Day> days = daily.lastDays(20260312);
    EXPECT_EQ(days[0], (Day{20260227, 9, 9, 9, 9}));
    EXPECT_EQ(days[11], (Day{20260310, 12, 0, 0, 0}));
    EXPECT_EQ(days[12], (Day{20260311, 7, 0, 0, 0}));
    EXPECT_EQ(days[13], (Day{20260312, 1, 2, 3, 4}));
    daily.save(settings);
    EXPECT_EQ(settings.keyCount(DailyFigures::Section), 4);

    EXPECT_EQ(DailyFigures::dayNumber(19700101), 0);
    EXPECT_EQ(DailyFigures::dayNumber(20240229), DailyFigures::dayNumber(20240228) + 1);
    EXPECT_EQ(DailyFigures::dayNumber(20230229), DailyFigures::NoDay);
    EXPECT_EQ(DailyFigures::dateOf(DailyFigures::dayNumber(20240301) - 1), 20240229);
    // A clock that gives no day records nothing.
    daily.record(counters(5, 5, 5, 5), 0);
    EXPECT_TRUE(daily.lastDays(0).empty());
}

} // namespace
} // namespace tarvello
