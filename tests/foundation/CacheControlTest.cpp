#include "foundation/CacheControl.h"

#include "foundation/HttpHead.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvello
{
namespace
{

TEST(CacheControlTest, MaxAgeIsReadStrictly)
{
    struct Case
    {
        const char* list;
        std::optional<int64_t> maxAge;
        bool bad;
    };
    // Directive names ignore case and the number may be quoted, but signs, fractions, single
    // quotes and blanks around "=" spoil it. Text inside another directive's quoted value is not
    // taken for a directive, and a number too large is capped at MaxSeconds instead of
    // overflowing.
    const std::vector<Case> cases = {
        {"max-age=3600", 3600, false},
        {"MAX-AGE=003600", 3600, false},
        {"max-age=\"3600\"", 3600, false},
        {"max-age=3600, max-age=0", 3600, false}, // the first counts
        {"foo=\"max-age=0\", max-age=9", 9, false},
        {"max-age=9, foo=\"max-age=0, no-store\"", 9, false},
        {"max-age=99999999999", CacheControl::MaxSeconds, false},
        {"max-age=-1", std::nullopt, true},
        {"max-age='3600'", std::nullopt, true},
        {"max-age=3600.0", std::nullopt, true},
        {"max-age=a100", std::nullopt, true},
        {"max-age = 3600", std::nullopt, true},
        {"max-age=", std::nullopt, true},
        {"max-age", std::nullopt, true},
        {"no-cache", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases)
    {
        const CacheControl control = CacheControl::parse(c.list);
        EXPECT_EQ(control.maxAge, c.maxAge) << c.list;
        EXPECT_EQ(control.badMaxAge, c.bad) << c.list;
    }
}

TEST(CacheControlTest, DirectivesOfAllFieldsAndThePragmaOfARequest)
{
    // Two fields whose names differ in case must both contribute. The no-cache that names a field
    // is still expected to set noCache as a whole.
    const HttpHead reply = HttpHead::parse("HTTP/1.1 200 OK\r\nCache-Control: private, no-cache=\"Set-Cookie\"\r\n"
                                           "cache-control: Must-Revalidate, stale-if-error=60\r\n\r\n",
                                           HttpHead::Kind::Reply);
    const CacheControl told = CacheControl::read(reply, CacheControl::Of::Reply);
    EXPECT_TRUE(told.isPrivate);
    EXPECT_TRUE(told.noCache);
    EXPECT_TRUE(told.mustRevalidate);
    EXPECT_EQ(told.staleIfError, 60);
    EXPECT_FALSE(told.noStore);

    const HttpHead request = HttpHead::parse("GET / HTTP/1.1\r\nPragma: no-cache\r\n\r\n", HttpHead::Kind::Request);
    EXPECT_TRUE(CacheControl::read(request, CacheControl::Of::Request).noCache);
    EXPECT_FALSE(CacheControl::read(request, CacheControl::Of::Reply).noCache);
    const HttpHead both = HttpHead::parse("GET / HTTP/1.1\r\nPragma: no-cache\r\nCache-Control: max-stale\r\n\r\n",
                                          HttpHead::Kind::Request);
    const CacheControl asked = CacheControl::read(both, CacheControl::Of::Request);
    EXPECT_FALSE(asked.noCache); // Cache-Control present: the pragma is not read
    // A max-stale without a value accepts any staleness, expressed as the largest number of
    // seconds.
    EXPECT_EQ(asked.maxStale, CacheControl::MaxSeconds);
}

} // namespace
} // namespace tarvello
