#include "EngineSandbox.h"

#include "front/RequestRules.h"
#include "pages/ControlPages.h"

namespace tarvello::test
{
namespace
{

using EngineProxyTest = EngineSandbox;

std::string okReply(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Every byte value, many times over.
std::string binaryBytes(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    }
    return bytes;
}

std::string bodyOf(const std::string& request)
{
    const size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

TEST_F(EngineProxyTest, DirectGetLeavesInServerFormAndTheReplyIsRelayedAsIs)
{
    const std::string reply = okReply("hello, world");
    ScriptedOrigin origin([&](const std::string&) { return reply; });
    start();
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/dir/a.html?x=1&y=2";
    const std::string answer = fetch("GET " + url +
                                     " HTTP/1.1\r\nHost: 127.0.0.2\r\nUser-Agent: TestBrowser/1\r\n"
                                     "Proxy-Connection: close\r\nAuthorization: Basic dTpw\r\nCookie: a=b\r\n\r\n");
    EXPECT_EQ(answer, reply);
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0],
              "GET /dir/a.html?x=1&y=2 HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(origin.port()) +
                  "\r\nUser-Agent: TestBrowser/1\r\nAuthorization: Basic dTpw\r\nCookie: a=b\r\nConnection: "
                  "keep-alive\r\n\r\n");

    EXPECT_EQ(host.count(url), 1);
    ASSERT_FALSE(host.lines.empty());
    EXPECT_EQ(host.lines.back().rfind("Completed " + url + ", socket ", 0), 0u);
    const Statistics& s = engine->statistics();
    EXPECT_EQ(s.urlsSent, 1u);
    EXPECT_EQ(s.relayed, reply.size());
    EXPECT_EQ(s.received, reply.size());
    EXPECT_EQ(engine->connectionCount(), 0);
    EXPECT_EQ(engine->busyOutgoing(), 0);
    // The address and the browser's credentials are remembered for the host.
    std::string credentials;
    EXPECT_EQ(engine->hostTable().lookup("127.0.0.2", credentials), "127.0.0.2");
    EXPECT_EQ(credentials, "Basic dTpw");
    EXPECT_EQ(engine->hostTable().cookie("127.0.0.2"), "a=b");
    // Accepted, fetch started, completed: each reported to the shell.
    EXPECT_GE(host.activity.size(), 3u);
}

TEST_F(EngineProxyTest, MethodAndBinaryBodyReachTheOriginByteForByte)
{
    ScriptedOrigin origin([](const std::string& request) { return okReply(bodyOf(request)); });
    start();
    const std::string prefix = "http://127.0.0.2:" + std::to_string(origin.port());
    const std::string body = binaryBytes(300 * 1024);
    struct Case
    {
        std::string method;
        std::string body;
    };
    for (const Case& c :
         {Case{"POST", body}, Case{"PUT", std::string("x\0y", 3)}, Case{"HEAD", ""}, Case{"DELETE", ""}})
    {
        SCOPED_TRACE(c.method);
        std::string request = c.method + " " + prefix + "/echo HTTP/1.0\r\nHost: h\r\n";
        if (!c.body.empty() || c.method == "POST")
        {
            request += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
        }
        request += "\r\n" + c.body;
        const size_t before = origin.requests().size();
        EXPECT_EQ(fetch(request), okReply(c.body));
        ASSERT_EQ(origin.requests().size(), before + 1);
        const std::string seen = origin.requests().back();
        EXPECT_EQ(seen.rfind(c.method + " /echo HTTP/1.1\r\n", 0), 0u);
        EXPECT_TRUE(bodyOf(seen) == c.body);
    }
}

TEST_F(EngineProxyTest, BodyArrivingInPiecesIsSentOnlyWhenComplete)
{
    ScriptedOrigin origin([](const std::string& request) { return okReply(bodyOf(request)); });
    start();
    const std::string header =
        "POST http://127.0.0.2:" + std::to_string(origin.port()) + "/form HTTP/1.0\r\nContent-Length: 10\r\n\r\n";
    BrowserClient client(engine->listeningPort(), std::vector<std::string>{header + "01234", "56789"}, 300, 10000);
    ASSERT_TRUE(loop().runUntil([&] { return engine->connectionCount() == 1; }, 2000));
    (void)loop().runUntil([] { return false; }, 150);
    EXPECT_TRUE(origin.requests().empty());
    ASSERT_TRUE(loop().runUntil([&] { return client.done(); }, 12000));
    EXPECT_EQ(client.answer(), okReply("0123456789"));
}

TEST_F(EngineProxyTest, LargeReplyIsRelayedIntactAndNotHeldWhole)
{
    const std::string reply = okReply(binaryBytes(24 * 1024 * 1024));
    ScriptedOrigin origin([&](const std::string&) { return reply; });
    start();
    const std::string answer = fetch("GET http://127.0.0.2:" + std::to_string(origin.port()) + "/big HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.size(), reply.size());
    EXPECT_TRUE(answer == reply);
    EXPECT_EQ(engine->statistics().relayed, reply.size());
}

// A bulk reply that is neither scanned nor kept goes from socket to socket through a pipe: its
// bytes, its framing (never read past its length), the byte counts and the back-pressure of a
// slow browser stay what they were on the copying road.
TEST_F(EngineProxyTest, BulkRepliesNotKeptArriveWholeAndNeverPastTheirLength)
{
    const std::string body = binaryBytes(3 * 1024 * 1024);
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: no-store\r\n";
    const std::string framed = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    struct Case
    {
        const char* name;
        std::string sent;     // by the origin, which then closes
        std::string expected; // by the browser
        int readPauseMs = 0;
        // The reply stopped short: the browser's connection ends with a reset, which may drop
        // bytes still on their way, so it gets a part of expected.
        bool cut = false;
    };
    const std::vector<Case> cases = {
        {"length", framed + body, framed + body},
        {"closed", head + "\r\n" + body, head + "\r\n" + body},
        {"more than its length", framed + body + "EXTRA", framed + body},
        {"shorter than its length", framed + body.substr(0, 2 * 1024 * 1024), framed + body.substr(0, 2 * 1024 * 1024),
         0, true},
        {"slow browser", framed + body, framed + body, 2},
    };
    start();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedOrigin origin([&](const std::string&) { return c.sent; });
        const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/bulk";
        const Statistics before = engine->statistics();
        BrowserClient client(engine->listeningPort(), std::vector<std::string>{"GET " + url + " HTTP/1.0\r\n\r\n"}, 0,
                             20000, 0, c.readPauseMs);
        ASSERT_TRUE(loop().runUntil([&] { return client.done(); }, 22000));
        if (c.cut)
        {
            EXPECT_LE(client.answer().size(), c.expected.size());
            EXPECT_TRUE(c.expected.compare(0, client.answer().size(), client.answer()) == 0);
        }
        else
        {
            EXPECT_EQ(client.answer().size(), c.expected.size());
            EXPECT_TRUE(client.answer() == c.expected);
        }
        EXPECT_EQ(engine->statistics().relayed - before.relayed, c.expected.size());
        EXPECT_EQ(engine->statistics().received - before.received, c.expected.size())
            << "read no further than the framing";
        ASSERT_TRUE(loop().runUntil([&] { return engine->connectionCount() == 0; }, 2000));
        EXPECT_EQ(engine->busyOutgoing(), 0);
    }
}

TEST_F(EngineProxyTest, RefusingOriginGetsItsFailurePageAfterEveryAttempt)
{
    writeSettings("[BASE]\r\n_RETRY = 2\r\n");
    const int port = closedPort("127.0.0.2");
    start();
    const std::string url = "http://127.0.0.2:" + std::to_string(port) + "/";
    EXPECT_EQ(fetch("GET " + url + " HTTP/1.0\r\n\r\n"),
              RequestRules::fetchFailedPage(FetchFailure::Refused, url, "127.0.0.2", port, 30));
    // Each attempt logs the URL it tries, a retry why it retries, the end why it failed.
    const std::string where = "127.0.0.2:" + std::to_string(port);
    EXPECT_EQ(host.count(url), 2);
    EXPECT_EQ(host.count("***Connection refused by " + where + ", trying again"), 1);
    ASSERT_FALSE(host.lines.empty());
    EXPECT_EQ(host.lines.back().rfind("***Connection refused by " + where + ": " + url + ", socket ", 0), 0u);
    EXPECT_EQ(engine->busyOutgoing(), 0);
    EXPECT_EQ(engine->connectionCount(), 0);
}

TEST_F(EngineProxyTest, GeneratedRepliesEndTheConnection)
{
    auto menuRedirect = [](const std::string& query)
    {
        const std::string target = "http://tarvello/MENU?" + query;
        return "HTTP/1.0 302 Found\r\nLocation: " + target +
               "\r\nCache-Control: no-store\r\nContent-type: text/html\r\n" +
               std::string(ControlPages::FramingHeaders) + "\r\n<HTML><BODY><A HREF=\"" + target +
               "\">Tarvello</A></BODY></HTML>";
    };
    start();
    const std::string configure = RequestRules::configurePage("127.0.0.1", engine->listeningPort());
    std::string longHeader = "GET http://a.test/ HTTP/1.0\r\nX-Filler: ";
    longHeader.resize(RequestRules::MaxHeaderLength, 'x');
    struct Case
    {
        const char* name;
        std::string request;
        std::string reply;
        bool logged;
    };
    const Case cases[] = {
        {"NoScheme", "GET /index.html HTTP/1.0\r\n\r\n", configure, true},
        {"Ftp", "GET ftp://ftp.test/ HTTP/1.0\r\n\r\n", RequestRules::unsupportedSchemePage("ftp://"), true},
        {"PostWithoutLength", "POST http://a.test/ HTTP/1.0\r\n\r\n", std::string(RequestRules::BadRequestReply),
         false},
        {"HeaderTooLong", longHeader, std::string(RequestRules::BadRequestReply), false},
        // No documents directory: no template to make a page of.
        {"ControlHost", "GET http://localhost/ HTTP/1.0\r\n\r\n", std::string(ControlPages::InternalErrorReply), false},
        {"ControlPage", "GET http://127.0.0.1/config HTTP/1.0\r\n\r\n", std::string(ControlPages::InternalErrorReply),
         false},
        // The menu frame set of a foreign host is shown on the proxy's own host.
        {"Shortcut", "GET http://*/ HTTP/1.0\r\n\r\n", menuRedirect("_FRAME=ALIAS&_MASK=*&_SORTALPHA=1"), false},
        {"OneWord", "GET http://news/ HTTP/1.0\r\n\r\n", menuRedirect("_FRAME=ALIAS&_MASK=*news*&_SORTALPHA=1"), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.lines.clear();
        EXPECT_EQ(fetch(c.request), c.reply);
        EXPECT_EQ(host.count(c.reply), c.logged ? 1 : 0);
        ASSERT_FALSE(host.lines.empty());
        EXPECT_EQ(host.lines.back().rfind("Completed ", 0), 0u);
        EXPECT_EQ(engine->connectionCount(), 0);
    }
    EXPECT_EQ(engine->statistics().urlsSent, 0u);
}

TEST_F(EngineProxyTest, RequestWithoutSpaceIsIgnoredUntilTheBrowserCloses)
{
    start();
    // What follows the unreadable request is not kept either.
    BrowserClient client(engine->listeningPort(), std::vector<std::string>{"GARBAGE\r\n\r\n", std::string(200000, 'j')},
                         100, 600);
    ASSERT_TRUE(loop().runUntil([&] { return engine->connectionCount() == 1; }, 2000));
    (void)loop().runUntil([] { return false; }, 350);
    ASSERT_EQ(engine->connectionCount(), 1);
    EXPECT_TRUE(engine->connectionAt(0)->ignored);
    EXPECT_EQ(engine->connectionAt(0)->request.size(), 0u);
    ASSERT_TRUE(loop().runUntil([&] { return client.done(); }, 3000));
    EXPECT_EQ(client.answer(), "");
    ASSERT_TRUE(loop().runUntil([&] { return engine->connectionCount() == 0; }, 2000));
}

TEST_F(EngineProxyTest, NoCacheRequestIsLogged)
{
    ScriptedOrigin origin([](const std::string&) { return okReply("x"); });
    start();
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/n";
    EXPECT_EQ(fetch("GET " + url + " HTTP/1.0\r\nPragma: No-Cache\r\n\r\n"), okReply("x"));
    EXPECT_EQ(host.count("***Asked \"no-cache\" for: " + url), 1);
}

TEST_F(EngineProxyTest, UpstreamProxyGetsTheAbsoluteFormAndItsRefusalBecomesItsFailurePage)
{
    std::string upstreamReply = okReply("via proxy");
    ScriptedOrigin upstream([&](const std::string&) { return upstreamReply; });
    writeSettings("[BASE]\r\n_USEPROXY = TRUE\r\n_PROXYNAME = 127.0.0.2\r\n_PROXYPORT = " +
                  std::to_string(upstream.port()) + "\r\n");
    start();
    const std::string request =
        "GET http://www.example.test/a?b HTTP/1.1\r\nHost: www.example.test\r\nProxy-Connection: close\r\n\r\n";
    EXPECT_EQ(fetch(request), upstreamReply);
    ASSERT_EQ(upstream.requests().size(), 1u);
    EXPECT_EQ(upstream.requests()[0],
              "GET http://www.example.test/a?b HTTP/1.1\r\nHost: www.example.test\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_FALSE(host.lines.empty());
    EXPECT_EQ(host.lines[0].rfind("Ask http://www.example.test/a?b, socket ", 0), 0u);

    upstreamReply = "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n<p>no</p>";
    EXPECT_EQ(fetch("GET http://www.example.test/refused HTTP/1.0\r\n\r\n"),
              RequestRules::fetchFailedPage(FetchFailure::ProxyFailed, "http://www.example.test/refused",
                                            "www.example.test", 80, 30));
}

TEST_F(EngineProxyTest, NothingAfterTheFramedRequestReachesTheOrigin)
{
    // The origin would take a second request on its connection; the proxy asked it to close, so
    // a second request of the browser there would be answered by nobody, or by the wrong server.
    ScriptedOrigin origin([](const std::string& request) { return okReply(request.substr(0, request.find(' ', 4))); },
                          "127.0.0.2", 2);
    start();
    const std::string prefix = "http://127.0.0.2:" + std::to_string(origin.port());
    BrowserClient client(engine->listeningPort(),
                         std::vector<std::string>{"GET " + prefix + "/one HTTP/1.0\r\n\r\nGET " + prefix + "/x",
                                                  " HTTP/1.0\r\nX-N: 2\r\n\r\n"},
                         300, 10000);
    // The reply ends by its length: the connection ends then, though the origin keeps it open.
    ASSERT_TRUE(loop().runUntil([&] { return client.done(); }, 5000));
    EXPECT_EQ(client.answer(), okReply("GET /one"));
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0].find("/x"), std::string::npos);
}

TEST_F(EngineProxyTest, UpstreamProxyWithoutNameGivesTheProxyFailurePage)
{
    writeSettings("[BASE]\r\n_USEPROXY = TRUE\r\n_RETRY = 2\r\n");
    start();
    EXPECT_EQ(fetch("GET http://www.example.test/ HTTP/1.0\r\n\r\n"),
              RequestRules::fetchFailedPage(FetchFailure::ProxyFailed, "http://www.example.test/", "www.example.test",
                                            80, 30));
    EXPECT_EQ(engine->busyOutgoing(), 0);
}

TEST_F(EngineProxyTest, PortThatCannotBeListenedOnIsLogged)
{
    ScriptedOrigin taken([](const std::string&) { return std::string(); }, "127.0.0.1");
    engine = std::make_unique<Engine>(&host, settingsPath().string(), taken.port());
    const std::string line = "***Cannot listen on port " + std::to_string(taken.port());
    EXPECT_TRUE(loop().runUntil([&] { return host.count(line) == 1; }, 2000));
    EXPECT_FALSE(engine->isListening());
}

} // namespace
} // namespace tarvello::test
