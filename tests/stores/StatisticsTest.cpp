#include "stores/Statistics.h"

#include "foundation/SettingsStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarvello
{
namespace
{

struct Figures
{
    const char* name;
    uint64_t relayed, received, fromCache, urlsSent, urlsFromCache, networkUs, cacheUs;
    uint32_t share, timeGained, aheadUrl, proxyVolume;
};

class StatisticsFigures : public ::testing::TestWithParam<Figures>
{
};

TEST_P(StatisticsFigures, AreTruePercentagesWhateverTheCounters)
{
    const Figures& f = GetParam();
    Statistics s;
    s.relayed = f.relayed;
    s.received = f.received;
    s.fromCache = f.fromCache;
    s.urlsSent = f.urlsSent;
    s.urlsFromCache = f.urlsFromCache;
    s.networkUs = f.networkUs;
    s.cacheUs = f.cacheUs;
    EXPECT_EQ(s.share(), f.share);
    EXPECT_EQ(s.timeGained(), f.timeGained);
    EXPECT_EQ(s.aheadUrlShare(), f.aheadUrl);
    EXPECT_EQ(s.proxyVolume(), f.proxyVolume);
}

constexpr uint64_t G = 1ull << 32;

// The time gained is the saved time (the network's time per byte for the bytes served ahead, less
// the time serving them took) as a share of the time all pages would have taken from the network.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatisticsFigures,
    ::testing::Values(Figures{"NoTraffic", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      // Only the network: nothing gained, no division by the zero cache time.
                      Figures{"NetworkOnly", 1000, 1200, 0, 4, 0, 300, 0, 0, 0, 0, 120},
                      // 1 µs a byte: 100 µs saved less 10 µs serving, of 200 µs: 45%, not 500%.
                      Figures{"HalfFromLookAhead", 100, 100, 100, 1, 3, 100, 10, 50, 45, 75, 50},
                      // 10 µs a byte: 70 µs less 10 µs, of 100 + 70 µs.
                      Figures{"FewBytesAhead", 10, 0, 7, 0, 0, 100, 10, 41, 35, 0, 0},
                      // Served at once, 99 of every 100 bytes: 99% of the time, never above 100%.
                      Figures{"AlmostAllAheadAtOnce", 1000, 1000, 99000, 1, 99, 1000, 0, 99, 99, 99, 1},
                      // Served slower than the network would have sent them: nothing gained.
                      Figures{"SlowerThanTheNetwork", 100, 100, 100, 1, 1, 100, 500, 50, 0, 50, 50},
                      // Counters beyond 2^32 (and their products) do not wrap: 5/3 G of 32/3 G.
                      Figures{"Beyond32Bits", 3 * G, 4 * G, G, 3 * G, G, 8 * G, G, 25, 15, 25, 100},
                      Figures{"NearTheTop", UINT64_MAX / 2, 0, UINT64_MAX / 2, 0, 0, 0, 0, 50, 0, 0, 0},
                      // The largest counters stay within 0 to 100.
                      Figures{"LargestCounters", 1, 0, UINT64_MAX, 0, 0, UINT64_MAX, UINT64_MAX, 99, 99, 0, 0}),
    [](const ::testing::TestParamInfo<Figures>& info) { return std::string(info.param.name); });

TEST(StatisticsTest, AbsoluteFigures)
{
    Statistics s;
    EXPECT_EQ(s.secondsSaved(), 0.0);
    // 2 MB from the network in 4 s: 2 µs per byte; 1 MB served ahead in 0.5 s saved 1.5 s.
    s.relayed = 2000000;
    s.networkUs = 4000000;
    s.fromCache = 1000000;
    s.cacheUs = 500000;
    EXPECT_DOUBLE_EQ(s.secondsSaved(), 1.5);
    s.cacheUs = 9000000; // served slower than the network would have: nothing saved
    EXPECT_EQ(s.secondsSaved(), 0.0);
    s.aheadReceived = 1500000;
    EXPECT_EQ(s.unseenAheadBytes(), 500000u);
    s.aheadReceived = 10;
    EXPECT_EQ(s.unseenAheadBytes(), 0u);
}

TEST(StatisticsTest, OldFilesAreReadAsTheyAreAndSavedIn64BitsAndMicroseconds)
{
    // A file of the 32-bit, millisecond days: "-1" was 2^32 - 1; times are milliseconds.
    SettingsStore old;
    old.setString("BASE", "_DWTRANSIT", "4294967295");
    old.setString("BASE", "_DWFROMCACHE", "-1");
    old.setString("BASE", "_DWNETTIME", "1500");
    old.setString("BASE", "_DWCACHETIME", "2");
    Statistics s;
    s.load(old);
    EXPECT_EQ(s.relayed, 4294967295u);
    EXPECT_EQ(s.fromCache, 4294967295u);
    EXPECT_EQ(s.networkUs, 1500000u);
    EXPECT_EQ(s.cacheUs, 2000u);
    EXPECT_STREQ(old.getString("BASE", "_DWURLTRANSIT"), "0"); // absent keys are written
    EXPECT_STREQ(old.getString("BASE", "_DWTUNNELS"), "0");

    // Beyond 2^32, saved and loaded again unchanged, times staying microseconds.
    s.relayed = 5 * G + 7;
    s.cacheUs = 1234;
    s.tunnelBytes = 9 * G;
    SettingsStore file;
    s.save(file);
    EXPECT_STREQ(file.getString("BASE", "_DWTRANSIT"), "21474836487");
    EXPECT_STREQ(file.getString("BASE", Statistics::TimeUnitKey), "us");
    Statistics again;
    again.load(file);
    EXPECT_EQ(again, s);

    EXPECT_EQ(Statistics::parseCounter(nullptr), 0u);
    EXPECT_EQ(Statistics::parseCounter("  123abc"), 123u);
    EXPECT_EQ(Statistics::parseCounter("18446744073709551615"), UINT64_MAX);
}

} // namespace
} // namespace tarvello
