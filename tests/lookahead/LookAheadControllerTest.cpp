/*
 * Drives the look-ahead controller from the links and images a page reports to what lands in the
 * cache, with loopback servers as origins and a host kept in memory. Links that pass the address
 * rules enter the prefetcher's queue; a call of startLookAhead starts at most one fetch from it,
 * which needs the event loop of the test's thread to finish. A finished fetch logs a line, and the
 * parts of its page or its redirect target may join the queue. Queue, settings and log carry over
 * from step to step within a test, so the order of calls matters.
 */
#include "lookahead/LookAheadController.h"
#include "LookAheadSupport.h"
#include "foundation/SettingsStore.h"
#include "lookahead/LookAheadHost.h"
#include "origin/HostTable.h"
#include "origin/OriginPool.h"
#include "origin/TlsOrigin.h"
#include "platform/EventLoop.h"
#include "prefetch/AdFilter.h"
#include "prefetch/ExtensionRules.h"
#include "prefetch/LinkLearning.h"
#include "prefetch/LookAheadBudget.h"
#include "prefetch/LookAheadSafety.h"
#include "prefetch/Prefetcher.h"
#include "support/LoopbackPeers.h"
#include "tls/Authority.h"
#include "tls/InterceptContext.h"
#include "tls/TlsClientContext.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarvello
{
namespace
{

using platform::EventLoop;
using test::MemoryStore;
using test::ScriptedOrigin;
using test::TempDir;
using test::TrickleOrigin;

// Plays the program around the controller and records what it is told. The tests steer the
// controller through the public fields: busy and maximum set the room for new fetches, cached and
// donts decide how a link is received, and store holds the settings.
class FakeHost : public LookAheadHost
{
public:
    void logLine(const std::string& text) override { lines.push_back(text); }
    void reportActivity() override { ++activity; }
    void addNetworkBytes(int64_t count) override { bytes += count; }
    int busyOutgoing() const override { return busy; }
    int maxOutgoing() const override { return maximum; }
    SettingsStore& settings() override { return store; }
    std::string userAgent() const override { return "Agent/3"; }
    bool cacheHolds(const Url& url) override { return cached.count(url.text()) != 0; }
    // Copies the page by its length, so that zero bytes in it survive and the test can read it
    // after the fetch is gone.
    void storeAhead(const Url& url, const ByteBuffer& page, bool secondary) override
    {
        cached[url.text()] = std::string(page.data(), static_cast<size_t>(page.length()));
        secondaries[url.text()] = secondary;
    }
    bool dontListHolds(const std::string& address) override { return donts.count(address) != 0; }
    void addToDontList(const std::string& address) override { donts.insert(address); }

    std::vector<std::string> lines;
    int activity = 0;
    int64_t bytes = 0;
    int busy = 0;
    int maximum = 6;
    SettingsStore store;
    std::map<std::string, std::string> cached;
    // True for a part of a page, false for a page in its own right. Reading an address that was
    // not stored with operator[] adds it as false, so check cached as well.
    std::map<std::string, bool> secondaries;
    std::set<std::string> donts;
};

// Members are built in the order they are declared and destroyed in reverse. The controller
// receives the addresses of the objects declared above it, so it has to stay below them: they
// exist before it and outlive it.
class LookAheadControllerTest : public ::testing::Test
{
protected:
    // The comma expression writes the search setting into the host's store before ExtensionRules
    // is constructed on that store. This works because host is declared ahead of extensions.
    LookAheadControllerTest()
        : extensions((host.store.setBool("GOHREFCGI", "search", true), host.store)), ads(host.store),
          prefetcher(dir.file("AHEADSET.INI")), partial(dir),
          controller({&host, &prefetcher, &hosts, &extensions, &ads, &partial, &safety})
    {
        host.store.setBool("BASE", "_NOADAHEAD", true);
        host.store.setBool("BASE", "_USEDONTS", true);
        host.store.setInt("BASE", "_TIMEOUT", 5);
        prefetcher.setOwner(&controller);
        prefetcher.setExtensionRules(&extensions);
    }

    // The addresses in the order the queue holds them, which is not the order of priority: a part
    // of a page can stand behind a link and still have the higher priority.
    std::vector<std::string> queue() const
    {
        std::vector<std::string> out;
        for (const PrefetchEntry& entry : prefetcher.queue())
        {
            out.push_back(entry.url.text());
        }
        return out;
    }
    // Runs the loop until no fetch is active and returns false if that takes longer than
    // timeoutMs. With nothing started the condition holds from the beginning, so check activeCount
    // first where a start is expected.
    bool runUntilIdle(int timeoutMs = 5000)
    {
        return EventLoop::current().runUntil([this] { return controller.activeCount() == 0; }, timeoutMs);
    }

    TempDir dir;
    FakeHost host;
    ExtensionRules extensions;
    AdFilter ads;
    HostTable hosts;
    Prefetcher prefetcher;
    MemoryStore partial;
    LookAheadSafety safety;
    LookAheadController controller;
    const PageContext fresh;
};

using Lines = std::vector<std::string>;

TEST_F(LookAheadControllerTest, APageLargerThanTheBudgetLeftIsCutAtItsHeadAndPutOff)
{
    ScriptedOrigin origin(
        [](const std::string& request)
        {
            const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: ";
            if (request.rfind("GET /big.htm", 0) == 0)
            {
                // Announces 2000000 bytes but delivers 4000, which is enough: the decision to cut
                // has to come from the announced length, not from the bytes received.
                return head + "2000000\r\n\r\n" + std::string(4000, 'x');
            }
            return head + "5\r\n\r\nsmall";
        });
    LinkLearning learning;
    LookAheadBudget budget(learning);
    // The first seven parts are given by position, in the order of the fixture's own controller.
    // Learning and budget are set by name because they do not follow directly after those seven.
    LookAheadController::Parts parts{&host, &prefetcher, &hosts, &extensions, &ads, &partial, &safety};
    parts.learning = &learning;
    parts.budget = &budget;
    LookAheadController bounded(parts);
    prefetcher.setOwner(&bounded);
    const std::string base = "http://127.0.0.2:" + std::to_string(origin.port());
    bounded.onPageLink(Url(base + "/index.htm"), "big.htm", fresh);
    bounded.onPageLink(Url(base + "/index.htm"), "small.htm", fresh);
    const auto idle = [&bounded] { return bounded.activeCount() == 0; };

    bounded.startLookAhead();
    ASSERT_EQ(bounded.activeCount(), 1);
    ASSERT_TRUE(EventLoop::current().runUntil(idle, 5000));
    // What is still to come of the body, against what was left once its first bytes came.
    EXPECT_EQ(host.lines.back().rfind("Sneak put off: <" + base + "/big.htm>, 19", 0), 0u);
    // Both amounts are matched by their leading digits because the size of the first read can
    // vary. With 1 to 4000 body bytes read, 1999999 to 1996000 are still to come, and each of
    // these begins with 19.
    EXPECT_NE(host.lines.back().find(" bytes, 104"), std::string::npos);
    EXPECT_EQ(host.cached.count(base + "/big.htm"), 0u);
    EXPECT_EQ(partial.replies.count(base + "/big.htm"), 0u); // cut before any of its body was kept
    EXPECT_EQ(queue(), (Lines{base + "/big.htm", base + "/small.htm"}));
    // The cut spent this page read's budget.
    bounded.startLookAhead();
    EXPECT_EQ(bounded.activeCount(), 0);

    // The next page read: the page too big for any budget of the site waits, the next one goes.
    learning.notePageRead(Url(base + "/other.htm"));
    // Noting another page read of the site opens a new budget. The big page is still first in the
    // queue, but its size is known by now, so the start passes over it and takes the small one.
    bounded.startLookAhead();
    ASSERT_EQ(bounded.activeCount(), 1);
    EXPECT_EQ(bounded.fetches().front()->url().text(), base + "/small.htm");
    ASSERT_TRUE(EventLoop::current().runUntil(idle, 5000));
    EXPECT_EQ(host.cached.count(base + "/small.htm"), 1u);
    EXPECT_EQ(queue(), Lines{base + "/big.htm"});
    // One request for each page: the big one was not asked for again after it was cut.
    EXPECT_EQ(origin.requests().size(), 2u);
}

TEST_F(LookAheadControllerTest, PageFetchedAheadIsStoredAndItsImagesQueued)
{
    ScriptedOrigin origin(
        [](const std::string& request)
        {
            if (request.rfind("GET /next.htm", 0) == 0)
            {
                // Two inline resources and one ordinary link. The picture may be queued, the sound
                // file is ignored, and the link to far.htm is not followed, so looking ahead does
                // not spread from page to page.
                return std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                   "<img src=pic.gif><img src=clip.wav><a href=far.htm>");
            }
            return std::string("HTTP/1.0 404 Not found\r\n\r\n");
        });
    const std::string base = "http://127.0.0.2:" + std::to_string(origin.port());
    const Url page(base + "/index.htm");
    controller.onPageLink(page, "next.htm", fresh);
    ASSERT_EQ(queue(), Lines{base + "/next.htm"});

    controller.startLookAhead();
    EXPECT_EQ(controller.activeCount(), 1);
    ASSERT_TRUE(runUntilIdle());
    // The last count covers what the controller accepted, including what it has just queued: here
    // it is pic.gif, while clip.wav is the ignored one.
    EXPECT_EQ(host.lines.back(), "Sneak: <" + base + "/next.htm>, HTTP 200, 2 inlines, 1 ignored, 1 got already");
    EXPECT_EQ(host.cached.count(base + "/next.htm"), 1u);
    EXPECT_FALSE(host.secondaries[base + "/next.htm"]);
    EXPECT_EQ(host.donts, std::set<std::string>{base + "/next.htm"});
    EXPECT_EQ(queue(), Lines{base + "/pic.gif"}); // the page left the queue, its image came in
    EXPECT_NE(origin.requests()[0].find("\r\nUser-Agent: Agent/3\r\n"), std::string::npos);
    EXPECT_GT(host.bytes, 0);

    // A link to a page now cached is not queued again; on the don'ts list it starts low.
    controller.onPageLink(page, "next.htm", fresh);
    EXPECT_EQ(prefetcher.queueLength(), 1);
    // Emptying the cache leaves the don'ts list as the one remaining trace of the earlier fetch,
    // so the low priority checked below can be put down to that list.
    host.cached.clear();
    controller.onPageLink(page, "next.htm", fresh);
    EXPECT_EQ(prefetcher.queue().back().priority, 50);
}

TEST_F(LookAheadControllerTest, PartsOfAPageFetchedAheadComeFirstAndAreKeptAsItsParts)
{
    ScriptedOrigin origin(
        [](const std::string& request)
        {
            if (request.rfind("GET /next.htm", 0) == 0)
            {
                return std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                   "<link rel='stylesheet' href='s.css?v=3'><script src=app.js></script>"
                                   "<script src=\"http://cdn.example.org/lib.js?v=1\"></script>"
                                   "<img src=\"/delete.png?id=3\"><link rel=next href=far.htm>");
            }
            if (request.rfind("GET /s.css?v=3 ", 0) == 0)
            {
                return std::string("HTTP/1.0 200 OK\r\nContent-Type: text/css\r\n\r\nh1 { color: red }");
            }
            return std::string("HTTP/1.0 404 Not found\r\n\r\n");
        });
    const std::string base = "http://127.0.0.2:" + std::to_string(origin.port());
    const Url page(base + "/index.htm");
    controller.onPageLink(page, "next.htm", fresh);
    controller.onPageLink(page, "other.htm", fresh);
    controller.startLookAhead();
    ASSERT_TRUE(runUntilIdle());
    // A versioned part on the page's own host is fetched like the page; a query on another host
    // follows the query rules, and an address naming an action stays out whatever it is.
    EXPECT_EQ(host.lines.back(), "Sneak: <" + base + "/next.htm>, HTTP 200, 4 inlines, 1 ignored, 3 got already");
    // Of the four parts counted, two are queued, although the log line says three were got
    // already. That count therefore must not be read as the number of new queue entries.
    EXPECT_EQ(queue(), (Lines{base + "/other.htm", base + "/s.css?v=3", base + "/app.js"}));
    EXPECT_GT(prefetcher.findEntry(base + "/s.css?v=3")->priority, prefetcher.findEntry(base + "/other.htm")->priority);

    // One call takes one entry, the best. It is the style sheet, although other.htm has waited
    // longer; app.js stays queued for a later call.
    controller.startLookAhead();
    ASSERT_TRUE(runUntilIdle());
    ASSERT_EQ(host.cached.count(base + "/s.css?v=3"), 1u);
    EXPECT_TRUE(host.secondaries[base + "/s.css?v=3"]);               // listed with its page, not as a page
    EXPECT_EQ(host.donts, std::set<std::string>{base + "/next.htm"}); // only pages go on the don'ts list
    EXPECT_EQ(queue(), (Lines{base + "/other.htm", base + "/app.js"}));
}

TEST_F(LookAheadControllerTest, StartsOnlyWhenAllowedAndOnePerCall)
{
    // The test does not run the event loop, so a started fetch stays active until it is cancelled
    // and the counts below are exact.
    ScriptedOrigin origin([](const std::string&) { return std::string("HTTP/1.0 200 OK\r\n\r\nx"); });
    const std::string base = "http://127.0.0.2:" + std::to_string(origin.port());
    for (const char* link : {"/1.htm", "/2.htm", "/3.htm"})
    {
        controller.onPageLink(Url(base + "/"), link, fresh);
    }
    // The browser's long replies hold origin sockets that count against the limit.
    host.maximum = 2;
    host.busy = 2;
    controller.startLookAhead();
    EXPECT_EQ(controller.activeCount(), 0);
    // One busy socket of the browser and a limit of 2 leave room for one fetch, so the second call
    // starts nothing: 1 + 1 = 2. Later, with busy at 0, the same limit admits two fetches.
    host.busy = 1;
    controller.startLookAhead();
    controller.startLookAhead();
    EXPECT_EQ(controller.activeCount(), 1);
    controller.cancelAllLookAhead();
    host.busy = 0;
    controller.startLookAhead();
    EXPECT_EQ(controller.activeCount(), 1);
    controller.startLookAhead();
    controller.startLookAhead();
    EXPECT_EQ(controller.activeCount(), 2);

    // A browser connection cancels them; their entries can be taken again.
    controller.cancelAllLookAhead();
    EXPECT_EQ(controller.activeCount(), 0);
    std::string best;
    // takeBest marks the entry it returns as taken, hence the unmarkAll after it. That the first
    // link comes back shows that cancelling released its entry instead of leaving it marked or
    // removing it.
    ASSERT_EQ(prefetcher.takeBest(best), 1);
    EXPECT_EQ(best, base + "/1.htm");
    prefetcher.unmarkAll();

    // Unlike cancelAllLookAhead, which keeps the entries for a later start, this empties the queue
    // too.
    controller.stopLookAhead();
    EXPECT_EQ(prefetcher.queueLength(), 0);
    controller.startLookAhead(); // nothing queued: nothing starts
    EXPECT_EQ(controller.activeCount(), 0);
}

// Listens on address and never answers: connections to it stay in their TLS handshake.
struct SilentListener
{
    // Has to be declared before fd: members are initialised in this order, so the 0 is set first
    // and listenOn then writes the real port. The other way round, the 0 would overwrite it.
    int port = 0;
    int fd;
    explicit SilentListener(const char* address) : fd(test::listenOn(address, port, 8)) {}
    // The destructor closes fd, so a copy would close the same descriptor twice.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() { ::close(fd); }
};

TEST_F(LookAheadControllerTest, HttpsPagesOfAnOriginTheLookAheadUsesEnoughConnectionsOfWaitForThem)
{
    SilentListener first("127.0.0.2");
    SilentListener second("127.0.0.3");
    ASSERT_TRUE(first.port != 0 && second.port != 0);
    host.store.setBool("BASE", "_HTTPSCACHE", true);
    // The overall limit must leave room for the site's share and one fetch more. Otherwise it
    // would end the starts first and the limit for one host would not be tested.
    host.maximum = 8;
    OriginPool pool(OriginPool::Limits{});
    LookAheadController::Parts parts{&host, &prefetcher, &hosts, &extensions, &ads, &partial, &safety, &pool};
    LookAheadController waiting(parts);
    prefetcher.setOwner(&waiting);
    const std::string site = "https://127.0.0.2:" + std::to_string(first.port);
    const std::string other = "https://127.0.0.3:" + std::to_string(second.port);
    std::set<std::string> ofSite;
    // Runs up to and including LookAheadPerHost, which makes one page more than the site may fetch
    // at a time.
    for (size_t i = 0; i <= OriginPool::LookAheadPerHost; ++i)
    {
        ofSite.insert(site + "/" + std::to_string(i) + ".htm");
    }
    for (const std::string& link : ofSite)
    {
        waiting.onPageLink(Url(site + "/"), link, fresh);
    }
    waiting.onPageLink(Url(site + "/"), other + "/x.htm", fresh);
    // A call starts at most one fetch, so it takes as many calls as there are places to show that
    // the waiting page stays out even though places are free.
    for (int i = 0; i < host.maximum; ++i)
    {
        waiting.startLookAhead();
    }
    // The site's pages run side by side up to the look-ahead's share of its connections, the
    // last one waits; the other site's does not.
    std::set<std::string> started;
    for (const auto& fetch : waiting.fetches())
    {
        started.insert(fetch->url().text());
    }
    // This page was queued last, behind the one that has to wait. An entry held back for its host
    // must not block the entries after it.
    EXPECT_EQ(started.count(other + "/x.htm"), 1u);
    EXPECT_EQ(std::count_if(started.begin(), started.end(),
                            [&ofSite](const std::string& url) { return ofSite.count(url) != 0; }),
              static_cast<std::ptrdiff_t>(OriginPool::LookAheadPerHost));
    waiting.stopLookAhead();
    // The local controller ends with this test while the prefetcher lives on in the fixture, so
    // the prefetcher gets back the owner it had before.
    prefetcher.setOwner(&controller);
}

TEST_F(LookAheadControllerTest, FetchesTheBrowserCancelsOnReusedConnectionsFinishQuietly)
{
    const std::unique_ptr<tls::Authority> authority = tls::Authority::makeInMemory("origin@test");
    tls::InterceptContext originContext(*authority);
    const std::string trustPath = dir.file("trust.pem");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the client context below reads it. A named stream would still be open then.
    std::ofstream(trustPath) << authority->certificatePem();
    tls::TlsClientContext trust(trustPath);
    // Each head comes 300 ms after its request: the browser's activity meets the fetches waiting.
    test::TlsOrigin origin(originContext, "127.0.0.2",
                           [](const std::string&, int)
                           {
                               std::this_thread::sleep_for(std::chrono::milliseconds(300));
                               return test::TlsOrigin::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
                           });
    host.store.setBool("BASE", "_HTTPSCACHE", true);
    OriginPool pool(OriginPool::Limits{});
    LookAheadController::Parts parts{&host, &prefetcher, &hosts, &extensions, &ads, &partial, &safety, &pool, &trust};
    LookAheadController quiet(parts);
    prefetcher.setOwner(&quiet);
    const std::string site = "https://127.0.0.2:" + std::to_string(origin.port());
    // Queues and starts the paths, waits until the origin has every request, then cancels. The
    // wait matters: the fetches are to be cancelled while they await a reply to a request already
    // sent. An ASSERT in here leaves the lambda only, not the test.
    const auto startAndCancel = [&](const std::vector<std::string>& paths)
    {
        for (const std::string& path : paths)
        {
            quiet.onPageLink(Url(site + "/"), site + path, fresh);
            quiet.startLookAhead();
        }
        // The origin counts over the whole test, so the target is the earlier total plus the new
        // paths: 0 + 2 = 2 on the first call, 2 + 1 = 3 on the second.
        const int asked = origin.requests() + static_cast<int>(paths.size());
        ASSERT_TRUE(EventLoop::current().runUntil([&] { return origin.requests() == asked; }, 5000));
        // The fetches stop counting as active, yet they are not ended: they move to quietFetches
        // and go on reading their replies.
        quiet.cancelAllLookAhead(); // the browser at work
        EXPECT_EQ(quiet.activeCount(), 0);
        EXPECT_EQ(quiet.quietFetches().size(), paths.size());
    };
    startAndCancel({"/1.htm", "/2.htm"});
    quiet.startLookAhead(); // their addresses are not fetched a second time meanwhile
    EXPECT_EQ(quiet.activeCount(), 0);

    // The browser asking for one takes its connection over; the other finishes, is stored and
    // leaves its connection kept.
    std::optional<LookAheadFetch::TakeOver> taken = quiet.takeOver(site + "/2.htm");
    ASSERT_TRUE(taken && taken->connector != nullptr);
    // Dropping the result gives up the connection of /2.htm. The single idle connection counted in
    // the pool further down is therefore the one /1.htm left behind.
    taken.reset();
    EXPECT_EQ(quiet.quietFetches().size(), 1u);
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return quiet.quietFetches().empty(); }, 5000));
    EXPECT_EQ(host.cached.count(site + "/1.htm"), 1u);
    // A fetch that finishes quietly clears up like an active one: its page is stored and its entry
    // leaves the queue.
    EXPECT_EQ(prefetcher.findEntry(site + "/1.htm"), nullptr);
    EXPECT_EQ(pool.idleCount(), 1u);

    // The menu's stop ends them too.
    startAndCancel({"/3.htm"});
    quiet.stopLookAhead();
    EXPECT_TRUE(quiet.quietFetches().empty());
    prefetcher.setOwner(&controller);
}

TEST_F(LookAheadControllerTest, RedirectTargetIsQueued)
{
    // The location has no host, so it has to be resolved against the address fetched, /old.htm on
    // this origin, before it can be queued.
    ScriptedOrigin origin([](const std::string&)
                          { return std::string("HTTP/1.0 302 Found\r\nLocation: /moved/here.htm\r\n\r\n"); });
    const std::string base = "http://127.0.0.2:" + std::to_string(origin.port());
    controller.onPageLink(Url(base + "/a.htm"), "old.htm", fresh);
    controller.startLookAhead();
    ASSERT_TRUE(runUntilIdle());
    EXPECT_EQ(host.lines.back(), "Sneak: <" + base + "/old.htm>, HTTP 302, 0 inlines, 0 ignored, 0 got already");
    EXPECT_EQ(queue(), Lines{base + "/moved/here.htm"});
    EXPECT_EQ(prefetcher.queue().front().priority, 106); // against the current page
    // A 302 is a temporary redirect and its reply is not stored; the target is queued to be
    // fetched in its own right.
    EXPECT_TRUE(host.cached.empty());
}

TEST_F(LookAheadControllerTest, TakeOverCancelsTheOtherFetches)
{
    TrickleOrigin slow({"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nfirst"}, 10);
    TrickleOrigin other({"HTTP/1.0 200 OK\r\n\r\n"}, 10);
    const std::string wanted = "http://127.0.0.2:" + std::to_string(slow.port()) + "/w.htm";
    const std::string unwanted = "http://127.0.0.2:" + std::to_string(other.port()) + "/u.htm";
    controller.onPageLink(Url("http://127.0.0.2/"), wanted, fresh);
    controller.onPageLink(Url("http://127.0.0.2/"), unwanted, fresh);
    controller.startLookAhead();
    controller.startLookAhead();
    ASSERT_EQ(controller.activeCount(), 2);
    // The second origin sends 19 bytes in all, so 46 cannot be reached without the first one's
    // reply, which is 44 bytes of head and 5 of body.
    ASSERT_TRUE(EventLoop::current().runUntil([this] { return host.bytes >= 46; }, 5000));
    test::NullSink sink;
    auto taken = controller.takeOver(wanted);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->received.substr(taken->received.size() - 5), "first");
    // Taking over one fetch ends the others too. The one handed out is forgotten as well, so
    // asking for the same address again finds nothing.
    EXPECT_EQ(controller.activeCount(), 0);
    EXPECT_FALSE(controller.takeOver(wanted).has_value());
}

TEST_F(LookAheadControllerTest, AdvertisementImageRemovesItsLink)
{
    const Url page("http://www.news.example/index.htm");
    controller.onPageLink(page, "story.htm", fresh);
    controller.onPageLink(page, "/click?ad=7", fresh); // a query to a host not allowed: never queued
    controller.onPageLink(page, "http://ads.example/go.htm", fresh);
    // A picture from a foreign host counts as an advertisement, and the link reported just before
    // it is taken for its anchor and leaves the queue. The order of these calls is what ties the
    // two together.
    controller.onPageInline(page, "http://ads.example/banner.gif", InlineKind::Picture);
    EXPECT_EQ(host.lines,
              (Lines{"...Advertisement <http://ads.example/banner.gif> in http://www.news.example/index.htm",
                     "*** Ignoring advertised link http://ads.example/go.htm"}));
    EXPECT_EQ(queue(), Lines{"http://www.news.example/story.htm"});
    // The repeated picture must not cost another link: story.htm, now the last one queued, is
    // still there in the check below.
    controller.onPageInline(page, "http://ads.example/banner.gif", InlineKind::Picture);
    EXPECT_EQ(controller.adImages(), Lines{"http://ads.example/banner.gif"}); // no duplicates

    // A relative anchor is removed as resolved on its page.
    controller.onPageLink(page, "promo.htm", fresh);
    controller.onPageInline(page, "http://other.example/b.gif", InlineKind::Picture);
    EXPECT_EQ(queue(), Lines{"http://www.news.example/story.htm"});

    // With the setting off, the picture is still logged and remembered as an advertisement, but
    // its link stays: story.htm and kept.htm make the two entries.
    host.store.setBool("BASE", "_NOADAHEAD", false);
    host.lines.clear();
    controller.onPageLink(page, "kept.htm", fresh);
    controller.onPageInline(page, "http://third.example/c.gif", InlineKind::Picture);
    EXPECT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(prefetcher.queueLength(), 2);
    controller.onPageInline(page, "http://img.news.example/own.gif", InlineKind::Picture); // the page's own domain
    EXPECT_EQ(host.lines.size(), 1u);

    // Scheme and host are compared without regard to case. The address is removed as it is found,
    // so the same question is answered with false the second time.
    EXPECT_TRUE(controller.takeAdImage("HTTP://ADS.EXAMPLE/banner.gif"));
    EXPECT_FALSE(controller.takeAdImage("http://ads.example/banner.gif"));
    // The latest picture stands at the front: c.gif was reported after b.gif.
    EXPECT_EQ(controller.adImages().front(), "http://third.example/c.gif");
}

TEST_F(LookAheadControllerTest, QueryAddressesAndUnsafeLinks)
{
    const Url page("http://www.example.com/p.htm");
    struct Case
    {
        const char* link;
        bool queued;
    };
    const Case cases[] = {
        {"http://search.example.net/find?q=x", true}, // a listed search host
        {"http://www.example.com/list?page=2", false},
        {"http://127.0.0.1/config", false},
        {"http://localhost:1998/", false},
        {"http://tarvello/menu", false},
        {"http://10.0.0.1/router.htm", false},
        {"http://2130706433/x.htm", false},
        {"/account/logout", false},
        {"/account/profile.htm", true},
    };
    for (const Case& c : cases)
    {
        // Starting from an empty queue makes its length the verdict on this one link.
        prefetcher.clearQueue();
        controller.onPageLink(page, c.link, fresh);
        EXPECT_EQ(prefetcher.queueLength(), c.queued ? 1 : 0) << c.link;
    }
    // An intranet page may look ahead within its intranet, never at the control hosts.
    prefetcher.clearQueue();
    controller.onPageLink(Url("http://10.0.0.5/"), "http://10.0.0.1/router.htm", fresh);
    controller.onPageLink(Url("http://10.0.0.5/"), "http://127.0.0.1/config", fresh);
    EXPECT_EQ(queue(), Lines{"http://10.0.0.1/router.htm"});
}

TEST_F(LookAheadControllerTest, HttpsLinksOnlyWhenTheBrowsersHttpsReachesTheCache)
{
    struct Case
    {
        bool httpsCache;
        const char* page;
        const char* link;
        const char* queued; // "" for none
    };
    // The rows vary one thing at a time: the setting, the scheme of page and link, and the host. A
    // link that begins with two slashes takes the scheme of its page, so it counts as https here.
    const Case cases[] = {
        {false, "https://s.example/a/p.htm", "q.htm", ""}, // tunnelled: the browser never asks the cache
        {false, "http://www.example.com/p.htm", "https://s.example/x.htm", ""},
        {false, "http://www.example.com/p.htm", "http://www.example.com/x.htm", "http://www.example.com/x.htm"},
        {true, "https://s.example/a/p.htm", "q.htm", "https://s.example/a/q.htm"},
        {true, "https://s.example/a/p.htm", "//cdn.example/y.htm", "https://cdn.example/y.htm"},
        {true, "http://www.example.com/p.htm", "https://s.example/x.htm", "https://s.example/x.htm"},
        {true, "https://s.example/a/p.htm", "https://bank.example/x.htm", ""}, // listed: left a tunnel
        {true, "https://s.example/a/p.htm", "https://www.bank.example/x.htm", ""},
        {true, "https://s.example/a/p.htm", "/logout", ""},
    };
    // One name covers the host itself and the hosts below it, as the two bank.example rows show.
    host.store.setString("BASE", "_NOINTERCEPT", "bank.example");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.page) + " + " + c.link);
        host.store.setBool("BASE", "_HTTPSCACHE", c.httpsCache);
        prefetcher.clearQueue();
        controller.onPageLink(Url(c.page), c.link, fresh);
        EXPECT_EQ(queue(), *c.queued == '\0' ? Lines{} : Lines{c.queued});
    }
}

TEST_F(LookAheadControllerTest, NameResolvingToALocalAddressIsRefusedOnConnect)
{
    ScriptedOrigin origin([](const std::string&) { return std::string("HTTP/1.0 200 OK\r\n\r\nsecret"); });
    // "intranet.test" is remembered at 127.0.0.2: the page's link names no address, the
    // connection reaches a loopback one.
    const std::string none;
    hosts.remember("intranet.test", "127.0.0.2", &none);
    const std::string url = "http://intranet.test:" + std::to_string(origin.port()) + "/x.htm";
    controller.onPageLink(Url("http://www.example.com/"), url, fresh);
    // The link has to get into the queue first, because its name gives nothing away. That proves
    // the refusal below comes from the check of the connected address.
    ASSERT_EQ(prefetcher.queueLength(), 1);
    controller.startLookAhead();
    ASSERT_TRUE(runUntilIdle());
    EXPECT_TRUE(host.cached.empty());
    // The status stays 0 because no reply was read. The fetch still ends with its log line like
    // any other, so a refused connection does not hold a place.
    EXPECT_EQ(host.lines.back(), "Sneak: <" + url + ">, HTTP 0, 0 inlines, 0 ignored, 0 got already");
}

} // namespace
} // namespace tarvello
