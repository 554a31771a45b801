/*
 * Checks the two ways ReplyHeadWriter builds head text from parsed heads: one for passing a reply
 * to the browser, one for merging a 304 into a kept head. Both drop fields that concern a single
 * connection and write HTTP/1.0 with CR LF line ends.
 */
#include "foundation/ReplyHeadWriter.h"

#include "foundation/HttpHead.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvello
{
namespace
{

HttpHead reply(const std::string& text)
{
    return HttpHead::parse(text, HttpHead::Kind::Reply);
}

TEST(ReplyHeadWriterTest, TheBrowserGetsNoneOfTheConnectionsFields)
{
    // X-Hop goes because Connection names it, and the X-Tarvello- field goes because of the prefix
    // given below.
    const HttpHead origin = reply("HTTP/1.1 404 Not Here\nConnection: close, X-Hop\r\nX-Hop: 1\r\nKeep-Alive: 5\r\n"
                                  "Proxy-Connection: x\r\nProxy-Authenticate: Basic\r\nProxy-Authorization: y\r\n"
                                  "TE: trailers\r\nTrailer: X-T\r\nUpgrade: h2c\r\nTransfer-Encoding: chunked\r\n"
                                  "X-Tarvello-Request-Time: 1\r\nETag: \"a\"\r\nX-Kept: 2\r\n\r\n");
    EXPECT_EQ(ReplyHeadWriter::forBrowser(origin, "X-Tarvello-"),
              "HTTP/1.0 404 Not Here\r\nETag: \"a\"\r\nX-Kept: 2\r\n\r\n");
    EXPECT_EQ(ReplyHeadWriter::forBrowser(reply("HTTP/1.1 200\r\n\r\n"), ""), "HTTP/1.0 200\r\n\r\n");
}

TEST(ReplyHeadWriterTest, A304ReplacesTheFieldsItCarriesButTheLengthAndTheConnections)
{
    // Both old X-A fields give way to the single new one. Untouched fields come first, then those
    // of the 304. The length stays 5 and the prefixed field stays "b", although the 304 carries
    // its own values for them.
    const HttpHead kept = reply("HTTP/1.0 200 OK\r\nContent-Length: 5\r\nETag: \"a\"\r\nX-A: old\r\nX-A: older\r\n"
                                "Cache-Control: max-age=0\r\nX-Tarvello-Vary-Accept: b\r\n\r\n");
    const HttpHead fresh =
        reply("HTTP/1.1 304 Not Modified\r\nConnection: X-Drop\r\nX-Drop: 1\r\nContent-Length: 0\r\n"
              "X-A: new\r\nCache-Control: max-age=60\r\nX-B: added\r\nX-Tarvello-Vary-Accept: c\r\n\r\n");
    EXPECT_EQ(ReplyHeadWriter::merged(kept, fresh, "X-Tarvello-"),
              "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nETag: \"a\"\r\nX-Tarvello-Vary-Accept: b\r\nX-A: new\r\n"
              "Cache-Control: max-age=60\r\nX-B: added\r\n\r\n");
}

} // namespace
} // namespace tarvello
