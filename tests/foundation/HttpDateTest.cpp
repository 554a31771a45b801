/*
 * Checks the conversion between HTTP dates and seconds since 1970. Parsing accepts three written
 * forms and is strict about their shape, yielding no value for anything else, while formatting
 * writes just the preferred form. The current time is a parameter because a two-digit year can be
 * placed in a century only relative to it.
 */
#include "foundation/HttpDate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvello
{
namespace
{

constexpr int64_t Nov6Of1994 = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
// Fixes the century choice for the table: from 2025, year 50 is read as 2050, 25 years ahead, but
// 80 becomes 1980, since 2080 would be 55 years ahead.
constexpr int64_t Now = 1766102400;       // 2025-12-19

TEST(HttpDateTest, TheThreeFormsAndNothingElse)
{
    struct Case
    {
        const char* text;
        std::optional<int64_t> seconds;
    };
    // Day and month must also exist in the calendar: 29 February passes in 2028 but not in 2100,
    // which is no leap year. Some expected values exceed 32 bits.
    const std::vector<Case> cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", Nov6Of1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", Nov6Of1994},
        {"Sun Nov  6 08:49:37 1994", Nov6Of1994},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Tue, 19 Jan 2038 14:14:08 GMT", 2147523248},
        {"Sun, 21 Nov 2286 04:46:39 GMT", 10000039599},
        {"Tue, 29 Feb 2028 00:00:00 GMT", 1835395200},
        // A two-digit year within 50 years of now stays in this century.
        {"Thursday, 18-Aug-50 02:01:18 GMT", 2544400878},
        {"Thursday, 18-Aug-80 02:01:18 GMT", 335412078},
        // Names without case; not dates: other zones, names, shapes, blanks, impossible values.
        {"Thu, 18 Aug 2050 02:01:18 UTC", std::nullopt},
        {"Thu, 18 Aug 2050 02:01:18 AEST", std::nullopt},
        {"Thu, 18 Aug 50 02:01:18 GMT", std::nullopt},
        {"Thu 18 Aug 2050 02:01:18 GMT", std::nullopt},
        {"Thu, 18  Aug  2050 02:01:18 GMT", std::nullopt},
        {"Thu, 18-Aug-2050 02:01:18 GMT", std::nullopt},
        {"Thu, 18 Aug 2050 02.01.18 GMT", std::nullopt},
        {"Thu, 18 Aug 2050 2:01:18 GMT", std::nullopt},
        {"THU, 18 AUG 2050 02:01:18 gmt", 2544400878},
        {"Thx, 18 Aug 2050 02:01:18 GMT", std::nullopt},
        {"Thu, 18 Aug 2050 02:01:18 GMT ", std::nullopt},
        {"Thu, 31 Feb 2050 02:01:18 GMT", std::nullopt},
        {"Thu, 18 Aug 2050 24:01:18 GMT", std::nullopt},
        {"Tue, 29 Feb 2100 00:00:00 GMT", std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(HttpDate::parse(c.text, Now), c.seconds) << c.text;
    }
}

TEST(HttpDateTest, FormatIsThePreferredFormAndReadsBack)
{
    EXPECT_EQ(HttpDate::format(Nov6Of1994), "Sun, 06 Nov 1994 08:49:37 GMT");
    // Times before 1970 are written as the epoch itself, so a negative value does not survive a
    // round trip.
    EXPECT_EQ(HttpDate::format(-5), "Thu, 01 Jan 1970 00:00:00 GMT");
    for (const int64_t t : {int64_t{0}, int64_t{951782400}, Now, int64_t{4102444799}})
    {
        EXPECT_EQ(HttpDate::parse(HttpDate::format(t), Now), t) << t;
    }
}

} // namespace
} // namespace tarvello
