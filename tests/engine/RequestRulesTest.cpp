#include "engine/RequestRules.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvello
{
namespace
{

using namespace std::string_literals;
using Framing = RequestRules::Framing;
using Route = RequestRules::Route;

struct FrameCase
{
    const char* name;
    std::string request;
    Framing status;
    int64_t headerLength;
    int64_t contentLength;
};

class RequestFraming : public ::testing::TestWithParam<FrameCase>
{
};

TEST_P(RequestFraming, DecidesWhenARequestIsComplete)
{
    const FrameCase& c = GetParam();
    const RequestRules::Frame frame = RequestRules::frame(c.request);
    EXPECT_EQ(frame.status, c.status);
    if (c.status != Framing::BadRequest)
    {
        EXPECT_EQ(frame.headerLength, c.headerLength);
        EXPECT_EQ(frame.contentLength, c.contentLength);
    }
}

const std::string get = "GET http://a.test/ HTTP/1.0\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestFraming,
    ::testing::Values(
        FrameCase{"HeaderComplete", get + "Accept: */*\r\n\r\n", Framing::Complete, 44, 0},
        FrameCase{"HeaderIncomplete", get + "Accept: */*\r\n", Framing::NeedMore, 0, 0},
        FrameCase{"LoneLineFeedsDoNotEndTheHeader", get + "\n\n", Framing::NeedMore, 0, 0},
        FrameCase{"PostWithoutLength", "POST http://a.test/ HTTP/1.0\r\n\r\nabc", Framing::BadRequest, 0, 0},
        FrameCase{"PostLowerCaseWithoutLength", "post http://a.test/ HTTP/1.0\r\n\r\n", Framing::BadRequest, 0, 0},
        FrameCase{"PostBodyPartial", "POST http://a.test/ HTTP/1.0\r\ncontent-length:  5\r\n\r\nab", Framing::NeedMore,
                  52, 5},
        FrameCase{"PostBodyComplete", "POST http://a.test/ HTTP/1.0\r\nContent-Length: 5\r\n\r\nab\0de"s,
                  Framing::Complete, 51, 5},
        FrameCase{"PostEmptyBody", "POST http://a.test/ HTTP/1.0\r\nContent-Length: 0\r\n\r\n", Framing::Complete, 51,
                  0},
        // Any method announcing a body waits for it.
        FrameCase{"PutWaitsForItsBody", "PUT http://a.test/ HTTP/1.0\r\nContent-Length: 3\r\n\r\nab", Framing::NeedMore,
                  50, 3},
        FrameCase{"StrayCarriageReturnInRequestLine", "GET http://a.test/\rX: 1 HTTP/1.0\r\n\r\n", Framing::BadRequest,
                  0, 0},
        FrameCase{"LengthNotANumber", get + "Content-Length: 12x\r\n\r\n", Framing::BadRequest, 0, 0},
        FrameCase{"LengthNegative", get + "Content-Length: -1\r\n\r\n", Framing::BadRequest, 0, 0},
        FrameCase{"LengthBeyondLimit", get + "Content-Length: 999999999999\r\n\r\n", Framing::BadRequest, 0, 0},
        // Lengths that disagree would frame the body differently at the origin.
        FrameCase{"TwoLengthsDisagree",
                  "POST http://a.test/ HTTP/1.0\r\nContent-Length: 5\r\ncontent-length: 10\r\n\r\n0123456789",
                  Framing::BadRequest, 0, 0},
        FrameCase{"TwoLengthsAgree",
                  "POST http://a.test/ HTTP/1.0\r\nContent-Length: 2\r\nContent-Length:  2\r\n\r\nab",
                  Framing::Complete, 71, 2},
        // A length in the body is not looked at.
        FrameCase{"LengthOnlyInBody", "PUT http://a.test/ HTTP/1.0\r\nX: y\r\n\r\nContent-Length: 99\r\n",
                  Framing::Complete, 37, 0}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(RequestRulesTest, HeaderReachingTheLimitWithoutBlankLineIsRefused)
{
    std::string request = get + "X-Filler: ";
    request.resize(RequestRules::MaxHeaderLength - 1, 'x');
    EXPECT_EQ(RequestRules::frame(request).status, Framing::NeedMore);
    request += 'x';
    EXPECT_EQ(RequestRules::frame(request).status, Framing::BadRequest);
    // A header that ends just inside the limit is fine, whatever follows.
    std::string fits = get + "X-Filler: ";
    fits.resize(RequestRules::MaxHeaderLength - 4, 'x');
    fits += "\r\n\r\n" + std::string(100, 'y');
    EXPECT_EQ(RequestRules::frame(fits).status, Framing::Complete);
}

struct RouteCase
{
    const char* name;
    const char* request;
    Route route;
    const char* url;
};

class RequestRouting : public ::testing::TestWithParam<RouteCase>
{
};

TEST_P(RequestRouting, FirstMatchingRuleWins)
{
    const RouteCase& c = GetParam();
    const RequestRules::Decision decision = RequestRules::classify(c.request);
    EXPECT_EQ(decision.route, c.route);
    if (c.route != Route::Ignore)
    {
        EXPECT_EQ(decision.url.text(), c.url);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestRouting,
    ::testing::Values(
        RouteCase{"NoSpace", "GARBAGE\r\nHost: a b\r\n\r\n", Route::Ignore, ""},
        RouteCase{"NoScheme", "GET /index.html HTTP/1.0\r\n\r\n", Route::ConfigurePage, "/index.html"},
        RouteCase{"Ftp", "GET ftp://ftp.test/pub/ HTTP/1.0\r\n\r\n", Route::UnsupportedScheme, "ftp://ftp.test/pub/"},
        RouteCase{"LocalhostRoot", "GET http://localhost/ HTTP/1.0\r\n\r\n", Route::ControlMenu, "http://localhost/"},
        RouteCase{"TarvelloCapitalsNoPath", "GET http://TARVELLO HTTP/1.0\r\n\r\n", Route::ControlMenu,
                  "http://TARVELLO"},
        RouteCase{"LoopbackLongerPath", "GET http://127.0.0.1/config?x=1 HTTP/1.0\r\n\r\n", Route::ControlPage,
                  "http://127.0.0.1/config?x=1"},
        RouteCase{"TvWithPort", "GET http://tv:1998/ahead HTTP/1.0\r\n\r\n", Route::ControlPage,
                  "http://tv:1998/ahead"},
        RouteCase{"Bang", "GET http://!/ HTTP/1.0\r\n\r\n", Route::Shortcut, "http://!/"},
        RouteCase{"DoubleQuestion", "GET http://?\?/ HTTP/1.0\r\n\r\n", Route::Shortcut, "http://?\?/"},
        RouteCase{"TripleStarIsAWord", "GET http://***/ HTTP/1.0\r\n\r\n", Route::OneWord, "http://***/"},
        RouteCase{"OneWord", "GET http://news/ HTTP/1.0\r\n\r\n", Route::OneWord, "http://news/"},
        RouteCase{"OtherLoopbackIsProxied", "GET http://127.0.0.2:8080/a/b?c=d HTTP/1.1\r\n\r\n", Route::Proxy,
                  "http://127.0.0.2:8080/a/b?c=d"},
        RouteCase{"SchemeCaseBlind", "HEAD HTTP://Example.test/ HTTP/1.0\r\n\r\n", Route::Proxy,
                  "HTTP://Example.test/"}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

struct RewriteCase
{
    const char* name;
    std::string request;
    std::string origin;   // sent to the origin server
    std::string upstream; // sent to an upstream proxy
};

class RequestRewriting : public ::testing::TestWithParam<RewriteCase>
{
};

TEST_P(RequestRewriting, KeepsMethodAndBodyAndEndsTheConnection)
{
    const RewriteCase& c = GetParam();
    const RequestRules::Decision decision = RequestRules::classify(c.request);
    EXPECT_EQ(RequestRules::originRequest(c.request, decision.url), c.origin);
    EXPECT_EQ(RequestRules::upstreamRequest(c.request), c.upstream);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestRewriting,
    ::testing::Values(
        RewriteCase{"BrowserKeepAliveHeadersReplaced",
                    "GET http://127.0.0.2:8080/p/a?q=1 HTTP/1.1\r\nHost: 127.0.0.2:8080\r\n"
                    "Proxy-Connection: keep-alive\r\nconnection : Keep-Alive\r\nKeep-Alive: 300\r\nAccept: */*\r\n\r\n",
                    "GET /p/a?q=1 HTTP/1.0\r\nHost: 127.0.0.2:8080\r\nAccept: */*\r\nConnection: close\r\n\r\n",
                    "GET http://127.0.0.2:8080/p/a?q=1 HTTP/1.0\r\nHost: 127.0.0.2:8080\r\nAccept: */*\r\n"
                    "Connection: close\r\n\r\n"},
        RewriteCase{"HeadStaysHeadAndEmptyPathIsRoot", "HEAD http://a.test HTTP/1.0\r\n\r\n",
                    "HEAD / HTTP/1.0\r\nConnection: close\r\n\r\n",
                    "HEAD http://a.test HTTP/1.0\r\nConnection: close\r\n\r\n"},
        RewriteCase{"BinaryBodyUnchanged", "PUT http://a.test/x HTTP/1.1\r\nContent-Length: 5\r\n\r\n\0\r\n\r\xff"s,
                    "PUT /x HTTP/1.0\r\nContent-Length: 5\r\nConnection: close\r\n\r\n\0\r\n\r\xff"s,
                    "PUT http://a.test/x HTTP/1.0\r\nContent-Length: 5\r\nConnection: close\r\n\r\n\0\r\n\r\xff"s},
        RewriteCase{"ContinuationOfDroppedHeaderDropped",
                    "GET http://a.test/ HTTP/1.0\r\nConnection: keep-alive,\r\n\tUpgrade\r\nX-A: 1\r\n\tmore\r\n\r\n",
                    "GET / HTTP/1.0\r\nX-A: 1\r\n\tmore\r\nConnection: close\r\n\r\n",
                    "GET http://a.test/ HTTP/1.0\r\nX-A: 1\r\n\tmore\r\nConnection: close\r\n\r\n"},
        RewriteCase{"RequestLineWithoutVersion", "GET http://a.test/x\r\n\r\n",
                    "GET /x HTTP/1.0\r\nConnection: close\r\n\r\n",
                    "GET http://a.test/x HTTP/1.0\r\nConnection: close\r\n\r\n"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.name); });

TEST(RequestRulesTest, ReplyHeaderEndAndStatus)
{
    EXPECT_EQ(RequestRules::replyHeaderEnd("HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody"), 25);
    EXPECT_EQ(RequestRules::replyHeaderEnd("HTTP/1.0 200 OK\nA: b\n\nbody"), 22);
    EXPECT_EQ(RequestRules::replyHeaderEnd("HTTP/1.0 200 OK\r\nA: b\r\n"), -1);
    EXPECT_EQ(RequestRules::replyStatus("HTTP/1.0 400 Bad Request\r\n"), 400);
    EXPECT_EQ(RequestRules::replyStatus("HTTP/1.0 x"), 0);
    EXPECT_EQ(RequestRules::replyStatus("HTTP/1.0"), -1);
    EXPECT_EQ(RequestRules::replyStatus("HTTP/1.0\r\nServer: x 400\r\n\r\n"), -1);
}

TEST(RequestRulesTest, UserNamesBeforeTheHostAreFound)
{
    EXPECT_TRUE(RequestRules::hasUserInfo("GET http://user:secret@a.test/x HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(RequestRules::hasUserInfo("GET http://a.test@127.0.0.9:80/ HTTP/1.0\r\n\r\n"));
    EXPECT_FALSE(RequestRules::hasUserInfo("GET http://a.test/mail@b.test HTTP/1.0\r\n\r\n"));
    EXPECT_FALSE(RequestRules::hasUserInfo("GET http://a.test/?to=x@y HTTP/1.0\r\n\r\n"));
    EXPECT_FALSE(RequestRules::hasUserInfo("GET /x@y HTTP/1.0\r\n\r\n"));
}

TEST(RequestRulesTest, ReloadsAskForAFreshCopy)
{
    const std::pair<const char*, bool> cases[] = {
        {"GET /a HTTP/1.0\r\nPragma: no-cache\r\n\r\n", true},
        {"GET /a HTTP/1.0\r\nCache-Control: NO-CACHE\r\n\r\n", true},
        {"GET /a HTTP/1.0\r\nCache-Control: max-age=0\r\n\r\n", true},
        {"GET /a HTTP/1.0\r\ncache-control: private,  Max-Age = \"00\" \r\n\r\n", true},
        {"GET /a HTTP/1.0\r\nCache-Control: max-age=600\r\n\r\n", false},
        {"GET /a HTTP/1.0\r\nCache-Control: max-age=0x\r\n\r\n", false},
        {"GET /a HTTP/1.0\r\nCache-Control: s-max-age=0\r\n\r\n", false},
        {"GET /a HTTP/1.0\r\nX-Note: max-age=0\r\n\r\n", false},
        {"GET /a HTTP/1.0\r\nCache-Control: max-age\r\n\r\n", false},
        {"GET /a HTTP/1.0\r\n\r\n", false},
    };
    for (const auto& [header, fresh] : cases)
    {
        EXPECT_EQ(RequestRules::asksFreshCopy(header), fresh) << header;
    }
}

TEST(RequestRulesTest, GeneratedPagesNameWhatTheBrowserMustKnow)
{
    const std::string configure = RequestRules::configurePage("http://localhost", 1998);
    EXPECT_EQ(configure.rfind("HTTP/1.0 501 Not supported\r\nContent-type: text/html\r\n\r\n<HTML><body", 0), 0u);
    EXPECT_NE(configure.find("Nombre HTTP proxy: <FONT SIZE=\"+2\"><b><tt>http://localhost</tt>"), std::string::npos);
    EXPECT_NE(configure.find("Puerto HTTP proxy: <FONT SIZE=\"+2\"><b><tt>1998</tt></b></FONT></BODY></HTML>"),
              std::string::npos);
    EXPECT_EQ(RequestRules::unsupportedSchemePage("ftp://"),
              "HTTP/1.0 501 Not supported\r\nContent-type: text/html\r\n\r\n<HTML><BODY><H1>Tarvello -- Protocolo "
              "ftp:// no soportado<H1></BODY></HTML>");
    // The scheme comes from outside: no markup reaches the page.
    EXPECT_EQ(RequestRules::unsupportedSchemePage("<b>\"&://").find("<b>"), std::string::npos);
    EXPECT_EQ(RequestRules::movedPage("http://a.test/"),
              "HTTP/1.0 301 Moved to\r\nContent-type: text/html\t\r\nLocation: http://a.test/\r\n\r\n"
              "<HTML><BODY></BODY></HTML>");
}

} // namespace
} // namespace tarvello
