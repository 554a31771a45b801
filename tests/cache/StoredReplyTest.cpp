#include "cache/StoredReply.h"

#include "CacheTestSupport.h"
#include "cache/DiskCache.h"
#include "foundation/Url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tarvello
{
namespace
{

HttpHead reply(const std::string& text)
{
    return HttpHead::parse(text, HttpHead::Kind::Reply);
}

HttpHead request(const std::string& fields)
{
    return HttpHead::parse("GET /p HTTP/1.1\r\n" + fields + "\r\n", HttpHead::Kind::Request);
}

TEST(StoredReplyTest, APageFileKeepsTheTimesAndTheVaryValuesAndServesWithoutThem)
{
    const HttpHead origin = reply("HTTP/1.1 200 OK\r\nVary: Accept-Language, X-Absent\r\nAge: 7\r\n"
                                  "Transfer-Encoding: chunked\r\nX-Tarvello-Response-Time: 1\r\nETag: \"a\"\r\n\r\n");
    const std::string head =
        StoredReply::compose(origin, request("Accept-Language: es\r\naccept-language: en\r\nAccept: x\r\n"), 100, 102);
    EXPECT_EQ(
        head,
        "HTTP/1.0 200 OK\r\nVary: Accept-Language, X-Absent\r\nAge: 7\r\nETag: \"a\"\r\n"
        "X-Tarvello-Request-Time: 100\r\nX-Tarvello-Response-Time: 102\r\n"
        "X-Tarvello-Vary-Accept-Language: es, en\r\n"
        // whom the request spoke for: nobody (no cookies, no credentials)
        "X-Tarvello-Credentials-Digest: 6dab17e04791d05b92aa5b04d8ad315ab8112fbba3abb0e6ff04d9ead6ecf160\r\n\r\n");
    const std::optional<StoredReply> stored = StoredReply::read(head + "body");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->requestTime(), 100);
    EXPECT_EQ(stored->responseTime(), 102);
    EXPECT_EQ(stored->headLength(), head.size());
    EXPECT_EQ(stored->varyValue("accept-language"), "es, en");
    EXPECT_EQ(stored->varyValue("X-Absent"), std::nullopt);
    EXPECT_EQ(
        stored->served(12, 4),
        "HTTP/1.0 200 OK\r\nVary: Accept-Language, X-Absent\r\nETag: \"a\"\r\nAge: 12\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(stored->notModified(12), "HTTP/1.0 304 Not Modified\r\nVary: Accept-Language, X-Absent\r\nETag: \"a\"\r\n"
                                       "Age: 12\r\n\r\n");

    // Without its times a file is not used.
    EXPECT_FALSE(StoredReply::read("HTTP/1.0 200 OK\r\nX-Tarvello-Request-Time: 1\r\n\r\n"));
    EXPECT_FALSE(StoredReply::read("HTTP/1.0 200 OK\r\nX-Tarvello-Request-Time: 1\r\nX-Tarvello-Response-Time: x\r\n"
                                   "\r\n"));
    EXPECT_FALSE(StoredReply::read("HTTP/1.0 200 OK\r\n"));
}

TEST(StoredReplyTest, APageFileKeepsADigestOfTheCookiesAndCredentialsItWasAskedWith)
{
    const HttpHead origin = reply("HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\nContent-Length: 0\r\n\r\n");
    const std::string head =
        StoredReply::compose(origin, request("Cookie: secret=42\r\nAuthorization: Basic dTpw\r\n"), 100, 100);
    EXPECT_EQ(head.find("secret=42"), std::string::npos); // never in the clear
    EXPECT_EQ(head.find("dTpw"), std::string::npos);
    const std::optional<StoredReply> stored = StoredReply::read(head);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->sameCredentials(request("Cookie: secret=42\r\nAuthorization: Basic dTpw\r\n")));
    EXPECT_FALSE(stored->sameCredentials(request("Cookie: secret=42\r\n")));
    EXPECT_FALSE(stored->sameCredentials(request("Cookie: secret=43\r\nAuthorization: Basic dTpw\r\n")));
    EXPECT_FALSE(stored->sameCredentials(request("")));
    EXPECT_EQ(stored->served(0, 0), "HTTP/1.0 200 OK\r\nSet-Cookie: s=1\r\nAge: 0\r\nContent-Length: 0\r\n\r\n");

    // Asked without cookies, it answers only a request without any; a file without the record never.
    const std::optional<StoredReply> bare = StoredReply::read(StoredReply::compose(origin, request(""), 100, 100));
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->sameCredentials(request("")));
    EXPECT_FALSE(bare->sameCredentials(request("Cookie: a=1\r\n")));
    const std::optional<StoredReply> unrecorded = StoredReply::read(StoredReply::compose(origin, 100, 100));
    ASSERT_TRUE(unrecorded);
    EXPECT_FALSE(unrecorded->sameCredentials(request("")));
}

TEST(StoredReplyTest, A304RefreshesTheHeadAndTheBodyStays)
{
    test::TempDir dir;
    DiskCache cache(dir.file("CACHE"));
    const Url url("http://h.example/p");
    const std::string head = StoredReply::compose(
        reply("HTTP/1.1 200 OK\r\nETag: \"a\"\r\nCache-Control: max-age=0\r\nContent-Length: 4\r\n\r\n"), request(""),
        100, 101);
    std::unique_ptr<CacheWriter> writer = cache.beginStore(url, true, false);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(writer->append(head.data(), static_cast<int64_t>(head.size())), 1);
    ASSERT_EQ(writer->append("body", 4), 1);
    ASSERT_EQ(writer->commit(), 1);
    std::string path;
    ASSERT_TRUE(cache.lookup(url, path));
    const std::optional<StoredReply> stored = StoredReply::load(path);
    ASSERT_TRUE(stored);

    const std::string refreshed = stored->refreshed(
        reply("HTTP/1.1 304 Not Modified\r\nCache-Control: max-age=60\r\nX-New: 1\r\n\r\n"), 200, 203);
    ASSERT_EQ(stored->rewriteHead(cache, url, path, true, refreshed), 1);
    std::string again;
    ASSERT_TRUE(cache.lookup(url, again));
    EXPECT_EQ(again, path) << "same entry, same flags";
    EXPECT_EQ(test::readText(path),
              "HTTP/1.0 200 OK\r\nETag: \"a\"\r\nContent-Length: 4\r\n"
              // whom the copy was asked for stays with it
              "X-Tarvello-Credentials-Digest: 6dab17e04791d05b92aa5b04d8ad315ab8112fbba3abb0e6ff04d9ead6ecf160\r\n"
              "Cache-Control: max-age=60\r\n"
              "X-New: 1\r\nX-Tarvello-Request-Time: 200\r\nX-Tarvello-Response-Time: 203\r\n\r\n"
              "body");

    // A refresh that keeps the head's length (new dates and times, the usual 304) is written over
    // the old head; the body after it is untouched.
    const std::optional<StoredReply> now = StoredReply::load(path);
    ASSERT_TRUE(now);
    const std::string same =
        now->refreshed(reply("HTTP/1.1 304 Not Modified\r\nCache-Control: max-age=70\r\n\r\n"), 300, 304);
    ASSERT_EQ(same.size(), now->headLength());
    ASSERT_EQ(now->rewriteHead(cache, url, path, true, same), 1);
    EXPECT_EQ(test::readText(path), same + "body");
    const std::optional<StoredReply> last = StoredReply::load(path);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->responseTime(), 304);
}

} // namespace
} // namespace tarvello
