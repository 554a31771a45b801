#include "front/BrowserFetch.h"

#include "cache/CacheWriter.h"
#include "front/RequestRules.h"
#include "origin/HostTable.h"
#include "origin/OriginPool.h"
#include "origin/TlsOrigin.h"
#include "platform/EventLoop.h"
#include "platform/SplicePipe.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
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
        std::string validators = {};
    };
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
        ASSERT_TRUE(frame.headComplete) << c.name;
        BrowserFetch::Request request;
        request.url = RequestRules::classify(frame.head).url;
        request.head = frame.head;
        request.bodyLength = frame.contentLength;
        request.validators = c.validators;
        EXPECT_EQ(BrowserFetch::composeHead(request, false), c.origin) << c.name;
        EXPECT_EQ(BrowserFetch::composeHead(request, true), c.upstream) << c.name;
    }
    // To an origin whose connection is kept for the next request.
    BrowserFetch::Request reused;
    reused.url = Url("https://a.test/x");
    reused.head = RequestRules::frame("GET https://a.test/x HTTP/1.1\r\nConnection: close\r\nAccept: */*\r\n\r\n").head;
    EXPECT_EQ(BrowserFetch::composeHead(reused, false, true),
              "GET /x HTTP/1.1\r\nHost: a.test\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n");
}

// Takes the reply as the browser's connection does: the body through a pipe once the fetch allows
// it, drained at once into a socket pair whose far end is read here.
class SplicingBrowser : public BrowserFetchOwner
{
public:
    SplicingBrowser() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair_), 0); }
    SplicingBrowser(const SplicingBrowser&) = delete;
    SplicingBrowser& operator=(const SplicingBrowser&) = delete;
    ~SplicingBrowser() override
    {
        ::close(pair_[0]);
        ::close(pair_[1]);
    }

    std::string reply; // what came through onFetchReply, then what came through the pipe
    int64_t spliced = 0;
    bool splicing = false;
    std::optional<Outcome> outcome;

    void onFetchConnected(BrowserFetch&) override {}
    void onFetchReceived(BrowserFetch&, int64_t) override {}
    void onFetchReply(BrowserFetch& fetch, std::string_view bytes) override
    {
        reply.append(bytes);
        if (!splicing && fetch.maySplice())
        {
            splicing = fetch.spliceRest(pipe_);
        }
    }
    void onFetchSpliced(BrowserFetch&, int64_t count) override
    {
        spliced += count;
        while (pipe_.held() > 0)
        {
            (void)pipe_.drain(pair_[0]);
            char buffer[65536];
            for (ssize_t got = 0; (got = ::recv(pair_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            {
                reply.append(buffer, static_cast<size_t>(got));
            }
        }
    }
    void onFetchDrained(BrowserFetch&) override {}
    std::unique_ptr<CacheWriter> newCacheCopy(BrowserFetch&) override { return nullptr; }
    void onFetchEnded(BrowserFetch&, Outcome ended) override { outcome = ended; }
    bool mayAttemptAgain(BrowserFetch&) override { return true; }
    void onFetchRetry(BrowserFetch&) override {}

private:
    platform::SplicePipe pipe_;
    int pair_[2] = {-1, -1};
};

TEST(BrowserFetchPool, ASplicedBodyGivesItsPlainConnectionBackOnlyWhenFramedByItsLength)
{
    const std::string body(BrowserFetch::MinSpliced + 40000, 'b');
    struct Case
    {
        const char* name;
        std::string head;
        bool reused;
    };
    const Case cases[] = {
        {"by length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", true},
        {"by the close", "HTTP/1.1 200 OK\r\n\r\n", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string sent = c.head + body;
        test::TlsOrigin origin("127.0.0.2",
                               [&](const std::string&, int) {
                                   return test::TlsOrigin::Answer{sent, !c.reused};
                               });
        HostTable hosts;
        OriginPool pool(OriginPool::Limits{});
        const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/big.bin";
        for (int i = 0; i < 2; ++i)
        {
            BrowserFetch::Request request;
            request.url = Url(url);
            request.head = RequestRules::frame("GET " + url + " HTTP/1.1\r\n\r\n").head;
            request.pool = &pool;
            SplicingBrowser browser;
            BrowserFetch fetch(browser, hosts, std::move(request), OriginConnector::Options{});
            ASSERT_EQ(fetch.start(), OriginConnector::Start::Started);
            ASSERT_TRUE(platform::EventLoop::current().runUntil([&] { return browser.outcome.has_value(); }, 5000));
            EXPECT_EQ(*browser.outcome, BrowserFetchOwner::Outcome::Whole);
            EXPECT_TRUE(browser.splicing);
            EXPECT_GE(browser.spliced, BrowserFetch::MinSpliced);
            ASSERT_GE(browser.reply.size(), body.size());
            EXPECT_TRUE(browser.reply.substr(browser.reply.size() - body.size()) == body);
            EXPECT_EQ(pool.idleCount(), c.reused ? 1u : 0u);
        }
        // The second request went on the first one's connection when it was kept.
        EXPECT_EQ(origin.connections(), c.reused ? 1 : 2);
    }
}

} // namespace
} // namespace tarvello
