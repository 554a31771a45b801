/*
 * Pins the exact bytes of the request head sent on for a browser's request, in both forms it can
 * take. Each request text is cut by RequestRules::frame and classified for its address; the
 * results fill a BrowserFetch::Request, and composeHead turns that into one head for an origin and
 * one for an upstream proxy. Both are compared as whole strings, so field order and the closing
 * Connection line matter as much as the content. No socket is opened.
 */
#include "engine/BrowserFetch.h"
#include "engine/RequestRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvello
{
namespace
{

TEST(BrowserFetchTest, RequestsGoOutAsFramedWithTheHostOfTheirAddress)
{
    struct Case
    {
        const char* name;
        std::string request;
        std::string origin;   // sent to the origin server
        std::string upstream; // sent to an upstream proxy
        // Empty in the rows that are no revalidation. When given, they stand after the browser's
        // remaining fields and before the Connection line; If-Match is not displaced by them.
        std::string validators = {};
    };
    // In the first row Connection names X-Hop, so that field goes too, and of the browser's own
    // fields just Accept is left.
    const std::vector<Case> cases = {
        {"connection fields replaced, the browser's Host by the address's",
         "GET http://127.0.0.2:8080/p/a?q=1 HTTP/1.1\r\nHost: evil.test\r\nHost: other.test\r\n"
         "Proxy-Connection: keep-alive\r\nConnection: Keep-Alive, X-Hop\r\nX-Hop: 1\r\nKeep-Alive: 300\r\n"
         "TE: trailers\r\nUpgrade: h2c\r\nAccept: */*\r\n\r\n",
         "GET /p/a?q=1 HTTP/1.0\r\nHost: 127.0.0.2:8080\r\nAccept: */*\r\nConnection: close\r\n\r\n",
         "GET http://127.0.0.2:8080/p/a?q=1 HTTP/1.0\r\nHost: 127.0.0.2:8080\r\nAccept: */*\r\n"
         "Connection: close\r\n\r\n"},
        {"fields addressed to this proxy never leave it, nor those Proxy-Connection names",
         "GET http://a.test/ HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\nProxy-Connection: X-Own\r\n"
         "X-Own: 1\r\nProxy-Authenticate: x\r\nAuthorization: Basic b3JpZ2lu\r\n\r\n",
         "GET / HTTP/1.0\r\nHost: a.test\r\nAuthorization: Basic b3JpZ2lu\r\nConnection: close\r\n\r\n",
         "GET http://a.test/ HTTP/1.0\r\nHost: a.test\r\nAuthorization: Basic b3JpZ2lu\r\nConnection: close\r\n\r\n"},
        {"method kept as written, empty path is the root", "get http://a.test HTTP/1.0\r\n\r\n",
         "get / HTTP/1.0\r\nHost: a.test\r\nConnection: close\r\n\r\n",
         "get http://a.test HTTP/1.0\r\nHost: a.test\r\nConnection: close\r\n\r\n"},
        {"length kept, the fragment never sent", "PUT http://a.test/x#frag HTTP/1.1\r\nContent-Length: 5\r\n\r\n",
         "PUT /x HTTP/1.0\r\nHost: a.test\r\nContent-Length: 5\r\nConnection: close\r\n\r\n",
         "PUT http://a.test/x HTTP/1.0\r\nHost: a.test\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"},
        {"a revalidation's validators replace the browser's own",
         "GET http://a.test/x HTTP/1.1\r\nIf-None-Match: \"b\"\r\nIf-Modified-Since: x\r\nIf-Match: \"m\"\r\n\r\n",
         "GET /x HTTP/1.0\r\nHost: a.test\r\nIf-Match: \"m\"\r\nIf-None-Match: \"k\"\r\nConnection: close\r\n\r\n",
         "GET http://a.test/x HTTP/1.0\r\nHost: a.test\r\nIf-Match: \"m\"\r\nIf-None-Match: \"k\"\r\n"
         "Connection: close\r\n\r\n",
         "If-None-Match: \"k\"\r\n"},
    };
    for (const Case& c : cases)
    {
        RequestRules::Frame frame = RequestRules::frame(c.request);
        // Stops here on a head without its end, since the request below is filled from this frame.
        ASSERT_TRUE(frame.headComplete) << c.name;
        BrowserFetch::Request request;
        request.url = RequestRules::classify(c.request).url;
        request.head = frame.head;
        request.bodyLength = frame.contentLength;
        request.validators = c.validators;
        // The flag picks the request target: "/p/a?q=1" for an origin, the absolute address for a
        // proxy. An empty path becomes "/" in the first form alone.
        EXPECT_EQ(BrowserFetch::composeHead(request, false), c.origin) << c.name;
        EXPECT_EQ(BrowserFetch::composeHead(request, true), c.upstream) << c.name;
    }
    // To an origin whose connection is kept for the next request.
    BrowserFetch::Request kept;
    // The browser's "Connection: close" speaks of its own connection, so it must not reach an
    // origin whose connection is to be kept: the head says keep-alive and HTTP/1.1 instead.
    kept.url = Url("https://a.test/x");
    kept.head = RequestRules::frame("GET https://a.test/x HTTP/1.1\r\nConnection: close\r\nAccept: */*\r\n\r\n").head;
    EXPECT_EQ(BrowserFetch::composeHead(kept, false, true),
              "GET /x HTTP/1.1\r\nHost: a.test\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n");
}

} // namespace
} // namespace tarvello
