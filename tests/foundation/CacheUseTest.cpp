/*
 * Checks the decisions a cache takes about a stored reply: serve it, revalidate it, fetch anew or
 * report it unavailable. The helpers build a request head and a Stored record around a reply head,
 * and each table moves the clock or the fields to isolate one rule. Further tests cover the
 * browser's own conditional requests, standing in for a failing or unreachable origin, and which
 * methods count as unsafe. A Stored record only points to its reply head, so the head has to stay
 * alive while the record is used.
 */
#include "foundation/CacheUse.h"

#include "foundation/AsciiFold.h"
#include "foundation/HttpHead.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarvello
{
namespace
{

using Choice = CacheUse::Choice;

// The reply arrived at T (its request went out at T too); cases look at it later.
constexpr int64_t T = 1766102400;

// Each field passed in must bring its own line end; the "\r\n" added here is the blank line that
// closes the head.
HttpHead reply(const std::string& fields)
{
    return HttpHead::parse("HTTP/1.1 200 OK\r\n" + fields + "\r\n", HttpHead::Kind::Reply);
}

HttpHead request(const std::string& fields)
{
    return HttpHead::parse("GET /p HTTP/1.1\r\n" + fields + "\r\n", HttpHead::Kind::Request);
}

// Builds a copy whose request and reply share the instant T, so its age equals the seconds elapsed
// since T unless the head says otherwise. The record keeps the address of the head, and its
// callback keeps the vary pointer, so both must outlive it. The default credentials check stands
// for a fetch made without cookies or Authorization; tests that need another origin of the copy
// replace it.
CacheUse::Stored stored(const HttpHead& head, const std::map<std::string, std::string>* vary = nullptr,
                        bool anticipated = false)
{
    CacheUse::Stored s;
    s.reply = &head;
    s.requestTime = T;
    s.responseTime = T;
    s.anticipated = anticipated;
    // Fetched ahead without cookies or credentials.
    s.sameCredentials = [](const HttpHead& asked)
    { return asked.fieldCount("Cookie") == 0 && asked.fieldCount("Authorization") == 0; };
    // Field names compare without case, as the page file's records do.
    s.varyValue = [vary](std::string_view name) -> std::optional<std::string>
    {
        // A null map stands for a request that carried none of the varying fields. The loop keeps
        // the map produced by this conditional alive until it ends.
        for (const auto& [field, value] : vary != nullptr ? *vary : std::map<std::string, std::string>())
        {
            if (ascii::equalsFold(field, name))
            {
                return value;
            }
        }
        // No value means that the field was absent when the copy was fetched, which matches a new
        // request only if that lacks the field too.
        return std::nullopt;
    };
    return s;
}

TEST(CacheUseTest, FreshnessAndTheRequestsDirectives)
{
    struct Case
    {
        const char* name;
        std::string reply;
        std::string request;
        int64_t later; // seconds after arrival
        Choice choice;
    };
    const std::string etag = "ETag: \"a\"\r\n";
    // The limits differ at their edges. With a lifetime of 60, age 59 is fresh and 60 is stale,
    // while a request's max-age=10 is still met at 10. A min-fresh=30 is met at age 30, with 30
    // seconds left, but not at 31. A max-stale=100 reaches to 60 + 100 = 160. A request's
    // max-age=0 asks for a reload even at age 0. Where the copy may not be served, a validator
    // turns Fetch into Revalidate, unless only-if-cached forbids asking the origin.
    const std::vector<Case> cases = {
        {"fresh", "Cache-Control: max-age=60\r\n", "", 59, Choice::Serve},
        {"stale with a validator", "Cache-Control: max-age=60\r\n" + etag, "", 60, Choice::Revalidate},
        {"stale without one", "Cache-Control: max-age=60\r\n", "", 60, Choice::Fetch},
        {"Last-Modified is a validator", "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\nCache-Control: max-age=0\r\n",
         "", 1, Choice::Revalidate},
        {"no-cache reply", "Cache-Control: max-age=60, no-cache\r\n" + etag, "", 1, Choice::Revalidate},
        {"reload", "Cache-Control: max-age=60\r\n" + etag, "Cache-Control: no-cache\r\n", 1, Choice::Revalidate},
        {"reload by pragma", "Cache-Control: max-age=60\r\n", "Pragma: no-cache\r\n", 1, Choice::Fetch},
        {"reload by max-age=0, same second", "Cache-Control: max-age=60\r\n", "Cache-Control: max-age=0\r\n", 0,
         Choice::Fetch},
        {"request max-age older", "Cache-Control: max-age=60\r\n", "Cache-Control: max-age=10\r\n", 11, Choice::Fetch},
        {"request max-age met", "Cache-Control: max-age=60\r\n", "Cache-Control: max-age=10\r\n", 10, Choice::Serve},
        {"min-fresh not met", "Cache-Control: max-age=60\r\n", "Cache-Control: min-fresh=30\r\n", 31, Choice::Fetch},
        {"min-fresh met", "Cache-Control: max-age=60\r\n", "Cache-Control: min-fresh=30\r\n", 30, Choice::Serve},
        {"max-stale allows", "Cache-Control: max-age=60\r\n", "Cache-Control: max-stale=100\r\n", 160, Choice::Serve},
        {"max-stale exceeded", "Cache-Control: max-age=60\r\n", "Cache-Control: max-stale=100\r\n", 161, Choice::Fetch},
        {"max-stale without value", "Cache-Control: max-age=60\r\n", "Cache-Control: max-stale\r\n", 99999,
         Choice::Serve},
        {"must-revalidate beats max-stale", "Cache-Control: max-age=60, must-revalidate\r\n",
         "Cache-Control: max-stale\r\n", 61, Choice::Fetch},
        {"only-if-cached, fresh", "Cache-Control: max-age=60\r\n", "Cache-Control: only-if-cached\r\n", 1,
         Choice::Serve},
        {"only-if-cached, stale", "Cache-Control: max-age=60\r\n" + etag, "Cache-Control: only-if-cached\r\n", 61,
         Choice::Unavailable},
    };
    for (const Case& c : cases)
    {
        // The head needs a name of its own, because the Stored record built from it holds its
        // address.
        const HttpHead kept = reply(c.reply);
        const CacheUse::Result result = CacheUse::choose(stored(kept), request(c.request), T + c.later);
        EXPECT_EQ(result.choice, c.choice) << c.name;
        // The replies carry neither Date nor Age, so the age is just the time since T, whatever
        // the choice was.
        EXPECT_EQ(result.age, c.later) << c.name;
    }
}

TEST(CacheUseTest, APageFetchedAheadIsServedAtItsFirstUseWithinTheWindow)
{
    // The no-cache makes this copy unfit for ordinary serving, so a Serve in the table can come
    // only from the first-use allowance. The ETag makes the refusals show as Revalidate.
    const HttpHead stale = reply("ETag: \"a\"\r\nCache-Control: no-cache\r\n");
    // This reply has no lifetime and no validator: a matching Accept can be served only by the
    // first-use allowance, and a mismatch ends in Fetch.
    const HttpHead varied = reply("Vary: Accept\r\n");
    struct Case
    {
        const char* name;
        const HttpHead* reply;
        bool anticipated;
        std::string request;
        int64_t later;
        Choice choice;
    };
    // The window includes its last second and needs a clock that has not run backwards. The
    // allowance covers staleness alone: a reload, a different Vary value or a change of
    // credentials still overrides it.
    const std::vector<Case> cases = {
        {"first use at once", &stale, true, "", 0, Choice::Serve},
        {"first use at the window's end", &stale, true, "", CacheUse::FirstUseWindow, Choice::Serve},
        {"first use after it", &stale, true, "", CacheUse::FirstUseWindow + 1, Choice::Revalidate},
        {"already used", &stale, false, "", 1, Choice::Revalidate},
        {"a reload still asks", &stale, true, "Cache-Control: no-cache\r\n", 1, Choice::Revalidate},
        {"another Vary value", &varied, true, "Accept: text/html\r\n", 1, Choice::Fetch},
        {"the same Vary value", &varied, true, "", 1, Choice::Serve},
        {"a clock set back", &stale, true, "", -1, Choice::Revalidate},
        // Fetched logged out, it never stands in for the user logged in.
        {"the user's cookies now", &stale, true, "Cookie: sid=1\r\n", 1, Choice::Revalidate},
        {"the user's credentials now", &stale, true, "Authorization: Basic dTpw\r\n", 1, Choice::Revalidate},
    };
    for (const Case& c : cases)
    {
        // With no recorded Vary values, the copy counts as fetched without an Accept field, so a
        // request that sends one differs from it.
        const CacheUse::Result result =
            CacheUse::choose(stored(*c.reply, nullptr, c.anticipated), request(c.request), T + c.later);
        EXPECT_EQ(result.choice, c.choice) << c.name;
    }
}

TEST(CacheUseTest, AReplyThatSetsACookieIsServedOnlyAtItsFirstUseWithTheSameCookies)
{
    // A lifetime of 600 seconds keeps staleness out of the table as far as the window permits, so
    // refusals come from the cookie rule. Without a validator each refusal is a Fetch.
    const HttpHead sets = reply("Set-Cookie: s=1\r\nCache-Control: max-age=600\r\n");
    struct Case
    {
        const char* name;
        bool anticipated;
        std::string request;
        int64_t later;
        Choice choice;
    };
    const std::vector<Case> cases = {
        {"first use, the cookies it was fetched with", true, "Cookie: a=1\r\n", 1, Choice::Serve},
        {"first use, other cookies", true, "Cookie: a=2\r\n", 1, Choice::Fetch},
        {"first use, no cookies", true, "", 1, Choice::Fetch},
        {"after the window, fresh as it is", true, "Cookie: a=1\r\n", CacheUse::FirstUseWindow + 1, Choice::Fetch},
        {"used already, fresh as it is", false, "Cookie: a=1\r\n", 1, Choice::Fetch},
        {"a reload", true, "Cookie: a=1\r\nCache-Control: no-cache\r\n", 1, Choice::Fetch},
    };
    for (const Case& c : cases)
    {
        CacheUse::Stored kept = stored(sets, nullptr, c.anticipated);
        // Replaces the default check, which demands that there be no cookies: this copy was
        // fetched with exactly "a=1". A request without a Cookie field compares as empty text and
        // so does not match.
        kept.sameCredentials = [](const HttpHead& asked) { return asked.field("Cookie").value_or("") == "a=1"; };
        EXPECT_EQ(CacheUse::choose(kept, request(c.request), T + c.later).choice, c.choice) << c.name;
    }
    // A copy that cannot tell its cookies is never handed out; neither is one setting old-style ones.
    CacheUse::Stored untold = stored(sets, nullptr, true);
    untold.sameCredentials = nullptr;
    EXPECT_EQ(CacheUse::choose(untold, request(""), T).choice, Choice::Fetch);
    const HttpHead sets2 = reply("Set-Cookie2: s=1\r\nCache-Control: max-age=600\r\n");
    // The copy was not fetched ahead and is fresh, with age 1 of 600, so the old-style cookie
    // field alone rules it out.
    EXPECT_EQ(CacheUse::choose(stored(sets2), request(""), T + 1).choice, Choice::Fetch);
}

TEST(CacheUseTest, VaryAndContentEncodingSelect)
{
    // The uneven blanks are deliberate test data: "es,  en" has to match "es, en", "es,en" and the
    // same two values sent as separate fields. The order of the values still counts, so "en, es"
    // does not match.
    const std::map<std::string, std::string> was = {{"Accept-Language", "es,  en"}, {"Accept", "a"}};
    struct Case
    {
        std::string reply;
        std::string request;
        bool usable;
    };
    // Accept-Encoding is not compared with a recorded value, for none is recorded here. What
    // counts is whether the request accepts the coding of the copy: gzip passes for "br, gzip",
    // for "*" and for a q above 0, but not for q=0 or when the field is absent. A copy with two
    // codings needs both accepted, and identity needs no permission. A "*" anywhere in Vary rules
    // the copy out.
    const std::vector<Case> cases = {
        {"Vary: Accept-Language\r\n", "Accept-Language: es, en\r\n", true},
        {"Vary: accept-language\r\n", "Accept-Language: es\r\nAccept-Language: en\r\n", true},
        {"Vary: Accept-Language\r\n", "Accept-Language: en, es\r\n", false},
        {"Vary: Accept-Language\r\n", "", false},
        {"Vary: Accept-Language, Accept\r\n", "Accept-Language: es,en\r\nAccept: a\r\n", true},
        {"Vary: Accept-Language\r\nVary: Accept\r\n", "Accept-Language: es,en\r\nAccept: b\r\n", false},
        {"Vary: X-Absent\r\n", "", true},
        {"Vary: X-Absent\r\n", "X-Absent: 1\r\n", false},
        {"Vary: *\r\n", "", false},
        {"Vary: Accept, *\r\n", "Accept: a\r\n", false},
        {"Vary: \r\n", "", true},
        {"Vary: Accept-Encoding\r\n", "Accept-Encoding: gzip\r\n", true},
        {"Vary: Accept-Encoding\r\nContent-Encoding: gzip\r\n", "Accept-Encoding: br\r\n", false},
        {"Vary: Accept-Encoding\r\nContent-Encoding: gzip\r\n", "Accept-Encoding: br, gzip\r\n", true},
        {"Content-Encoding: gzip\r\n", "Accept-Encoding: br, gzip\r\n", true},
        {"Content-Encoding: gzip\r\n", "Accept-Encoding: GZIP;q=0.5\r\n", true},
        {"Content-Encoding: gzip\r\n", "Accept-Encoding: gzip;q=0\r\n", false},
        {"Content-Encoding: gzip\r\n", "Accept-Encoding: *\r\n", true},
        {"Content-Encoding: gzip\r\n", "Accept-Encoding: identity\r\n", false},
        {"Content-Encoding: gzip\r\n", "", false},
        {"Content-Encoding: gzip, br\r\n", "Accept-Encoding: gzip\r\n", false},
        {"Content-Encoding: identity\r\n", "", true},
    };
    for (const Case& c : cases)
    {
        // The added lifetime makes each copy fresh at T, so the outcome depends on selection
        // alone. With no validator present, a copy that does not match leads to Fetch.
        const HttpHead kept = reply(c.reply + "Cache-Control: max-age=60\r\n");
        const Choice expected = c.usable ? Choice::Serve : Choice::Fetch;
        EXPECT_EQ(CacheUse::choose(stored(kept, &was), request(c.request), T).choice, expected)
            << c.reply << " / " << c.request;
    }
}

TEST(CacheUseTest, TheBrowsersOwnConditionsAndStandingInOnError)
{
    const HttpHead kept =
        reply("ETag: W/\"v1\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\nCache-Control: max-age=60\r\n");
    struct Condition
    {
        std::string request;
        bool met;
    };
    // Entity tags compare weakly, so "v1" matches the stored W/"v1". If-None-Match takes
    // precedence: with "v2" the condition fails although the date beside it would have met it. An
    // unreadable date, like a request without conditions, leaves the condition unmet.
    const std::vector<Condition> conditions = {
        {"If-None-Match: \"v1\"\r\n", true},
        {"If-None-Match: \"v0\", W/\"v1\"\r\n", true},
        {"If-None-Match: *\r\n", true},
        {"If-None-Match: \"v2\"\r\nIf-Modified-Since: Mon, 01 Jan 2024 00:00:00 GMT\r\n", false},
        {"If-Modified-Since: Mon, 01 Jan 2024 00:00:00 GMT\r\n", true},
        {"If-Modified-Since: Sun, 31 Dec 2023 00:00:00 GMT\r\n", false},
        {"If-Modified-Since: yesterday\r\n", false},
        {"", false},
    };
    for (const Condition& c : conditions)
    {
        EXPECT_EQ(CacheUse::conditionMet(kept, request(c.request), T), c.met) << c.request;
    }
    // Without Last-Modified the reply's Date stands for its last change.
    const HttpHead dated = reply("Date: Mon, 01 Jan 2024 00:00:00 GMT\r\n");
    EXPECT_TRUE(CacheUse::conditionMet(dated, request("If-Modified-Since: Mon, 01 Jan 2024 00:00:00 GMT\r\n"), T));
    EXPECT_FALSE(CacheUse::conditionMet(dated, request("If-Modified-Since: Sun, 31 Dec 2023 00:00:00 GMT\r\n"), T));

    struct Error
    {
        std::string reply;
        std::string request;
        int64_t later;
        bool standsIn;
    };
    // The allowance starts where freshness ends: 10 + 60 = 70 is the last age that may stand in,
    // and 71 is too old. Either the reply or the request can grant it. A must-revalidate or
    // no-cache in the reply withdraws it, and so does no-cache in the request.
    const std::vector<Error> errors = {
        {"Cache-Control: max-age=10, stale-if-error=60\r\n", "", 70, true},
        {"Cache-Control: max-age=10, stale-if-error=60\r\n", "", 71, false},
        {"Cache-Control: max-age=10\r\n", "Cache-Control: stale-if-error=60\r\n", 70, true},
        {"Cache-Control: max-age=10\r\n", "", 11, false},
        {"Cache-Control: max-age=10, stale-if-error=60, must-revalidate\r\n", "", 11, false},
        {"Cache-Control: max-age=10, stale-if-error=60, no-cache\r\n", "", 11, false},
        {"Cache-Control: max-age=10, stale-if-error=60\r\n", "Cache-Control: no-cache\r\n", 11, false},
    };
    for (const Error& e : errors)
    {
        const HttpHead head = reply(e.reply);
        EXPECT_EQ(CacheUse::mayServeOnError(stored(head), request(e.request), T + e.later), e.standsIn)
            << e.reply << " / " << e.request << " / " << e.later;
    }
}

TEST(CacheUseTest, WithoutTheOriginAStaleCopyStandsInUnlessItForbidsIt)
{
    struct Case
    {
        std::string reply;
        std::string request;
        bool standsIn;
    };
    // Being unable to reach the origin is judged more leniently than an error from it: no-cache on
    // either side does not stop the copy. What still does is must-revalidate, no-store on either
    // side, a Vary that cannot match and a coding the request does not accept.
    const std::vector<Case> cases = {
        {"Cache-Control: max-age=10\r\n", "", true}, // however stale: no stale-if-error needed
        {"Expires: Thu, 01 Jan 1970 00:00:00 GMT\r\n", "Cache-Control: no-cache\r\n", true},
        {"Cache-Control: no-cache\r\n", "", true},
        {"Cache-Control: max-age=10, must-revalidate\r\n", "", false},
        {"Cache-Control: no-store\r\n", "", false},
        {"Cache-Control: max-age=10\r\n", "Cache-Control: no-store\r\n", false},
        {"Vary: *\r\n", "", false},
        {"Content-Encoding: gzip\r\n", "", false},
        {"Content-Encoding: gzip\r\n", "Accept-Encoding: gzip\r\n", true},
    };
    for (const Case& c : cases)
    {
        const HttpHead head = reply(c.reply);
        // No time is passed in, so the age of the copy cannot influence the answer.
        EXPECT_EQ(CacheUse::mayServeDisconnected(stored(head), request(c.request)), c.standsIn)
            << c.reply << " / " << c.request;
    }
}

TEST(CacheUseTest, UnsafeMethods)
{
    // Method names are compared with case, so "get" is not GET and falls on the unsafe side, as
    // does the less common M-SEARCH.
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "M-SEARCH", "get"})
    {
        EXPECT_TRUE(CacheUse::isUnsafe(method)) << method;
    }
    for (const char* method : {"GET", "HEAD", "OPTIONS", "TRACE"})
    {
        EXPECT_FALSE(CacheUse::isUnsafe(method)) << method;
    }
}

} // namespace
} // namespace tarvello
