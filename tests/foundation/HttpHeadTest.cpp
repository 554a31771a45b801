/*
 * Parses reply and request heads with HttpHead::parse and compares the outcome with expected
 * readings. One call takes the bytes gathered so far and gives back a value holding both a verdict
 * (complete, more bytes needed, or bad) and what the accessors report. The first test runs a table
 * of replies, the second looks at request lines, field lookup and copying, and the third at
 * transfer codings.
 */
#include "foundation/HttpHead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvello
{
namespace
{

using Parse = HttpHead::Parse;

TEST(HttpHeadTest, RepliesAreReadStrictly)
{
    // A head that is Bad or still NeedMore is expected to report status 0 and no length, so a
    // caller can't pick up half-read values.
    struct Case
    {
        std::string bytes;
        Parse result;
        int status;
        int64_t length; // -1: none announced
        // Set when the head is well formed but its length can't be used: the result stays Complete
        // and bodyLength() is empty. For example, lengths 5 and 1000 together give neither of the
        // two.
        bool badLength;
    };
    // The row with a NUL passes its size, 27, because a string built from the bare literal would
    // stop at the NUL. The last row has 19 digits, a number that would still fit int64_t, yet it
    // counts as a bad length.
    const std::vector<Case> cases = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", Parse::Complete, 200, 5, false},
        {"HTTP/1.1 404\r\n\r\n", Parse::Complete, 404, -1, false},
        // Bare LF lines are lines: the length they carry is seen, not hidden.
        {"HTTP/1.0 200 OK\nContent-Length: 3\n\nabc", Parse::Complete, 200, 3, false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\n\r\n", Parse::Complete, 200, 3, false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n", Parse::NeedMore, 0, -1, false},
        // A CR that ends no line hides a field from some readers.
        {"HTTP/1.0 200 OK\rContent-Length: 1000\r\n\r\n", Parse::Bad, 0, -1, false},
        {"HTTP/1.0 200 OK\r\nX: a\rContent-Length: 1000\r\n\r\n", Parse::Bad, 0, -1, false},
        {std::string("HTTP/1.0 200 OK\r\nX: a\0b\r\n\r\n", 27), Parse::Bad, 0, -1, false},
        {"HTTP/1.0 200 OK\r\nContent-Length : 1000\r\n\r\n", Parse::Bad, 0, -1, false},
        {"HTTP/1.0 200 OK\r\nX: a\r\n folded\r\n\r\n", Parse::Bad, 0, -1, false},
        {"HTTP/1.0 200 OK\r\n: empty name\r\n\r\n", Parse::Bad, 0, -1, false},
        {"HTTP/1.1 200OK\r\n\r\n", Parse::Bad, 0, -1, false},
        {"http/1.0 200 OK\r\n\r\n", Parse::Bad, 0, -1, false},
        {"HTTP/1.0 20 OK\r\n\r\n", Parse::Bad, 0, -1, false},
        {"HTTP/1.0 099 OK\r\n\r\n", Parse::Bad, 0, -1, false},
        {"ICY 200 OK\r\n\r\n", Parse::Bad, 0, -1, false},
        // Lengths: digits only, and every copy the same.
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n", Parse::Complete, 200, 5, false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 1000\r\n\r\n", Parse::Complete, 200, -1, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5 1000\r\n\r\n", Parse::Complete, 200, -1, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: +5\r\n\r\n", Parse::Complete, 200, -1, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5, 5\r\n\r\n", Parse::Complete, 200, -1, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1234567890123456789\r\n\r\n", Parse::Complete, 200, -1, true},
    };
    for (const Case& c : cases)
    {
        const HttpHead head = HttpHead::parse(c.bytes, HttpHead::Kind::Reply);
        EXPECT_EQ(head.result(), c.result) << c.bytes;
        EXPECT_EQ(head.status(), c.status) << c.bytes;
        EXPECT_EQ(head.bodyLength().value_or(-1), c.length) << c.bytes;
        EXPECT_EQ(head.hasBadLength(), c.badLength) << c.bytes;
    }
    // MaxLength bytes without an end of the head give Bad rather than NeedMore, so a caller that
    // gathers bytes until the answer changes does stop.
    EXPECT_EQ(HttpHead::parse(std::string(HttpHead::MaxLength, 'a'), HttpHead::Kind::Reply).result(), Parse::Bad);
}

TEST(HttpHeadTest, RequestLinesAndFields)
{
    const HttpHead head = HttpHead::parse(
        "GET http://a.test/x?y HTTP/1.1\r\nHost: a.test\r\nCache-Control: no-cache, max-age=0\r\n\r\nbody",
        HttpHead::Kind::Request);
    ASSERT_TRUE(head.complete());
    EXPECT_EQ(head.method(), "GET");
    EXPECT_EQ(head.target(), "http://a.test/x?y");
    EXPECT_EQ(head.version(), "HTTP/1.1");
    EXPECT_EQ(head.length(), head.text().size());
    EXPECT_EQ(head.field("host").value_or(""), "a.test");
    // A token matches without its argument: "max-age" is found in "max-age=0".
    EXPECT_TRUE(head.fieldHasToken("Cache-Control", "max-age"));
    EXPECT_TRUE(head.fieldHasToken("cache-control", "NO-CACHE"));
    EXPECT_FALSE(head.fieldHasToken("Cache-Control", "no-store"));

    // A copy stays valid on its own.
    HttpHead copy;
    {
        // The method keeps the case it was sent in, while the blanks around a field's value are
        // dropped: "  v  " reads as "v".
        const HttpHead original = HttpHead::parse("get /a HTTP/1.0\r\nX:  v  \r\n\r\n", HttpHead::Kind::Request);
        // The original is destroyed at the end of this block, so the checks below fail if a copy
        // still refers to the original's text.
        copy = original;
    }
    EXPECT_EQ(copy.method(), "get");
    EXPECT_EQ(copy.field("X").value_or(""), "v");

    // In order: two blanks between words, a fourth word, a "(" in the method, a blank before the
    // colon, and a blank before the method.
    for (const char* bad : {"GET  /a HTTP/1.0\r\n\r\n", "GET /a HTTP/1.0 x\r\n\r\n", "G(T /a\r\n\r\n",
                            "GET /a HTTP/1.0\r\nTransfer-Encoding : chunked\r\n\r\n", " GET /a\r\n\r\n"})
    {
        EXPECT_EQ(HttpHead::parse(bad, HttpHead::Kind::Request).result(), Parse::Bad) << bad;
    }
    const HttpHead encoded =
        HttpHead::parse("POST /a HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", HttpHead::Kind::Request);
    EXPECT_TRUE(encoded.hasTransferEncoding());
    EXPECT_TRUE(encoded.isChunked());
    // Codings are compared as whole tokens, so a name that merely ends in "chunked" doesn't count.
    EXPECT_FALSE(
        HttpHead::parse("HTTP/1.1 200 OK\r\nTransfer-Encoding: xchunked\r\n\r\n", HttpHead::Kind::Reply).isChunked());
}

TEST(HttpHeadTest, CodingsBesidesOneChunkedAreTold)
{
    // The flag is false for exactly one "chunked" and for no coding at all. A second "chunked"
    // counts as another coding, as does "identity", and it makes no difference whether codings
    // share one field or come in two.
    const std::pair<const char*, bool> cases[] = {
        {"Transfer-Encoding: chunked\r\n", false},
        {"Transfer-Encoding: Chunked \r\n", false},
        {"Transfer-Encoding: gzip, chunked\r\n", true},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", true},
        {"Transfer-Encoding: chunked, chunked\r\n", true},
        {"Transfer-Encoding: deflate\r\n", true},
        {"Transfer-Encoding: identity\r\n", true},
        {"Content-Length: 3\r\n", false},
    };
    for (const auto& [fields, other] : cases)
    {
        const HttpHead head =
            HttpHead::parse(std::string("HTTP/1.1 200 OK\r\n") + fields + "\r\n", HttpHead::Kind::Reply);
        EXPECT_EQ(head.hasOtherTransferCoding(), other) << fields;
    }
}

} // namespace
} // namespace tarvello
