#include "front/RequestRules.h"

#include <gtest/gtest.h>

#include <set>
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
        // A lone line feed ends a line as CR LF does: one reading for every part of the proxy.
        FrameCase{"LoneLineFeedsEndTheHeader", get + "Accept: */*\n\n", Framing::Complete, 42, 0},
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
        FrameCase{"LengthOverflows", get + "Content-Length: 9999999999999999999\r\n\r\n", Framing::BadRequest, 0, 0},
        // A large body is no reason to refuse: it is streamed to the origin.
        FrameCase{"LargeBodyWaitedFor", get + "Content-Length: 999999999999\r\n\r\n", Framing::NeedMore, 61,
                  999999999999},
        // Lengths that disagree would frame the body differently at the origin.
        FrameCase{"TwoLengthsDisagree",
                  "POST http://a.test/ HTTP/1.0\r\nContent-Length: 5\r\ncontent-length: 10\r\n\r\n0123456789",
                  Framing::BadRequest, 0, 0},
        // Framing headers written twice are refused even when they agree.
        FrameCase{"TwoLengthsAgree",
                  "POST http://a.test/ HTTP/1.0\r\nContent-Length: 2\r\nContent-Length:  2\r\n\r\nab",
                  Framing::BadRequest, 0, 0},
        FrameCase{"LengthWithTwoNumbers", get + "Content-Length: 5 1000\r\n\r\n", Framing::BadRequest, 0, 0},
        FrameCase{"BlankBeforeColon", get + "Content-Length : 5\r\n\r\nhello", Framing::BadRequest, 0, 0},
        // Bodies framed by a coding are not forwarded, in any spelling.
        FrameCase{"Chunked", get + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", Framing::BadRequest, 0, 0},
        FrameCase{"OtherCoding", get + "transfer-encoding: xchunked\r\n\r\n", Framing::BadRequest, 0, 0},
        FrameCase{"CodingWithTab", get + "Transfer-Encoding:\tchunked\r\n\r\n", Framing::BadRequest, 0, 0},
        FrameCase{"CodingBlankBeforeColon", get + "Transfer-Encoding : chunked\r\n\r\n", Framing::BadRequest, 0, 0},
        FrameCase{"FoldedLine", get + "X-A: 1\r\n\tContent-Length: 5\r\n\r\n", Framing::BadRequest, 0, 0},
        FrameCase{"NulInHeader", get + "X-A: 1\0\r\n\r\n"s, Framing::BadRequest, 0, 0},
        FrameCase{"BareCarriageReturnInHeader", get + "X-A: 1\rContent-Length: 5\r\n\r\n", Framing::BadRequest, 0, 0},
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
    const RequestRules::Decision decision = RequestRules::classify(HttpHead::parse(c.request, HttpHead::Kind::Request));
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
                  "HTTP://Example.test/"},
        RouteCase{"FragmentCut", "GET http://a.test/p?q#top HTTP/1.0\r\n\r\n", Route::Proxy, "http://a.test/p?q"}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

bool hasUserInfo(const char* request)
{
    return RequestRules::hasUserInfo(HttpHead::parse(request, HttpHead::Kind::Request));
}

TEST(RequestRulesTest, UserNamesBeforeTheHostAreFound)
{
    EXPECT_TRUE(hasUserInfo("GET http://user:secret@a.test/x HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(hasUserInfo("GET http://a.test@127.0.0.9:80/ HTTP/1.0\r\n\r\n"));
    EXPECT_FALSE(hasUserInfo("GET http://a.test/mail@b.test HTTP/1.0\r\n\r\n"));
    EXPECT_FALSE(hasUserInfo("GET http://a.test/?to=x@y HTTP/1.0\r\n\r\n"));
    EXPECT_FALSE(hasUserInfo("GET /x@y HTTP/1.0\r\n\r\n"));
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
    const std::string configure = RequestRules::configurePage("127.0.0.1", 1998);
    EXPECT_EQ(configure.rfind("HTTP/1.0 501 Not supported\r\nContent-type: text/html; charset=utf-8\r\n\r\n", 0), 0u);
    EXPECT_NE(configure.find("<li>Servidor (host): <b><tt>127.0.0.1</tt></b></li><li>Puerto: <b><tt>1998</tt>"),
              std::string::npos);
    EXPECT_EQ(RequestRules::unsupportedSchemePage("ftp://"),
              "HTTP/1.0 501 Not supported\r\nContent-type: text/html\r\n\r\n<HTML><BODY><H1>Tarvello -- Protocolo "
              "ftp:// no soportado<H1></BODY></HTML>");
    // The scheme comes from outside: no markup reaches the page.
    EXPECT_EQ(RequestRules::unsupportedSchemePage("<b>\"&://").find("<b>"), std::string::npos);
    // Every TLS failure names its own reason; the host from the request stays text.
    std::set<std::string> reasons;
    for (const tls::TlsFailure failure :
         {tls::TlsFailure::Expired, tls::TlsFailure::WrongName, tls::TlsFailure::UnknownAuthority,
          tls::TlsFailure::ClientCertificate, tls::TlsFailure::Protocol})
    {
        const std::string page = RequestRules::untrustedOriginPage("a.test<script>", failure);
        EXPECT_EQ(page.rfind("HTTP/1.0 502 ", 0), 0u);
        EXPECT_EQ(page.find("<script>"), std::string::npos);
        EXPECT_NE(page.find("a.test&#60;script&#62;"), std::string::npos);
        const size_t from = page.find("</B>: ");
        reasons.insert(page.substr(from, page.find(".</P>", from) - from));
        // Only a site left to the browser from now on asks for a reload.
        EXPECT_EQ(page.find("vuelva a cargar") != std::string::npos, failure == tls::TlsFailure::ClientCertificate);
    }
    EXPECT_EQ(reasons.size(), 5u);
    EXPECT_NE(RequestRules::untrustedOriginPage("a.test", tls::TlsFailure::Expired).find("caducado"),
              std::string::npos);
    EXPECT_EQ(RequestRules::movedPage("http://a.test/"),
              "HTTP/1.0 302 Found\r\nContent-type: text/html\t\r\nLocation: http://a.test/\r\n\r\n"
              "<HTML><BODY></BODY></HTML>");
}

TEST(RequestRulesTest, AFailedFetchSaysWhatFailedWhereAndOffersTheAddressAgain)
{
    struct Case
    {
        FetchFailure failure;
        const char* status;
        const char* heading;
        const char* reason;
    };
    const Case cases[] = {
        {FetchFailure::NameUnknown, "502 Bad Gateway", "Sitio no encontrado", "ninguna direcci&oacute;n"},
        {FetchFailure::Refused, "502 Bad Gateway", "Conexi&oacute;n rechazada", "rechaz&oacute; la conexi"},
        {FetchFailure::Unreachable, "502 Bad Gateway", "Sitio inalcanzable", "no se pudo establecer"},
        {FetchFailure::TimedOut, "504 Gateway Timeout", "Sin respuesta", "no respondi&oacute; en 7 s"},
        {FetchFailure::ProxyFailed, "502 Bad Gateway", "Fallo del proxy superior", "el proxy superior"},
        {FetchFailure::OwnAddress, "502 Bad Gateway", "Direcci&oacute;n de Tarvello", "Tarvello mismo"},
        {FetchFailure::Coding, "502 Bad Gateway", "Codificaci&oacute;n no admitida", "codificaci&oacute;n de "},
        {FetchFailure::Closed, "502 Bad Gateway", "Sin respuesta", "cerr&oacute; la conexi&oacute;n"},
    };
    // Both come from the request: neither may become markup, nor break out of the link.
    const std::string address = "http://a.test<b>:81/p?x=\"><script>&y='1'";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.heading);
        const std::string page = RequestRules::fetchFailedPage(c.failure, address, "a.test<b>", 81, 7);
        EXPECT_EQ(page.rfind(std::string("HTTP/1.0 ") + c.status + "\r\n", 0), 0u);
        EXPECT_NE(page.find(std::string("<H1>Tarvello -- ") + c.heading + "</H1>"), std::string::npos);
        EXPECT_NE(page.find(c.reason), std::string::npos);
        EXPECT_NE(page.find("<B>a.test&lt;b&gt;:81</B>"), std::string::npos);
        EXPECT_NE(page.find("<A HREF=\"http://a.test&lt;b&gt;:81/p?x=&quot;&gt;&lt;script&gt;&amp;y=&#39;1&#39;\">"
                            "Intentar de nuevo</A>"),
                  std::string::npos);
        EXPECT_EQ(page.find("<script>"), std::string::npos);
        EXPECT_EQ(page.find("<b>"), std::string::npos);
    }
}

} // namespace
} // namespace tarvello
