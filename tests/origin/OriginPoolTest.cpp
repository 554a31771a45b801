#include "origin/OriginPool.h"

#include "TlsOrigin.h"
#include "cache/CacheWriter.h"
#include "foundation/HttpReplyReader.h"
#include "front/BrowserFetch.h"
#include "lookahead/LookAheadFetch.h"
#include "lookahead/LookAheadFetchOwner.h"
#include "origin/HostTable.h"
#include "platform/EventLoop.h"
#include "support/TempDir.h"
#include "tls/Authority.h"
#include "tls/InterceptContext.h"
#include "tls/TlsClientContext.h"
#include "tls/TlsSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvello
{
namespace
{

using platform::EventLoop;
using test::TlsOrigin;

const std::string Ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Sends one GET on its connector once connected and reads the reply.
class Asker : public OriginConnectorOwner
{
public:
    HttpReplyReader reader;
    std::optional<End> ended;
    bool whole = false;

    void onOriginConnected(OriginConnector& connector) override
    {
        const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
        (void)connector.send(request.data(), static_cast<int64_t>(request.size()));
    }
    void onOriginWritable(OriginConnector&) override {}
    void onOriginData(OriginConnector&, const char* bytes, int length) override
    {
        (void)reader.feed(std::string_view(bytes, static_cast<size_t>(length)));
        whole = whole || reader.endsBeforeClose();
    }
    void onOriginEnded(OriginConnector&, End end) override { ended = end; }
};

class OriginPoolTest : public ::testing::Test
{
protected:
    std::unique_ptr<tls::Authority> authority = tls::Authority::makeInMemory("origin@test");
    tls::InterceptContext originContext{*authority};
    test::TempDir dir;
    std::string trustPath = [this]
    {
        const std::string path = dir.file("trust.pem");
        std::ofstream(path) << authority->certificatePem();
        return path;
    }();
    tls::TlsClientContext trust{trustPath};
    HostTable hosts;
    // The origins made by origin() and the connections ask() makes: TLS, else plain.
    bool secure = true;

    std::unique_ptr<TlsOrigin> origin(const char* address, TlsOrigin::Script script, TlsOrigin::Habits habits = {})
    {
        return secure ? std::make_unique<TlsOrigin>(originContext, address, std::move(script), std::move(habits))
                      : std::make_unique<TlsOrigin>(address, std::move(script), std::move(habits));
    }
    std::string scheme() const { return secure ? "https://" : "http://"; }

    OriginConnector::Options options()
    {
        OriginConnector::Options result;
        result.tls = &trust;
        return result;
    }

    // One request through the pool; the connector is handed back once the reply has ended.
    // Returns whether the connection used was a kept one.
    bool ask(OriginPool& pool, const char* address, uint32_t port, Asker& asker,
             OriginConnector::Options connection = {})
    {
        if (secure && connection.tls == nullptr)
        {
            connection.tls = &trust;
        }
        std::unique_ptr<OriginConnector> connector = pool.connect(asker, hosts, address, port, std::move(connection));
        const bool reused = connector->isReused();
        EXPECT_EQ(connector->start(), OriginConnector::Start::Started);
        EXPECT_TRUE(EventLoop::current().runUntil([&] { return asker.whole || asker.ended; }, 5000));
        if (asker.whole && !asker.ended)
        {
            pool.giveBack(std::move(connector), asker.reader);
        }
        return reused;
    }
};

TEST_F(OriginPoolTest, AReusedConnectionCarriesTheNextRequestsOfItsOriginAndOnlyThose)
{
    TlsOrigin origin(originContext, "127.0.0.2", [](const std::string&, int) { return TlsOrigin::Answer{Ok}; });
    TlsOrigin other(originContext, "127.0.0.3", [](const std::string&, int) { return TlsOrigin::Answer{Ok}; });
    std::vector<std::string> log;
    OriginPool pool(OriginPool::Limits{}, [&log](const std::string& line) { log.push_back(line); });
    for (int i = 0; i < 3; ++i)
    {
        Asker asker;
        EXPECT_EQ(ask(pool, "127.0.0.2", origin.port(), asker), i > 0);
        EXPECT_EQ(asker.reader.status(), 200);
    }
    EXPECT_EQ(origin.connections(), 1);
    EXPECT_EQ(origin.requests(), 3);
    EXPECT_EQ(pool.idleCount("127.0.0.2", origin.port()), 1u);
    EXPECT_EQ(pool.figures().fullHandshakes, 1u);
    EXPECT_EQ(pool.figures().reuses, 2u);
    EXPECT_EQ(log, std::vector<std::string>{"TLS to 127.0.0.2:" + std::to_string(origin.port()) + ", full handshake"});

    // Another host, another verification context, a peer the asker's check refuses: a new
    // connection each (the second one resuming the session the first left).
    tls::TlsClientContext otherTrust(trustPath);
    struct Case
    {
        const char* name;
        const char* address;
        uint32_t port;
        OriginConnector::Options connection;
    };
    OriginConnector::Options otherContext;
    otherContext.tls = &otherTrust;
    OriginConnector::Options refusing;
    refusing.peerAllowed = [](const std::string&, uint32_t) { return false; };
    const Case cases[] = {
        {"another host", "127.0.0.3", other.port(), {}},
        {"another context", "127.0.0.2", origin.port(), otherContext},
        {"a peer refused", "127.0.0.2", origin.port(), refusing},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Asker asker;
        EXPECT_FALSE(ask(pool, c.address, c.port, asker, c.connection));
    }
    EXPECT_EQ(other.connections(), 1);
}

TEST_F(OriginPoolTest, APlainConnectionIsReusedForItsOriginAndThroughAnUpstreamProxyForItsOriginOnly)
{
    secure = false;
    const auto plain = origin("127.0.0.2", [](const std::string&, int) { return TlsOrigin::Answer{Ok}; });
    OriginPool pool(OriginPool::Limits{});
    for (int i = 0; i < 3; ++i)
    {
        Asker asker;
        EXPECT_EQ(ask(pool, "127.0.0.2", plain->port(), asker), i > 0);
        EXPECT_EQ(asker.reader.status(), 200);
    }
    EXPECT_EQ(plain->connections(), 1);
    EXPECT_EQ(pool.figures().reuses, 2u);
    EXPECT_EQ(pool.figures().fullHandshakes + pool.figures().resumedHandshakes, 0u);

    // The same server as an upstream proxy: its connections are kept per origin asked through it,
    // never handed to a direct request.
    OriginConnector::Options viaProxy;
    viaProxy.settings.useProxy = true;
    viaProxy.settings.proxyName = "127.0.0.2";
    viaProxy.settings.proxyPort = plain->port();
    const struct
    {
        const char* host;
        bool reused;
    } steps[] = {{"a.test", false}, {"A.Test", true}, {"b.test", false}, {"a.test", true}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.host);
        Asker asker;
        EXPECT_EQ(ask(pool, step.host, 80, asker, viaProxy), step.reused);
        EXPECT_EQ(asker.reader.status(), 200);
    }
    EXPECT_EQ(plain->connections(), 3);
    EXPECT_EQ(pool.idleCount("127.0.0.2", plain->port()), 1u);
    EXPECT_EQ(pool.idleCount("a.test", 80), 1u);
}

TEST_F(OriginPoolTest, OnlyAReplyEndedByItsFramingWithNothingBeyondLeavesItsConnectionOpen)
{
    struct Case
    {
        const char* name;
        std::string reply;
        bool staysOpen;
    };
    const Case cases[] = {
        {"by length", Ok, true},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", true},
        {"no body", "HTTP/1.1 204 No Content\r\n\r\n", true},
        {"HTTP/1.0 asking to keep", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", true},
        {"the origin's time-out ahead", "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5\r\nContent-Length: 2\r\n\r\nok",
         true},
        {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", false},
        {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
        {"an upstream proxy's close", "HTTP/1.1 200 OK\r\nProxy-Connection: close\r\nContent-Length: 2\r\n\r\nok",
         false},
        {"bytes beyond the length", Ok + "HTTP/1.1 200 OK\r\n", false},
        {"bytes beyond the chunked end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nX", false},
        {"the origin closes within a second", "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=1\r\nContent-Length: 2\r\n\r\nok",
         false},
    };
    for (const bool tls : {true, false})
    {
        secure = tls;
        SCOPED_TRACE(tls ? "TLS" : "plain");
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            const auto server =
                origin("127.0.0.2", [&c](const std::string&, int) { return TlsOrigin::Answer{c.reply}; });
            OriginPool pool(OriginPool::Limits{});
            Asker asker;
            (void)ask(pool, "127.0.0.2", server->port(), asker);
            EXPECT_EQ(pool.idleCount(), c.staysOpen ? 1u : 0u);
        }

        // A reply framed by the close, or cut, never reaches the end that would return it.
        const auto closing = origin("127.0.0.2",
                                    [](const std::string&, int) {
                                        return TlsOrigin::Answer{"HTTP/1.1 200 OK\r\n\r\nall", true};
                                    });
        OriginPool pool(OriginPool::Limits{});
        Asker asker;
        (void)ask(pool, "127.0.0.2", closing->port(), asker);
        EXPECT_TRUE(asker.ended.has_value());
        EXPECT_EQ(pool.idleCount(), 0u);
    }
}

TEST_F(OriginPoolTest, IdleConnectionsAreBoundedPerOriginAndInAllTheOldestGoingFirst)
{
    TlsOrigin first(originContext, "127.0.0.2", [](const std::string&, int) { return TlsOrigin::Answer{Ok}; });
    TlsOrigin second(originContext, "127.0.0.3", [](const std::string&, int) { return TlsOrigin::Answer{Ok}; });
    OriginPool pool(OriginPool::Limits{2, 3, OriginPool::IdleMs});
    // Three at once to the first origin, then two at once to the second.
    for (const auto& [address, port, count] :
         {std::tuple{"127.0.0.2", first.port(), 3}, std::tuple{"127.0.0.3", second.port(), 2}})
    {
        std::vector<std::unique_ptr<Asker>> askers;
        std::vector<std::unique_ptr<OriginConnector>> connectors;
        for (int i = 0; i < count; ++i)
        {
            askers.push_back(std::make_unique<Asker>());
            connectors.push_back(pool.connect(*askers.back(), hosts, address, port, options()));
            EXPECT_FALSE(connectors.back()->isReused());
            EXPECT_EQ(connectors.back()->start(), OriginConnector::Start::Started);
        }
        ASSERT_TRUE(EventLoop::current().runUntil(
            [&] { return std::all_of(askers.begin(), askers.end(), [](const auto& a) { return a->whole; }); }, 5000));
        for (int i = 0; i < count; ++i)
        {
            pool.giveBack(std::move(connectors[static_cast<size_t>(i)]), askers[static_cast<size_t>(i)]->reader);
        }
    }
    EXPECT_EQ(pool.idleCount("127.0.0.2", first.port()), 1u);
    EXPECT_EQ(pool.idleCount("127.0.0.3", second.port()), 2u);
    EXPECT_EQ(pool.idleCount(), 3u);
}

TEST_F(OriginPoolTest, AnIdleConnectionGoesAtItsTimeOutOrAtOnceWhenTheOriginClosesItOrSpeaks)
{
    struct Case
    {
        const char* name;
        TlsOrigin::Habits habits;
        int limitMs;
    };
    const Case cases[] = {
        {"idle past the time-out", {}, 300},
        {"closed by the origin", {200, ""}, 60000},
        {"a stray byte", {0, "X"}, 60000},
    };
    for (const bool tls : {true, false})
    {
        secure = tls;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(tls ? "TLS, " : "plain, ") + c.name);
            const auto server = origin(
                "127.0.0.2", [](const std::string&, int) { return TlsOrigin::Answer{Ok}; }, c.habits);
            OriginPool pool(OriginPool::Limits{4, 16, static_cast<uint32_t>(c.limitMs)});
            Asker asker;
            (void)ask(pool, "127.0.0.2", server->port(), asker);
            EXPECT_EQ(pool.idleCount(), 1u);
            EXPECT_TRUE(EventLoop::current().runUntil([&] { return pool.idleCount() == 0; }, 3000));
        }
    }
}

TEST(OriginPoolRules, TheOriginsKeepAliveTimeOutShortensTheIdleLimit)
{
    struct Case
    {
        const char* field;
        uint32_t limitMs;
    };
    const Case cases[] = {
        {"", 30000},
        {"Keep-Alive: timeout=5, max=100\r\n", 4000},
        {"Keep-Alive: max=100, TIMEOUT=3\r\n", 2000},
        {"Keep-Alive: timeout=300\r\n", 30000},
        {"Keep-Alive: timeout=1\r\n", 0},
        {"Keep-Alive: timeout=soon\r\n", 30000},
        {"Keep-Alive: timeout=99999999999\r\n", 30000},
    };
    for (const Case& c : cases)
    {
        HttpReplyReader reader;
        (void)reader.feed("HTTP/1.1 200 OK\r\n" + std::string(c.field) + "Content-Length: 0\r\n\r\n");
        EXPECT_EQ(OriginPool::idleLimitMs(reader, 30000), c.limitMs) << c.field;
    }
}

// The browser's side: the fetch that meets a kept connection closed under it goes again on a new
// one, and the browser sees one reply.
class Browser : public BrowserFetchOwner
{
public:
    std::string reply;
    std::optional<Outcome> outcome;

    void onFetchConnected(BrowserFetch&) override {}
    void onFetchReceived(BrowserFetch&, int64_t) override {}
    void onFetchReply(BrowserFetch&, std::string_view bytes) override { reply.append(bytes); }
    void onFetchDrained(BrowserFetch&) override {}
    std::unique_ptr<CacheWriter> newCacheCopy(BrowserFetch&) override { return nullptr; }
    void onFetchEnded(BrowserFetch&, Outcome ended) override { outcome = ended; }
    bool mayAttemptAgain(BrowserFetch&) override { return true; }
    void onFetchRetry(BrowserFetch&) override {}
};

TEST_F(OriginPoolTest, ARequestOnAReusedConnectionThatTheOriginDropsGoesOnceMoreOnANewOne)
{
    for (const bool tls : {true, false})
    {
        secure = tls;
        SCOPED_TRACE(tls ? "TLS" : "plain");
        // Every second request on a connection meets a close without an answer.
        const auto server = origin("127.0.0.2",
                                   [](const std::string&, int onConnection) {
                                       return onConnection == 0 ? TlsOrigin::Answer{Ok} : TlsOrigin::Answer{"", true};
                                   });
        OriginPool pool(OriginPool::Limits{});
        const std::string url = scheme() + "127.0.0.2:" + std::to_string(server->port()) + "/page";
        for (const auto& [method, retried] : {std::pair{"GET", true}, std::pair{"POST", false}})
        {
            SCOPED_TRACE(method);
            pool.clear();
            for (int i = 0; i < 2; ++i)
            {
                BrowserFetch::Request request;
                request.url = Url(url);
                request.head = HttpHead::parse(std::string(i == 0 ? "GET" : method) + " " + url +
                                                   " HTTP/1.1\r\nHost: 127.0.0.2\r\nContent-Length: 0\r\n\r\n",
                                               HttpHead::Kind::Request);
                request.pool = &pool;
                Browser browser;
                BrowserFetch fetch(browser, hosts, std::move(request), tls ? options() : OriginConnector::Options{});
                ASSERT_EQ(fetch.start(), OriginConnector::Start::Started);
                ASSERT_TRUE(EventLoop::current().runUntil([&] { return browser.outcome.has_value(); }, 5000));
                const bool answered = i == 0 || retried;
                EXPECT_EQ(*browser.outcome,
                          answered ? BrowserFetchOwner::Outcome::Whole : BrowserFetchOwner::Outcome::Failed);
                EXPECT_EQ(browser.reply.find("200 OK") != std::string::npos, answered) << browser.reply;
            }
        }
        // GET: a kept connection, then a new one for the dropped request; POST: not repeated.
        EXPECT_EQ(server->connections(), 3);
        EXPECT_EQ(server->requests(), 5);
    }
}

// Notes what a look-ahead fetch hands back and how it ended.
class AheadOwner : public LookAheadFetchOwner
{
public:
    void onFetchEvent(LookAheadFetch&, int) override {}
    void onBytes(LookAheadFetch&, int64_t) override {}
    int offerOrCheck(LookAheadFetch*, const std::string&) override { return 1; }
    int fetchBudget() override { return 0; }
    void storeResult(LookAheadFetch&, const std::string& address, const ByteBuffer&, bool) override
    {
        stored.push_back(address);
    }
    void onFetchDone(LookAheadFetch& fetch, std::string, int, int, int, int, std::string) override
    {
        done = true;
        cut = fetch.cutShort();
    }

    std::vector<std::string> stored;
    bool done = false;
    bool cut = false;
};

TEST_F(OriginPoolTest, ALookAheadFetchCancelledByTheBrowserFinishesQuietlyOnlyWhenItsReplyIsSmallAndFramed)
{
    const std::string big =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(LookAheadFetch::QuietBodyBytes + 2) + "\r\n\r\n";
    struct Case
    {
        const char* name;
        bool headFirst;           // the head has come when the browser cancels (else it comes after)
        TlsOrigin::Answer answer; // the head and the body's first bytes, the rest later
        bool quiet;               // it goes on
        bool stored;              // its page is kept, and its connection
    };
    const Case cases[] = {
        {"no head yet, then a small one",
         false,
         {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nok", false, "ok"},
         true,
         true},
        {"a small body still coming",
         true,
         {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nok", false, "ok"},
         true,
         true},
        {"a big body still coming", true, {big + "x", false, "x"}, false, false},
        {"an HTTP/1.0 head without keep-alive",
         true,
         {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nok", false, "ok"},
         false,
         false},
        {"no head yet, then a big one", false, {big + "x", false, "x"}, true, false},
        {"no head yet, then one framed by the close", false, {"HTTP/1.1 200 OK\r\n\r\nok", false, "ok"}, true, false},
        {"no head yet, then the origin's last",
         false,
         {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\nok", false, "ok"},
         true,
         false},
        {"no head ever: the connection ends", false, {"", true, ""}, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool headFirst = c.headFirst;
        const TlsOrigin::Answer answer = c.answer;
        TlsOrigin origin(originContext, "127.0.0.2",
                         [headFirst, answer](const std::string&, int)
                         {
                             if (!headFirst)
                             {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(200));
                             }
                             return answer;
                         });
        OriginPool pool(OriginPool::Limits{});
        AheadOwner owner;
        LookAheadFetch::Options fetchOptions;
        fetchOptions.owner = &owner;
        fetchOptions.hostTable = &hosts;
        fetchOptions.pool = &pool;
        fetchOptions.connection = options();
        const std::string url = "https://127.0.0.2:" + std::to_string(origin.port()) + "/page.htm";
        auto fetch = std::make_unique<LookAheadFetch>(url, std::move(fetchOptions));
        ASSERT_TRUE(fetch->hasRequests());
        const HttpReplyReader& reader = fetch->requests().front()->reader;
        ASSERT_TRUE(EventLoop::current().runUntil(
            [&] { return origin.requests() == 1 && (!headFirst || reader.headPassed()); }, 5000));
        ASSERT_FALSE(owner.done);

        EXPECT_EQ(fetch->finishQuietly(), c.quiet);
        if (!c.quiet)
        {
            continue;
        }
        ASSERT_TRUE(EventLoop::current().runUntil([&] { return owner.done; }, 5000));
        EXPECT_EQ(owner.cut, !c.stored);
        EXPECT_EQ(owner.stored, c.stored ? std::vector<std::string>{url} : std::vector<std::string>{});
        EXPECT_EQ(pool.idleCount(), c.stored ? 1u : 0u);
    }
}

} // namespace
} // namespace tarvello
