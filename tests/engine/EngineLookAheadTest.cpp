// The Engine's look-ahead with a real loop: pages delivered to the browser feed the queue, idle
// seconds fetch their links into the cache, and the browser always comes first.
#include "EngineSandbox.h"

#include "cache/RecordFile.h"
#include "pages/ControlPages.h"
#include "stores/AliasStore.h"
#include "stores/DocumentsFolder.h"

#include <chrono>
#include <thread>

namespace tarvello::test
{
namespace
{

using EngineLookAheadTest = EngineSandbox;

std::string htmlReply(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// A reply served from the cache without its "Age" line (none: it had none, and cannot be one).
std::string withoutAge(const std::string& reply)
{
    const size_t at = reply.find("\r\nAge: ");
    if (at == std::string::npos || at > reply.find("\r\n\r\n"))
    {
        return "(no Age)";
    }
    return reply.substr(0, at) + reply.substr(reply.find("\r\n", at + 2));
}

std::string pathOf(const std::string& request)
{
    const size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

int countPath(const ScriptedOrigin& origin, const std::string& path)
{
    int count = 0;
    for (const std::string& request : origin.requests())
    {
        count += pathOf(request) == path ? 1 : 0;
    }
    return count;
}

std::string requestFor(const ScriptedOrigin& origin, const std::string& path)
{
    for (const std::string& request : origin.requests())
    {
        if (pathOf(request) == path)
        {
            return request;
        }
    }
    return {};
}

bool logged(const RecordingHost& host, const std::string& prefix)
{
    return std::any_of(host.lines.begin(), host.lines.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

// Pages whose replies are given by path; a path listed in delays is answered that much later.
struct Site
{
    std::map<std::string, std::string> pages;
    std::map<std::string, int> delaysMs;

    std::string answer(const std::string& request) const
    {
        const std::string path = pathOf(request);
        const auto delay = delaysMs.find(path);
        if (delay != delaysMs.end())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay->second));
        }
        const auto page = pages.find(path);
        return page != pages.end() ? page->second : "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    }
};

TEST_F(EngineLookAheadTest, LinksOfADeliveredPageAreFetchedAheadAndTheNextClickComesFromTheCache)
{
    Site site;
    site.pages["/docs/a.html"] = htmlReply("<title>A</title><a href=\"b.html\">b</a> <a href=\"c.html\">c</a>");
    // b.html says nothing of its freshness: its first use within minutes of its fetch ahead is
    // served, a later request goes to the origin. c.html is fresh for an hour.
    site.pages["/docs/b.html"] = htmlReply("<title>B</title>page b");
    // c.html varies with the User-Agent (the look-ahead sends the browser's) and the codings.
    site.pages["/docs/c.html"] =
        "HTTP/1.0 200 OK\r\nCache-Control: max-age=3600\r\nVary: User-Agent, Accept-Encoding\r\n"
        "Content-Length: 6\r\n\r\npage c";
    ScriptedOrigin origin([&site](const std::string& request) { return site.answer(request); });
    start();
    const std::string base = "http://127.0.0.2:" + std::to_string(origin.port()) + "/docs/";
    EXPECT_EQ(fetch("GET " + base + "a.html HTTP/1.0\r\nUser-Agent: probe/1\r\n\r\n"), site.pages["/docs/a.html"]);

    ASSERT_TRUE(loop().runUntil(
        [&] { return logged(host, "Sneak: <" + base + "b.html>") && logged(host, "Sneak: <" + base + "c.html>"); },
        6000));
    EXPECT_EQ(host.count("Sneak: <" + base + "b.html>, HTTP 200, 0 inlines, 0 ignored, 0 got already"), 1);
    const std::string ahead = requestFor(origin, "/docs/b.html");
    EXPECT_NE(ahead.find("\r\nSec-Purpose: prefetch\r\n"), std::string::npos) << ahead;
    EXPECT_NE(ahead.find("\r\nUser-Agent: probe/1\r\n"), std::string::npos) << ahead;
    ASSERT_NE(engine->donts(), nullptr);
    EXPECT_EQ(engine->donts()->getValue(base + "b.html"), 0);

    const std::string fromCache = fetch("GET " + base + "b.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(withoutAge(fromCache), site.pages["/docs/b.html"]);
    EXPECT_EQ(countPath(origin, "/docs/b.html"), 1);
    EXPECT_TRUE(logged(host, "Serving " + base + "b.html from cache ("));
    EXPECT_EQ(engine->statistics().urlsFromCache, 1u);
    EXPECT_EQ(engine->statistics().fromCache, fromCache.size());
    // The browser asked for it: it leaves the don'ts list; the other page stays.
    EXPECT_EQ(engine->donts()->getValue(base + "b.html"), -1);
    EXPECT_EQ(engine->donts()->getValue(base + "c.html"), 0);

    // Past its first use b.html has no freshness left: the origin is asked again.
    EXPECT_EQ(fetch("GET " + base + "b.html HTTP/1.0\r\n\r\n"), site.pages["/docs/b.html"]);
    EXPECT_EQ(countPath(origin, "/docs/b.html"), 2);
    // c.html is served at its first use and, fresh, again; a second serving is not counted again.
    const std::string asked = "GET " + base + "c.html HTTP/1.0\r\nUser-Agent: probe/1\r\nAccept-Encoding: gzip\r\n\r\n";
    EXPECT_EQ(withoutAge(fetch(asked)), site.pages["/docs/c.html"]);
    EXPECT_EQ(withoutAge(fetch(asked)), site.pages["/docs/c.html"]);
    EXPECT_EQ(engine->statistics().urlsFromCache, 2u);
    EXPECT_EQ(countPath(origin, "/docs/c.html"), 1);
    // Another User-Agent is another variant: the origin is asked.
    EXPECT_EQ(fetch("GET " + base + "c.html HTTP/1.0\r\nUser-Agent: other/2\r\n\r\n"), site.pages["/docs/c.html"]);
    EXPECT_EQ(countPath(origin, "/docs/c.html"), 2);
}

TEST_F(EngineLookAheadTest, ABrowserConnectionCancelsTheRunningFetchesAndTheyAreTakenAgainLater)
{
    Site site;
    site.pages["/p.html"] = htmlReply("<a href=\"/slow.html\">slow</a>");
    site.pages["/slow.html"] = htmlReply("slow page");
    site.pages["/other.html"] = htmlReply("other");
    site.delaysMs["/slow.html"] = 1500;
    ScriptedOrigin origin([&site](const std::string& request) { return site.answer(request); });
    start();
    const std::string base = "http://127.0.0.2:" + std::to_string(origin.port());
    (void)fetch("GET " + base + "/p.html HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(loop().runUntil([&] { return engine->activeLookAheads() == 1; }, 5000));
    BrowserClient browser(engine->listeningPort(), "GET " + base + "/other.html HTTP/1.0\r\n\r\n");
    // Cancelled as soon as the request shows another address, long before the slow page ends.
    ASSERT_TRUE(loop().runUntil([&] { return engine->activeLookAheads() == 0; }, 500));
    EXPECT_EQ(engine->queueLength(), 1);
    ASSERT_TRUE(loop().runUntil([&] { return browser.done(); }, 5000));
    // Idle again: the cancelled entry is fetched once more, and this time it completes.
    ASSERT_TRUE(loop().runUntil([&] { return logged(host, "Sneak: <" + base + "/slow.html>, HTTP 200"); }, 8000));
    EXPECT_EQ(countPath(origin, "/slow.html"), 2);
}

TEST_F(EngineLookAheadTest, TheBrowserTakesOverAFetchOfTheSameAddress)
{
    Site site;
    site.pages["/p.html"] = htmlReply("<a href=\"/big.html\">big</a>");
    site.pages["/big.html"] =
        "HTTP/1.0 200 OK\r\nCache-Control: max-age=3600\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'x');
    site.delaysMs["/big.html"] = 800;
    ScriptedOrigin origin([&site](const std::string& request) { return site.answer(request); });
    start();
    const std::string base = "http://127.0.0.2:" + std::to_string(origin.port());
    (void)fetch("GET " + base + "/p.html HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(loop().runUntil([&] { return countPath(origin, "/big.html") == 1; }, 5000));
    EXPECT_EQ(fetch("GET " + base + "/big.html HTTP/1.0\r\n\r\n"), site.pages["/big.html"]);
    EXPECT_EQ(countPath(origin, "/big.html"), 1);
    EXPECT_EQ(engine->activeLookAheads(), 0);
    // Stored as fetched for the browser: served from the cache next time, not counted as gained.
    EXPECT_EQ(withoutAge(fetch("GET " + base + "/big.html HTTP/1.0\r\n\r\n")), site.pages["/big.html"]);
    EXPECT_EQ(countPath(origin, "/big.html"), 1);
    EXPECT_EQ(engine->statistics().urlsFromCache, 0u);
}

TEST_F(EngineLookAheadTest, CookiesGoOnlyToTheHostOfThePageTheLinkWasFoundOn)
{
    Site elsewhere;
    elsewhere.pages["/home.html"] = htmlReply("home");
    elsewhere.pages["/account.html"] = htmlReply("account");
    elsewhere.pages["/free.html"] = htmlReply("free");
    ScriptedOrigin other([&elsewhere](const std::string& request) { return elsewhere.answer(request); }, "127.0.0.3");
    Site site;
    ScriptedOrigin origin([&site](const std::string& request) { return site.answer(request); });
    const std::string otherBase = "http://127.0.0.3:" + std::to_string(other.port());
    site.pages["/p.html"] = htmlReply("<a href=\"/same.html\">s</a> <a href=\"" + otherBase + "/account.html\">a</a>");
    site.pages["/same.html"] = htmlReply("same");
    start();
    const std::string base = "http://127.0.0.2:" + std::to_string(origin.port());
    // The browser is logged in on the other host.
    (void)fetch("GET " + otherBase + "/home.html HTTP/1.0\r\nCookie: id=3\r\n\r\n");
    (void)fetch("GET " + base + "/p.html HTTP/1.0\r\nCookie: s=2\r\n\r\n");
    ASSERT_TRUE(loop().runUntil([&] { return countPath(origin, "/same.html") == 1; }, 5000));
    EXPECT_NE(requestFor(origin, "/same.html").find("\r\nCookie: s=2\r\n"), std::string::npos);
    ASSERT_TRUE(loop().runUntil([&] { return engine->queueLength() == 0; }, 3000));
    EXPECT_EQ(countPath(other, "/account.html"), 0);

    // Where the browser sent no cookie, a link from another host is fetched, without any.
    site.pages["/q.html"] = htmlReply("<a href=\"" + otherBase + "/free.html\">f</a>");
    (void)fetch("GET " + otherBase + "/home.html HTTP/1.0\r\n\r\n");
    (void)fetch("GET " + base + "/q.html HTTP/1.0\r\nCookie: s=2\r\n\r\n");
    ASSERT_TRUE(loop().runUntil([&] { return countPath(other, "/free.html") == 1; }, 5000));
    EXPECT_EQ(requestFor(other, "/free.html").find("Cookie:"), std::string::npos);
}

TEST_F(EngineLookAheadTest, AnAdvertisementImageIsReplacedOnceAndItsLinkLeavesTheQueue)
{
    ASSERT_EQ(updateDocuments(directory, std::filesystem::path(TARVELLO_SOURCE_DIR) / "resources" / "DOC"), 1);
    const std::string banner = "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 6\r\n\r\nBANNER";
    ScriptedOrigin ads([&](const std::string&) { return banner; }, "127.0.0.3");
    const std::string image = "http://127.0.0.3:" + std::to_string(ads.port()) + "/banner.gif";
    Site site;
    site.pages["/p.html"] =
        htmlReply("<a href=\"/ad-target.html\"><img src=\"" + image + "\"></a> <a href=\"/story.html\">s</a>");
    ScriptedOrigin origin([&site](const std::string& request) { return site.answer(request); });
    writeSettings("[BASE]\r\n_NOADSHOW = TRUE\r\n_OUTSOCKNO = 0\r\n");
    start();
    const std::string base = "http://127.0.0.2:" + std::to_string(origin.port());
    (void)fetch("GET " + base + "/p.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(host.count("...Advertisement <" + image + "> in " + base + "/p.html"), 1);
    EXPECT_EQ(host.count("*** Ignoring advertised link /ad-target.html"), 1);
    // The story stays queued (no fetch may start: "_OUTSOCKNO" is 0), the advertised link went.
    EXPECT_EQ(engine->queueLength(), 1);

    const std::string blank = fetch("GET " + image + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(blank.rfind("HTTP/1.0 200 OK\r\nContent-type: image/gif\r\n", 0), 0u) << blank;
    EXPECT_EQ(host.count("*** Ignoring image advertisement " + image), 1);
    EXPECT_TRUE(ads.requests().empty());
    // Replaced once: the next request for it goes through.
    EXPECT_EQ(fetch("GET " + image + " HTTP/1.0\r\n\r\n"), banner);
    EXPECT_EQ(ads.requests().size(), 1u);
}

using EngineShortcutTest = EngineSandbox;

TEST_F(EngineShortcutTest, ProxyHostsShortcutHostsAndOneWordHostsAnswerAsTheirPagesSay)
{
    ASSERT_EQ(updateDocuments(directory, std::filesystem::path(TARVELLO_SOURCE_DIR) / "resources" / "DOC"), 1);
    start();
    ASSERT_NE(engine->aliases(), nullptr);
    engine->aliases()->learn(Url("http://www.unico.test/"));
    engine->aliases()->learn(Url("http://www.unico.test/hoy/"));
    engine->aliases()->learn(Url("http://www.doble.test/"));
    engine->aliases()->learn(Url("http://doble.otro.test/"));
    struct Case
    {
        const char* request;
        const char* expected; // a piece of the answer
    };
    const Case cases[] = {
        {"GET http://Tarvello/ HTTP/1.0\r\n\r\n", "src=\"/CONFIG?\""},
        {"GET http://localhost HTTP/1.0\r\n\r\n", "src=\"/CONFIG?\""},
        // Foreign hosts: the frame set is shown on the proxy's own host.
        {"GET http://!/ HTTP/1.0\r\n\r\n", "HTTP/1.0 302 Found\r\nLocation: http://tarvello/MENU?_FRAME=CONFIG\r\n"},
        {"GET http://?\?/ HTTP/1.0\r\n\r\n", "Location: http://tarvello/MENU?_FRAME=AHEAD\r\n"},
        {"GET http://*/ HTTP/1.0\r\n\r\n", "Location: http://tarvello/MENU?_FRAME=ALIAS&_MASK=*&_SORTALPHA=1\r\n"},
        {"GET http://**/ HTTP/1.0\r\n\r\n", "Location: http://tarvello/MENU?_FRAME=EMAIL&_MASK=*&_SORTALPHA=1\r\n"},
        {"GET http://tarvello/MENU?_FRAME=EMAIL&_MASK=* HTTP/1.0\r\n\r\n", "src=\"/EMAIL?_MASK=*&amp;_SORTALPHA=1\""},
        {"GET http://unico/ HTTP/1.0\r\n\r\n",
         "HTTP/1.0 302 Found\r\nContent-type: text/html\t\r\nLocation: http://www.unico.test/\r\n\r\n"},
        {"GET http://hoy/ HTTP/1.0\r\n\r\n", "Location: http://www.unico.test/hoy/\r\n"},
        {"GET http://doble/ HTTP/1.0\r\n\r\n",
         "Location: http://tarvello/MENU?_FRAME=ALIAS&_MASK=doble&_SORTALPHA=1\r\n"},
        {"GET http://nadie/ HTTP/1.0\r\n\r\n",
         "Location: http://tarvello/MENU?_FRAME=ALIAS&_MASK=*nadie*&_SORTALPHA=1\r\n"},
        {"GET http://127.0.0.1/index.htm HTTP/1.0\r\n\r\n", "HTTP/1.0 "},
    };
    for (const Case& item : cases)
    {
        const std::string answer = fetch(item.request);
        EXPECT_NE(answer.find(item.expected), std::string::npos) << item.request << "\n" << answer;
    }
    // Generated pages are gone once sent.
    for (const auto& entry : std::filesystem::directory_iterator(
             directory / "DOC", std::filesystem::directory_options::skip_permission_denied))
    {
        EXPECT_NE(entry.path().extension(), ".TMP") << entry.path();
    }
}

TEST_F(EngineShortcutTest, TheTokenOfTheControlPagesNeverReachesTheLog)
{
    start();
    ASSERT_NE(engine->controlPages(), nullptr);
    const std::string token = engine->controlPages()->token();
    (void)fetch("GET http://tarvello/AHEAD?_ZEROCOUNT=1&_TOKEN=" + token + " HTTP/1.0\r\n\r\n");
    (void)fetch("GET http://tarvello/CONFIG?PART=2&_TIMEOUT=44&_TOKEN=" + token + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(setting("_TIMEOUT"), "44");
    ASSERT_FALSE(host.lines.empty());
    for (const std::string& line : host.lines)
    {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
}

} // namespace
} // namespace tarvello::test
