/*
 * Checks how long a reply stays fresh and how old it is, both worked out from its head and the
 * times of request and arrival. Lifetime comes from max-age, then from Expires less Date, then
 * from a guess based on Last-Modified. Age combines what the head reports with the delay of the
 * exchange, and freshness compares the two. A separate test pins the status codes that may be
 * cached without being told so.
 */
#include "foundation/HttpFreshness.h"

#include "foundation/HttpDate.h"
#include "foundation/HttpHead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvello
{
namespace
{

// The clock of these cases: the request went out at T, the reply came at T + 2.
constexpr int64_t T = 1766102400;

// The caller ends each field with its own "\r\n"; the last one added here closes the head.
HttpHead reply(const std::string& status, const std::string& fields)
{
    return HttpHead::parse("HTTP/1.1 " + status + "\r\n" + fields + "\r\n", HttpHead::Kind::Reply);
}

std::string date(int64_t seconds)
{
    return HttpDate::format(seconds);
}

TEST(HttpFreshnessTest, LifetimeAndAge)
{
    struct Case
    {
        const char* name;
        std::string status;
        std::string fields;
        int64_t lifetime;
        int64_t ageAtArrival;
    };
    // A Date equal to the arrival adds no age of its own, which leaves the 2 seconds between
    // request and reply.
    const std::string now = "Date: " + date(T + 2) + "\r\n";
    // An Age of 30 gives 30 + 2 = 32. A Date of T - 98 gives 100 at T + 2, and the larger of the
    // two estimates counts, not their sum. Last-Modified 1000 seconds before Date gives a lifetime
    // of 100, and the guess stops at 86400.
    const std::vector<Case> cases = {
        {"max-age", "200 OK", now + "Cache-Control: max-age=60\r\n", 60, 2},
        {"max-age wins over Expires", "200 OK", now + "Cache-Control: max-age=60\r\nExpires: " + date(T + 999) + "\r\n",
         60, 2},
        {"unreadable max-age: stale", "200 OK", now + "Cache-Control: max-age=-1\r\nExpires: " + date(T + 999) + "\r\n",
         0, 2},
        {"s-maxage is for shared caches", "200 OK", now + "Cache-Control: s-maxage=60\r\n", 0, 2},
        {"Expires less Date", "200 OK", now + "Expires: " + date(T + 302) + "\r\n", 300, 2},
        {"Expires in the past", "200 OK", now + "Expires: " + date(T - 100) + "\r\n", 0, 2},
        {"Expires not a date", "200 OK", now + "Expires: 0\r\n", 0, 2},
        {"Age from upstream plus the request's time", "200 OK", now + "Cache-Control: max-age=60\r\nAge: 30\r\n", 60,
         32},
        {"Age: first element of the first field", "200 OK", now + "Age: 7200, 0\r\nAge: 1\r\n", 0, 7202},
        {"Age not digits: none", "200 OK", now + "Age: 7200.0\r\n", 0, 2},
        {"Age too large", "200 OK", now + "Age: 99999999999\r\n", 0, 2147483648 + 2},
        {"Date in the past makes it older", "200 OK", "Date: " + date(T - 98) + "\r\n", 0, 100},
        {"no Date: the arrival", "200 OK", "Cache-Control: max-age=5\r\n", 5, 2},
        {"heuristic: a tenth of Last-Modified's age", "200 OK", now + "Last-Modified: " + date(T + 2 - 1000) + "\r\n",
         100, 2},
        {"heuristic capped at a day", "200 OK", now + "Last-Modified: " + date(T - 100 * 86400) + "\r\n", 86400, 2},
        {"no heuristic for 201", "201 Created", now + "Last-Modified: " + date(T - 1000) + "\r\n", 0, 2},
        {"heuristic for a public 201", "201 Created",
         now + "Cache-Control: public\r\nLast-Modified: " + date(T + 2 - 1000) + "\r\n", 100, 2},
        {"nothing said", "200 OK", now, 0, 2},
    };
    for (const Case& c : cases)
    {
        const HttpFreshness freshness(reply(c.status, c.fields), T, T + 2);
        EXPECT_EQ(freshness.lifetime(), c.lifetime) << c.name;
        EXPECT_EQ(freshness.age(T + 2), c.ageAtArrival) << c.name;
        EXPECT_EQ(freshness.age(T + 12), c.ageAtArrival + 10) << c.name;
        // The comparison is strict: a reply whose age equals its lifetime is already stale.
        EXPECT_EQ(freshness.isFresh(T + 2), c.ageAtArrival < c.lifetime) << c.name;
    }
}

TEST(HttpFreshnessTest, StatusesKeptByDefault)
{
    for (const int status : {200, 203, 204, 300, 301, 308, 404, 405, 410, 414, 501})
    {
        EXPECT_TRUE(HttpFreshness::cacheableByDefault(status)) << status;
    }
    // Since 201 is in this group, the guess from Last-Modified applied to it above only once the
    // reply said "public".
    for (const int status : {201, 202, 206, 302, 303, 307, 400, 403, 500, 503})
    {
        EXPECT_FALSE(HttpFreshness::cacheableByDefault(status)) << status;
    }
}

} // namespace
} // namespace tarvello
