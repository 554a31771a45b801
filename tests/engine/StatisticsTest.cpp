#include "engine/Statistics.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarvello
{
namespace
{

struct Figures
{
    const char* name;
    uint32_t relayed, received, fromCache, urlsSent, urlsFromCache, networkMs, cacheMs;
    uint32_t share, timeGained, aheadUrl, proxyVolume;
};

class StatisticsFigures : public ::testing::TestWithParam<Figures>
{
};

TEST_P(StatisticsFigures, AreComputedIn32BitUnsignedArithmetic)
{
    const Figures& f = GetParam();
    Statistics s;
    s.relayed = f.relayed;
    s.received = f.received;
    s.fromCache = f.fromCache;
    s.urlsSent = f.urlsSent;
    s.urlsFromCache = f.urlsFromCache;
    s.networkMs = f.networkMs;
    s.cacheMs = f.cacheMs;
    EXPECT_EQ(s.share(), f.share);
    EXPECT_EQ(s.timeGained(), f.timeGained);
    EXPECT_EQ(s.aheadUrlShare(), f.aheadUrl);
    EXPECT_EQ(s.proxyVolume(), f.proxyVolume);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatisticsFigures,
                         ::testing::Values(Figures{"NoTraffic", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                           // Only the network: nothing gained, no division by the zero cache time.
                                           Figures{"NetworkOnly", 1000, 1200, 0, 4, 0, 300, 0, 0, 0, 0, 120},
                                           Figures{"HalfFromLookAhead", 100, 100, 100, 1, 3, 100, 10, 50, 500, 75, 50},
                                           // The speed ratio truncates before the multiplications: (7 / 10) is 0.
                                           Figures{"TruncatedRatio", 10, 0, 7, 0, 0, 100, 10, 41, 0, 0, 0},
                                           // C * 100 wraps: 5e9 mod 2^32 = 705032704, divided by 5e7.
                                           Figures{"ProductWraps", 0, 0, 50000000, 0, 0, 0, 0, 14, 0, 0, 0},
                                           // C + T wraps to 0: treated as no traffic.
                                           Figures{"SumWrapsToZero", 1, 0, 4294967295u, 0, 0, 0, 0, 0, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<Figures>& info) { return std::string(info.param.name); });

TEST(StatisticsTest, CounterTextReadsModulo2To32)
{
    EXPECT_EQ(Statistics::parseCounter(nullptr), 0u);
    EXPECT_EQ(Statistics::parseCounter(""), 0u);
    EXPECT_EQ(Statistics::parseCounter("  123abc"), 123u);
    EXPECT_EQ(Statistics::parseCounter("-1"), 4294967295u);
    EXPECT_EQ(Statistics::parseCounter("4294967296"), 0u);
}

} // namespace
} // namespace tarvello
