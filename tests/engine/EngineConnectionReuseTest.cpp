// Browser connections kept open for the next request: which requests and replies keep them, what
// the heads say, pipelined requests, the idle time-out, and the look-ahead running beside an idle
// kept connection.
#include "EngineSandbox.h"

#include "foundation/HttpHead.h"
#include "origin/ConnectionReuse.h"

#include <chrono>
#include <thread>

namespace tarvello::test
{
namespace
{

using EngineConnectionReuseTest = EngineSandbox;

std::string okReply(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Takes what stands between the first two spaces: "GET /first HTTP/1.1" gives "/first". An
// absolute target would come back as the whole address, and a text without a space comes back
// unchanged.
std::string pathOf(const std::string& request)
{
    const size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    {
        ++count;
    }
    return count;
}

TEST(ConnectionReuseRule, WhichRequestsAskAndWhichRepliesAreFramed)
{
    struct Case
    {
        const char* request;
        bool asked;
    };
    // HTTP/1.1 asks unless told to close, HTTP/1.0 asks only with keep-alive. Either field may say
    // so, in any letter case or within a list, and a close outweighs a keep-alive, as the last row
    // shows.
    for (const Case& item : {
             Case{"GET http://a/ HTTP/1.1\r\n\r\n", true},
             Case{"GET http://a/ HTTP/1.1\r\nConnection: close\r\n\r\n", false},
             Case{"GET http://a/ HTTP/1.1\r\nProxy-Connection: Close\r\n\r\n", false},
             Case{"GET http://a/ HTTP/1.1\r\nConnection: TE, close\r\n\r\n", false},
             Case{"GET http://a/ HTTP/1.0\r\n\r\n", false},
             Case{"GET http://a/ HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
             Case{"GET http://a/ HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n", true},
             Case{"GET http://a/ HTTP/1.0\r\nProxy-Connection: keep-alive\r\nConnection: close\r\n\r\n", false},
         })
    {
        EXPECT_EQ(ConnectionReuse::asked(HttpHead::parse(item.request, HttpHead::Kind::Request)), item.asked)
            << item.request;
    }

    struct Reply
    {
        const char* head;
        // A reply to HEAD ends with its head, so the same 200 without a length is framed when this
        // is true and not when it is false.
        bool headRequest;
        bool framed;
    };
    // A reply is framed when its end can be told without the connection closing: by one length, or
    // by having no body. Chunked coding does not count, even with a length beside it, nor do two
    // lengths that differ, nor a switch to another protocol.
    for (const Reply& item : {
             Reply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false, true},
             Reply{"HTTP/1.1 200 OK\r\n\r\n", false, false},
             Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, false},
             Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", false, false},
             Reply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", false, false},
             Reply{"HTTP/1.1 304 Not Modified\r\n\r\n", false, true},
             Reply{"HTTP/1.1 204 No Content\r\n\r\n", false, true},
             Reply{"HTTP/1.1 200 OK\r\n\r\n", true, true},
             Reply{"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", false, false},
         })
    {
        EXPECT_EQ(ConnectionReuse::framed(HttpHead::parse(item.head, HttpHead::Kind::Reply), item.headRequest),
                  item.framed)
            << item.head;
    }

    // An origin's reply asks to keep its connection by the same rule as the browser's request.
    struct AskingReply
    {
        const char* head;
        bool asked;
    };
    for (const AskingReply& item : {
             AskingReply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
             AskingReply{"HTTP/1.1 200 OK\r\nConnection: Close\r\n\r\n", false},
             AskingReply{"HTTP/1.1 200 OK\r\nProxy-Connection: close\r\n\r\n", false}, // from an upstream proxy
             AskingReply{"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false},
             AskingReply{"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n", true},
             AskingReply{"HTTP/1.0 200 OK\r\nProxy-Connection: Keep-Alive\r\n\r\n", true},
             AskingReply{"HTTP/1.0 200 OK\r\nConnection: keep-alive, close\r\n\r\n", false},
             AskingReply{"HTTP/1.1 200 OK\r\nX: a\rb\r\n\r\n", false}, // a head read as Bad
         })
    {
        EXPECT_EQ(ConnectionReuse::asked(HttpHead::parse(item.head, HttpHead::Kind::Reply)), item.asked) << item.head;
    }

    // With the second argument true a Connection line is added as the last field, its word chosen
    // by the third. With both false the head comes back byte for byte.
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(ConnectionReuse::withDecision(head, true, true), "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nConnection: "
                                                               "keep-alive\r\n\r\n");
    EXPECT_EQ(ConnectionReuse::withDecision(head, true, false), "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nConnection: "
                                                                "close\r\n\r\n");
    EXPECT_EQ(ConnectionReuse::withDecision(head, false, false), head);
}

TEST_F(EngineConnectionReuseTest, TwoRequestsOnOneConnectionTheSecondFromTheCache)
{
    // Both fields are needed: the length keeps the browser's connection open after the first
    // reply, and max-age lets the second be answered from the cache.
    const std::string reply = "HTTP/1.0 200 OK\r\nCache-Control: max-age=600\r\nContent-Length: 4\r\n\r\npage";
    ScriptedOrigin origin([&](const std::string&) { return reply; });
    start();
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/a";
    // The second request comes once the first has been answered, and closes.
    BrowserClient client(engine->listeningPort(),
                         {"GET " + url + " HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n",
                          "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n"},
                         500, 8000);
    ASSERT_TRUE(loop().runUntil([&] { return client.done(); }, 10000));
    const std::string& answer = client.answer();
    // A search from position 0 that must return 0 is a prefix test. The first reply is compared in
    // full, body included; the second follows it in the same text and is checked by counts and its
    // last bytes, as a cached reply may carry an Age line.
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\nCache-Control: max-age=600\r\nContent-Length: 4\r\nConnection: "
                           "keep-alive\r\n\r\npage",
                           0),
              0u)
        << answer;
    EXPECT_EQ(countOf(answer, "HTTP/1.0 200 OK\r\n"), 2) << answer;
    EXPECT_EQ(countOf(answer, "Connection: "), 1) << "the second asked to close: its head says nothing more";
    EXPECT_EQ(answer.substr(answer.size() - 4), "page");
    EXPECT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(std::count_if(host.lines.begin(), host.lines.end(),
                            [&](const std::string& line)
                            { return line.rfind("Serving " + url + " from cache", 0) == 0; }),
              1);
    // Completion is logged for each request, not once per connection, so one socket gives two
    // lines here.
    EXPECT_EQ(std::count_if(host.lines.begin(), host.lines.end(),
                            [&](const std::string& line)
                            { return line.rfind("Completed " + url + ", socket", 0) == 0; }),
              2);
    EXPECT_EQ(engine->statistics().urlsSent, 1u);
    EXPECT_EQ(engine->connectionCount(), 0);
}

// Two requests sent at once: the second is kept until the first is answered, then framed and sent
// as a first one; only a reply whose end the browser can see keeps the connection for it.
TEST_F(EngineConnectionReuseTest, PipelinedRequestsAndTheRepliesThatEndTheConnection)
{
    struct Case
    {
        const char* name;
        std::string reply;
        bool reuses;
    };
    const std::vector<Case> cases = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
        {"no body", "HTTP/1.1 204 No Content\r\n\r\n", true},
        {"close-delimited", "HTTP/1.0 200 OK\r\n\r\nok", false},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false},
    };
    // Each case has its own origin and engine run, so the request list and connection count start
    // afresh.
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.name);
        // Just "/first" gets the reply under test; the other path gets a framed one, so the
        // outcome hangs on the first reply alone.
        ScriptedOrigin origin([&](const std::string& request)
                              { return pathOf(request) == "/first" ? item.reply : okReply("second"); });
        start();
        const std::string base = "http://127.0.0.2:" + std::to_string(origin.port());
        BrowserClient client(engine->listeningPort(),
                             "GET " + base + "/first HTTP/1.1\r\nHost: x\r\n\r\nGET " + base +
                                 "/second HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                             6000);
        ASSERT_TRUE(loop().runUntil([&] { return client.done(); }, 8000));
        const std::string& answer = client.answer();
        // One line is expected either way. If the connection is reused, the first reply says
        // keep-alive and the second, asked to close, adds nothing; otherwise the only reply says
        // close.
        EXPECT_EQ(countOf(answer, item.reuses ? "Connection: keep-alive\r\n" : "Connection: close\r\n"), 1) << answer;
        const std::vector<std::string> requests = origin.requests();
        // Must stop on a mismatch, because requests[1] is read below. With a single request, the
        // pipelined one was dropped along with the connection and never reached the origin.
        ASSERT_EQ(requests.size(), item.reuses ? 2u : 1u);
        if (item.reuses)
        {
            // The second head is composed anew: its Host comes from the address, not from "Host:
            // x", and the browser's close does not reach the origin.
            EXPECT_EQ(requests[1], "GET /second HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(origin.port()) +
                                       "\r\nConnection: keep-alive\r\n\r\n");
            EXPECT_EQ(answer.substr(answer.size() - 6), "second");
        }
        EXPECT_EQ(engine->connectionCount(), 0);
        // Ends this run so that the next pass can call start() again with a new origin.
        stop();
    }
}

TEST_F(EngineConnectionReuseTest, AnIdleOpenConnectionIsClosedWithoutAReply)
{
    // Written before start() so that the engine runs with it. It has to be short enough for the
    // close to fall within the second wait below.
    writeSettings("[BASE]\r\n_IDLETIMEOUT = 1\r\n");
    ScriptedOrigin origin([](const std::string&) { return okReply("x"); });
    start();
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/";
    BrowserClient client(engine->listeningPort(), "GET " + url + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 8000);
    // Waits for the state between two requests: the reply is completed while its connection still
    // exists. The count is tested before connectionAt(0) is used, so an empty list is never
    // indexed.
    ASSERT_TRUE(loop().runUntil(
        [&]
        {
            return engine->statistics().urlsSent == 1 && engine->connectionCount() == 1 &&
                   host.count("Completed " + url + ", socket " + std::to_string(engine->connectionAt(0)->socket)) == 1;
        },
        3000));
    ASSERT_TRUE(loop().runUntil([&] { return client.done(); }, 6000)) << "closed by the idle time-out";
    // Compared whole, so that any error reply sent at the time-out would show up after the "x".
    EXPECT_EQ(client.answer(), "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nConnection: keep-alive\r\n\r\nx");
    EXPECT_EQ(engine->connectionCount(), 0);
    // Still one: closing an idle connection must not be logged as another completed request.
    EXPECT_EQ(std::count_if(host.lines.begin(), host.lines.end(),
                            [](const std::string& line) { return line.rfind("Completed ", 0) == 0; }),
              1);
}

TEST_F(EngineConnectionReuseTest, AnIdleOpenConnectionDoesNotHoldTheLookAheadBack)
{
    // The body is 26 bytes including the space after the link, which is what the length promises.
    // A wrong count would spoil the framing that keeps this connection open.
    const std::string page =
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 26\r\n\r\n<a href=\"next.html\">n</a> ";
    ScriptedOrigin origin([&](const std::string& request)
                          { return pathOf(request) == "/next.html" ? okReply("next") : page; });
    start();
    const std::string base = "http://127.0.0.2:" + std::to_string(origin.port()) + "/";
    // HTTP/1.1 without a close, so the connection stays open after the page and nothing more is
    // sent on it.
    BrowserClient client(engine->listeningPort(), "GET " + base + "index.html HTTP/1.1\r\nHost: x\r\n\r\n", 6000);
    ASSERT_TRUE(loop().runUntil(
        [&]
        {
            // Matches only the start of the line, as the status and link counts after the address
            // do not matter here.
            return std::any_of(host.lines.begin(), host.lines.end(),
                               [&](const std::string& line)
                               { return line.rfind("Sneak: <" + base + "next.html>", 0) == 0; });
        },
        5000));
    // Checked after the look-ahead has finished: had the connection closed earlier, the fetch
    // would prove nothing about running beside an idle one.
    EXPECT_EQ(engine->connectionCount(), 1) << "the browser's connection is still open";
    EXPECT_FALSE(client.done());
}

} // namespace
} // namespace tarvello::test
