/*
 * Checks that a Range field with a single byte range is turned into inclusive first and last
 * offsets, clipped to a known length, and that other shapes give no range at all.
 */
#include "foundation/ByteRange.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tarvello
{
namespace
{

TEST(ByteRangeTest, OneRangeOverAKnownLength)
{
    struct Case
    {
        const char* field;
        std::optional<std::pair<int64_t, int64_t>> range;
    };
    const std::vector<Case> cases = {
        {"bytes=0-1", std::pair<int64_t, int64_t>{0, 1}},
        {"bytes=5-", std::pair<int64_t, int64_t>{5, 10}},
        {"bytes=5-99", std::pair<int64_t, int64_t>{5, 10}},
        {"bytes=-3", std::pair<int64_t, int64_t>{8, 10}},
        {"bytes=-99", std::pair<int64_t, int64_t>{0, 10}},
        {"Bytes=10-10", std::pair<int64_t, int64_t>{10, 10}},
        {"bytes=11-", std::nullopt},
        {"bytes=3-2", std::nullopt},
        {"bytes=-0", std::nullopt},
        {"bytes=0-1,3-4", std::nullopt},
        {"bytes= 0-1", std::nullopt},
        {"items=0-1", std::nullopt},
        {"bytes=a-1", std::nullopt},
        {"bytes=-", std::nullopt},
    };
    for (const Case& c : cases)
    {
        // With a length of 11 the last offset is 10. So "5-99" is clipped to 5..10, "-3" means the
        // last three bytes, 11 - 3 = 8 to 10, and "11-" starts past the end.
        const std::optional<ByteRange> range = ByteRange::parse(c.field, 11);
        ASSERT_EQ(range.has_value(), c.range.has_value()) << c.field;
        if (range)
        {
            EXPECT_EQ(range->first, c.range->first) << c.field;
            EXPECT_EQ(range->last, c.range->second) << c.field;
        }
    }
    EXPECT_FALSE(ByteRange::parse("bytes=0-", 0));
}

} // namespace
} // namespace tarvello
