/*
 * Follows a single look-ahead fetch from the text of its request to the stored page, against
 * scripted servers on loopback addresses. A fetch is built from an address and options, works
 * while the event loop runs, reports bytes and page parts to its owner, hands over the finished
 * page and then makes a last call, in which the owner destroys it. What arrived of an interrupted
 * reply goes to a store under its address, and a later fetch resumes it with a range request. A
 * running fetch can also be destroyed or give its connection away, and then that last call does
 * not come.
 */
#include "lookahead/LookAheadFetch.h"
#include "LookAheadSupport.h"
#include "cache/DiskCache.h"
#include "cache/StoredReply.h"
#include "lookahead/DiskCacheReplyStore.h"
#include "lookahead/LookAheadFetchOwner.h"
#include "lookahead/ReplyStore.h"
#include "origin/FetchRequest.h"
#include "origin/HostTable.h"
#include "platform/EventLoop.h"
#include "platform/LoopbackNamespace.h"
#include "prefetch/ExtensionRules.h"
#include "support/ContentEncoder.h"
#include "support/LoopbackPeers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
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

// What the last call of a fetch reported. The numbers begin at -1 so that a value not filled in
// cannot pass for a real 0.
struct Done
{
    std::string address;
    int status = -1, inlines = -1, gotAlready = -1, ignored = -1;
    std::string redirect;
};

// Owns the fetch under test and records its calls. A test fills refuse beforehand and reads the
// other fields after the event loop has run.
class FakeOwner : public LookAheadFetchOwner
{
public:
    void onFetchEvent(LookAheadFetch&, int) override {}
    void onBytes(LookAheadFetch&, int64_t count) override { bytes += count; }
    // Records the address before deciding, so offered holds the refused ones too. A result of 0
    // makes the fetch count the resource as ignored, 1 as got already.
    int offerOrCheck(LookAheadFetch*, const std::string& address) override
    {
        offered.push_back(address);
        return refuse.count(address) ? 0 : 1;
    }
    // A budget of 0 sets no limit: the fetches here read whole pages with it, and the oversized
    // one goes on until MaxReplyBytes stops it.
    int fetchBudget() override { return 0; }
    void storeResult(LookAheadFetch&, const std::string& address, const ByteBuffer& page, bool isMainPage) override
    {
        stored.push_back({address, std::string(page.data(), static_cast<size_t>(page.length())), isMainPage});
    }
    // The fetch must not be touched once this returns, because it no longer exists. The two
    // strings come by value and so do not depend on it.
    void onFetchDone(LookAheadFetch& fetch, std::string address, int status, int inlines, int gotAlready, int ignored,
                     std::string redirect) override
    {
        EXPECT_EQ(&fetch, owned.get());
        // Has to come before the reset: done is what the waiting loop looks at, and the results
        // are recorded while the fetch still exists.
        done = Done{address, status, inlines, gotAlready, ignored, redirect};
        owned.reset(); // the owner destroys the fetch inside the call
    }

    struct Stored
    {
        std::string address;
        std::string page;
        bool isMainPage;
    };
    std::unique_ptr<LookAheadFetch> owned;
    std::vector<std::string> offered;
    std::set<std::string> refuse;
    std::vector<Stored> stored;
    std::optional<Done> done;
    int64_t bytes = 0;
};

// The page file the cache must get for reply, fetched ahead with request (see StoredReply): its
// head as kept, at the times the stored page names, then body (the reply's bytes after its head
// unless given).
std::string pageFile(const std::string& stored, const std::string& reply, const std::string& request,
                     const std::optional<std::string>& body = std::nullopt)
{
    const std::optional<StoredReply> kept = StoredReply::read(stored);
    const HttpHead head = HttpHead::parse(reply, HttpHead::Kind::Reply);
    if (!kept || !head.complete())
    {
        // Equal to no page file, so the caller's comparison fails and shows this text, instead of
        // an empty optional being read below.
        return "(not a page file)";
    }
    return StoredReply::compose(head, HttpHead::parse(request, HttpHead::Kind::Request), kept->requestTime(),
                                kept->responseTime()) +
           body.value_or(reply.substr(head.length()));
}

// Keeps what a fetch points to alive for the whole test. Members are destroyed in reverse order,
// so the place of owner at the end is part of the design.
class LookAheadFetchTest : public ::testing::Test
{
protected:
    LookAheadFetchTest() : partial(dir), extensions(settings) {}

    // Builds new options on each call, so a test can change its copy before start without
    // affecting another fetch. The pointers lead to the fixture's members.
    LookAheadFetch::Options options()
    {
        LookAheadFetch::Options o;
        o.owner = &owner;
        o.extensionRules = &extensions;
        o.hostTable = &hosts;
        o.partialCache = &partial;
        o.userAgent = "TestBrowser/2";
        o.connection.settings.timeoutSeconds = 5;
        return o;
    }
    void start(const std::string& url) { start(url, options()); }
    void start(const std::string& url, LookAheadFetch::Options o)
    {
        // The owner holds the fetch from the start, since it will destroy it from within the last
        // call. A fetch still held from before is destroyed here.
        owner.owned = std::make_unique<LookAheadFetch>(url, std::move(o));
        // Without a request to send no event would ever come, and the test would wait for its
        // whole timeout.
        ASSERT_TRUE(owner.owned->hasRequests());
    }
    // Returns at once if done is still set from an earlier fetch, so a test that runs several must
    // reset it before the next start. A cancelled fetch does not set it.
    bool runUntilDone(int timeoutMs = 5000)
    {
        return EventLoop::current().runUntil([this] { return owner.done.has_value(); }, timeoutMs);
    }

    TempDir dir;
    MemoryStore partial;
    SettingsStore settings;
    ExtensionRules extensions;
    HostTable hosts;
    // Declared last and so destroyed first. A fetch that is still running then writes what it has
    // to partial when it is destroyed, so the store must still exist.
    FakeOwner owner;
};

TEST(FetchRequestTest, RequestText)
{
    struct Case
    {
        const char* name;
        std::string url;
        // Filled by position in the rows below: whether a proxy is used, agent, credentials,
        // cookie, offset to resume from, validator, whether the connection is kept, and codings.
        // The offset is optional because 0 is a valid one: it still gives a Range field, where
        // nullopt gives none.
        FetchRequest::Headers headers;
        // No value means that no request may be composed. A line break inside a field would
        // otherwise begin a new header line of its own.
        std::optional<std::string> expected;
    };
    // The two lines that end a plain request. A resume adds its Range and If-Range after them; a
    // kept connection has another second line and speaks HTTP/1.1.
    const std::string tail = "Sec-Purpose: prefetch\r\nConnection: close\r\n";
    const std::vector<Case> cases = {
        {"plain",
         "http://h.example/a/b.htm?q=1",
         {},
         "GET /a/b.htm?q=1 HTTP/1.0\r\nUser-Agent: Mozilla/2.0\r\nAccept: */*\r\nHost: h.example\r\n" + tail + "\r\n"},
        {"browser's agent, credentials, cookie, port",
         "http://h.example:8080/x",
         {false, "Agent/1", "Basic dTpw", "a=1; b=2", std::nullopt, "", false, ""},
         "GET /x HTTP/1.0\r\nUser-Agent: Agent/1\r\nAuthorization: Basic dTpw\r\nAccept: */*\r\n"
         "Host: h.example:8080\r\nCookie: a=1; b=2\r\n" +
             tail + "\r\n"},
        {"through a proxy",
         "http://h.example/x",
         {true, "", "", "", std::nullopt, "", false, ""},
         "GET http://h.example/x HTTP/1.0\r\nUser-Agent: Mozilla/2.0\r\nAccept: */*\r\nHost: h.example\r\n" + tail +
             "\r\n"},
        {"resume",
         "http://h.example/x",
         {false, "", "", "", 1234, "\"v1\"", false, ""},
         "GET /x HTTP/1.0\r\nUser-Agent: Mozilla/2.0\r\nAccept: */*\r\nHost: h.example\r\n" + tail +
             "Range: bytes=1234-\r\nIf-Range: \"v1\"\r\n\r\n"},
        {"resume without validator",
         "http://h.example/x",
         {false, "", "", "", 0, "", false, ""},
         "GET /x HTTP/1.0\r\nUser-Agent: Mozilla/2.0\r\nAccept: */*\r\nHost: h.example\r\n" + tail +
             "Range: bytes=0-\r\n\r\n"},
        {"a connection kept for the next request",
         "https://h.example/x",
         {false, "", "", "", std::nullopt, "", true, ""},
         "GET /x HTTP/1.1\r\nUser-Agent: Mozilla/2.0\r\nAccept: */*\r\nHost: h.example\r\n"
         "Sec-Purpose: prefetch\r\nConnection: keep-alive\r\n\r\n"},
        {"the browser's codings, left out of a resume (its rest must come as plain as its start)",
         "http://h.example/x",
         {false, "", "", "", std::nullopt, "", false, "gzip, br"},
         "GET /x HTTP/1.0\r\nUser-Agent: Mozilla/2.0\r\nAccept: */*\r\nHost: h.example\r\nAccept-Encoding: gzip, "
         "br\r\n" +
             tail + "\r\n"},
        {"resume of a coded page",
         "http://h.example/x",
         {false, "", "", "", 7, "", false, "gzip"},
         "GET /x HTTP/1.0\r\nUser-Agent: Mozilla/2.0\r\nAccept: */*\r\nHost: h.example\r\n" + tail +
             "Range: bytes=7-\r\n\r\n"},
        {"line break in the codings",
         "http://h.example/x",
         {false, "", "", "", std::nullopt, "", false, "gzip\r\nX: 1"},
         std::nullopt},
        {"line break in the agent",
         "http://h.example/x",
         {false, "A\r\nX-Evil: 1", "", "", std::nullopt, "", false, ""},
         std::nullopt},
        {"line break in a cookie",
         "http://h.example/x",
         {false, "", "", "a\nb", std::nullopt, "", false, ""},
         std::nullopt},
        {"control byte in the address", "http://h.example/x\ty", {}, std::nullopt},
        {"empty path", "http://h.example", {}, std::nullopt},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(FetchRequest::composeText(Url(c.url), c.headers), c.expected) << c.name;
    }
}

TEST(FetchRequestTest, HeldParts)
{
    // Puts the bytes in a buffer and gives it away, as examineHeldPart takes ownership. An empty
    // result means the part cannot be resumed and the page has to be fetched from its beginning.
    const auto examine = [](const std::string& bytes)
    {
        auto buffer = std::make_unique<ByteBuffer>();
        (void)buffer->append(bytes.data(), static_cast<int64_t>(bytes.size()));
        return FetchRequest::examineHeldPart(std::move(buffer));
    };
    const auto part = examine("HTTP/1.0 200 OK\r\nETag: \"abc\"\r\n\r\nHELLO");
    ASSERT_TRUE(part.has_value());
    // The length counts the body alone, without the head. It becomes the offset of the range
    // request: 5 bytes of HELLO held give bytes=5-.
    EXPECT_EQ(part->bodyLength, 5);
    EXPECT_EQ(part->validator, "\"abc\"");
    const auto dated = examine("HTTP/1.0 200 OK\r\nETag: W/\"weak\"\r\nLast-Modified: Mon, 1 Jan 2024\r\n\r\nX");
    ASSERT_TRUE(dated.has_value());
    EXPECT_EQ(dated->validator, "Mon, 1 Jan 2024"); // a weak tag cannot guard a range
    // Heads whose lines end in a bare line feed are accepted as well; the body then begins after
    // the two line feeds.
    EXPECT_EQ(examine("HTTP/1.0 200 OK\n\nbody")->bodyLength, 4);
    EXPECT_FALSE(examine("HTTP/1.0 200 OK\r\n\r\n").has_value());             // nothing after the header
    EXPECT_FALSE(examine("HTTP/1.0 404 Not found\r\n\r\nsorry").has_value()); // never splice an error page
    // A head with a field of 4000 characters is refused, although it is complete and has a body.
    EXPECT_FALSE(examine("HTTP/1.0 200 OK\r\nX: " + std::string(4000, 'a') + "\r\n\r\nbody").has_value());
    EXPECT_FALSE(examine("").has_value());
    // A resume asks for plain bytes: the rest of a coded body would not continue its start.
    EXPECT_FALSE(examine("HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n\x1f\x8b").has_value());
}

TEST_F(LookAheadFetchTest, FetchesThePageAndHandsBackItsInlineResources)
{
    const std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                             "<html><img src=a.gif><img src=/b.zip><a href=never.htm><frame src=\"f.htm\">"
                             "<img src=\"http://other.example/c.jpg\"></html>";
    ScriptedOrigin origin([&](const std::string&) { return page; });
    const std::string host = "127.0.0.2";
    const std::string base = "http://" + host + ":" + std::to_string(origin.port());
    const std::string credentials = "Basic Zm9vOmJhcg==";
    // Remembered before the start, because the fetch takes the credentials and the cookie for its
    // request from this table, by the name of the host.
    hosts.remember(host, host, &credentials);
    hosts.rememberCookie(host, "session=42");
    start(base); // no path: "/" is asked for

    ASSERT_TRUE(runUntilDone());
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0], "GET / HTTP/1.0\r\nUser-Agent: TestBrowser/2\r\nAuthorization: " + credentials +
                                        "\r\nAccept: */*\r\nHost: " + host + ":" + std::to_string(origin.port()) +
                                        "\r\nCookie: session=42\r\nSec-Purpose: prefetch\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(owner.done->address, base + "/");
    EXPECT_EQ(owner.done->status, 200);
    // Two pictures, the zip file and the frame. The address in the anchor is no inline resource
    // and does not count.
    EXPECT_EQ(owner.done->inlines, 4);
    EXPECT_EQ(owner.done->gotAlready, 3);
    EXPECT_EQ(owner.done->ignored, 1); // the zip file
    // The zip file is missing here: the extension rules turned it down before the owner was asked.
    // Relative addresses arrive resolved against the page.
    EXPECT_EQ(owner.offered,
              (std::vector<std::string>{base + "/a.gif", base + "/f.htm", "http://other.example/c.jpg"}));
    ASSERT_EQ(owner.stored.size(), 1u);
    EXPECT_EQ(owner.stored[0].page, pageFile(owner.stored[0].page, page, origin.requests()[0]));
    EXPECT_TRUE(owner.stored[0].isMainPage);
    // The bytes of the head count too, not just those of the body.
    EXPECT_EQ(owner.bytes, static_cast<int64_t>(page.size()));
    // A page that arrived whole goes to the cache and leaves nothing behind among the interrupted
    // replies.
    EXPECT_TRUE(partial.replies.empty());
    std::string kept;
    EXPECT_EQ(hosts.lookup(host, kept), host);
    EXPECT_EQ(kept, credentials); // a connection leaves the credentials as they were
}

// The scanner reads the body as sent, without its chunk framing, through its coding.
TEST_F(LookAheadFetchTest, HandsBackTheInlineResourcesOfACodedChunkedPage)
{
    const std::string coded =
        test::ContentEncoder::encode(test::ContentEncoder::Coding::Gzip, "<html><img src=a.gif><frame src=f.htm>");
    std::string chunked;
    // Cuts the coded bytes into pieces of at most 7, so that the chunk borders fall inside the
    // gzip data and the decoder has to carry on from piece to piece.
    for (size_t at = 0; at < coded.size(); at += 7)
    {
        const std::string piece = coded.substr(at, 7);
        // A chunk size is written in hexadecimal. The decimal text of to_string is the same for
        // sizes below 10, so pieces must stay that short.
        chunked += std::to_string(piece.size()) + "\r\n" + piece + "\r\n";
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n" +
                              chunked + "0\r\n\r\n";
    ScriptedOrigin origin([&](const std::string&) { return reply; });
    const std::string base = "http://127.0.0.2:" + std::to_string(origin.port());
    start(base + "/p.htm");
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(owner.done->inlines, 2);
    EXPECT_EQ(owner.offered, (std::vector<std::string>{base + "/a.gif", base + "/f.htm"}));
    // The page file holds the body as sent, in its coding, without the chunk framing.
    ASSERT_EQ(owner.stored.size(), 1u);
    EXPECT_EQ(owner.stored[0].page, pageFile(owner.stored[0].page, reply, origin.requests()[0], coded));
}

TEST_F(LookAheadFetchTest, RefusedResourcesCountAsIgnored)
{
    ScriptedOrigin origin(
        [](const std::string&)
        { return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<img src=x.gif><img src=y.gif>"; });
    const std::string base = "http://127.0.0.2:" + std::to_string(origin.port());
    // The owner turns down one of two pictures. It still counts among the inlines, so 2 inlines
    // are 1 ignored and 1 got already.
    owner.refuse.insert(base + "/x.gif");
    start(base + "/p.htm");
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(owner.done->inlines, 2);
    EXPECT_EQ(owner.done->ignored, 1);
    EXPECT_EQ(owner.done->gotAlready, 1);
}

TEST_F(LookAheadFetchTest, RedirectReportsItsLocationAndNoResources)
{
    ScriptedOrigin origin(
        [](const std::string&)
        {
            return "HTTP/1.0 301 Moved\r\nLocation: http://127.0.0.2/new.htm\r\n"
                   "Content-Type: text/html\r\n\r\n<img src=x.gif>";
        });
    start("http://127.0.0.2:" + std::to_string(origin.port()) + "/old.htm");
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(owner.done->status, 301);
    EXPECT_EQ(owner.done->redirect, "http://127.0.0.2/new.htm");
    // The body of the redirect has a picture in it, yet nothing is counted or offered: the body of
    // a redirect is not scanned.
    EXPECT_EQ(owner.done->inlines, 0);
    EXPECT_TRUE(owner.offered.empty());
    EXPECT_EQ(owner.stored.size(), 1u); // a permanent redirect is kept by default
}

TEST_F(LookAheadFetchTest, ResumeAHeldPart)
{
    struct Case
    {
        const char* name;
        std::string reply;
        std::optional<std::string> stored; // none: nothing stored
    };
    // Holds 5 bytes of body, so each request must ask for bytes=5- and name the tag in If-Range,
    // which makes the server send the whole page if it has changed.
    const std::string held = "HTTP/1.0 200 OK\r\nETag: \"v7\"\r\nContent-Type: text/plain\r\n\r\nHELLO";
    // In the first row 5 held bytes and 6 new ones make the announced 11. The last row starts at 0
    // instead of 5; appending it would give HELLOHELLO WORLD, so nothing is stored.
    const std::vector<Case> cases = {
        {"206 splices", "HTTP/1.0 206 Partial\r\nContent-Range: bytes 5-10/11\r\n\r\n WORLD", held + " WORLD"},
        {"200 replaces", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nHELLO WORLD",
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nHELLO WORLD"},
        {"206 of another range is not spliced",
         "HTTP/1.0 206 Partial\r\nContent-Range: bytes 0-10/11\r\n\r\nHELLO WORLD", std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedOrigin origin([&](const std::string&) { return c.reply; });
        const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/big.txt";
        partial.replies.clear();
        partial.replies[url] = held;
        owner.stored.clear();
        // Without this the wait below would end at once on the result of the row before.
        owner.done.reset();
        start(url);
        ASSERT_TRUE(runUntilDone());
        ASSERT_EQ(origin.requests().size(), 1u);
        EXPECT_NE(origin.requests()[0].find("\r\nRange: bytes=5-\r\nIf-Range: \"v7\"\r\n\r\n"), std::string::npos);
        if (c.stored)
        {
            ASSERT_EQ(owner.stored.size(), 1u);
            EXPECT_EQ(owner.stored[0].page, pageFile(owner.stored[0].page, *c.stored, origin.requests()[0]));
            // The status is the three characters after the 9 of the protocol name and its space.
            // The fetch reports 206 for a splice, while the page stored keeps the 200 head of the
            // held part.
            EXPECT_EQ(owner.done->status, c.reply.substr(9, 3) == "206" ? 206 : 200);
        }
        else
        {
            EXPECT_TRUE(owner.stored.empty());
            EXPECT_EQ(partial.replies[url], held); // the held part is not spoilt either
        }
    }
}

TEST_F(LookAheadFetchTest, OversizedReplyIsAbandonedAndItsPartKept)
{
    // Has no Content-Length, so the size shows only as the bytes come in and the limit has to work
    // while reading.
    const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string big = header + std::string(static_cast<size_t>(LookAheadFetch::MaxReplyBytes) + 4096, 'z');
    ScriptedOrigin origin([&](const std::string&) { return big; });
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/huge.bin";
    start(url);
    // Gets more time than the other tests because more than MaxReplyBytes have to pass through the
    // loop.
    ASSERT_TRUE(runUntilDone(20000));
    EXPECT_TRUE(owner.stored.empty());
    ASSERT_EQ(partial.replies.count(url), 1u);
    const std::string& kept = partial.replies[url];
    EXPECT_GT(static_cast<int64_t>(kept.size()), LookAheadFetch::MaxReplyBytes);
    // The size is compared after a read has been added, so what is kept may exceed the limit, but
    // by no more than one read.
    EXPECT_LE(static_cast<int64_t>(kept.size()), LookAheadFetch::MaxReplyBytes + FetchRequest::MaxReadSize);
    EXPECT_EQ(kept.substr(0, header.size()), header);
    // The same pair of flags that the disk store test passes when it stores an interrupted part
    // itself.
    EXPECT_EQ(partial.flags[url], std::make_pair(true, false));
}

TEST_F(LookAheadFetchTest, CancelledFetchKeepsWhatArrived)
{
    TrickleOrigin origin({"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>first"}, 10);
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/slow.htm";
    start(url);
    ASSERT_TRUE(EventLoop::current().runUntil([this] { return owner.bytes > 0; }, 5000));
    EXPECT_FALSE(owner.owned->finishQuietly()); // plain http: nothing kept to save
    // Destroying the fetch is how it is cancelled. Its destructor saves the bytes received so far,
    // head included, and does not call onFetchDone.
    owner.owned.reset();
    EXPECT_FALSE(owner.done.has_value()); // cancelled, not finished
    EXPECT_EQ(partial.replies[url], "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>first");
}

TEST_F(LookAheadFetchTest, SilentServerIsAbandoned)
{
    TrickleOrigin origin({"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nstart"}, 10);
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/stalled.htm";
    LookAheadFetch::Options o = options();
    // Far below the 5 seconds of the general timeout and of the wait, so it is the silence after
    // the first bytes that ends the fetch. The end is reported here, unlike after a cancel, and
    // the part is kept in both cases.
    o.connection.replySilenceMs = 300;
    start(url, std::move(o));
    ASSERT_TRUE(runUntilDone());
    EXPECT_TRUE(owner.stored.empty());
    EXPECT_EQ(partial.replies[url], "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nstart");
}

// The whole road through the store of interrupted downloads on disk: a fetch cancelled half-way
// leaves its part in "TEMP"; the next fetch of the address asks for the rest and splices it.
TEST_F(LookAheadFetchTest, InterruptedDownloadResumesFromTheDiskStore)
{
    DiskCache temp((dir.path() / "TEMP").string());
    DiskCacheReplyStore store(temp);
    // The 12 bytes announced are the three paragraphs of 4 bytes together. The first server sends
    // one of them, which makes 4 the offset to resume from.
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 12\r\n\r\n";
    std::string url;
    {
        TrickleOrigin first({head + "<p>1"}, 10);
        url = "http://127.0.0.2:" + std::to_string(first.port()) + "/doc.htm";
        LookAheadFetch::Options o = options();
        o.partialCache = &store;
        start(url, std::move(o));
        ASSERT_TRUE(EventLoop::current().runUntil([this] { return owner.bytes > 0; }, 5000));
        // Writes the part to the store on disk. The store is local to this test, so a fetch must
        // not outlive it: this one ends here, the second in its last call.
        owner.owned.reset(); // cancelled by a browser connection
    }
    // The second server listens on another port: the held part is keyed by the first address,
    // so the resume is driven through a ScriptedOrigin on the same port.
    std::string held;
    // Fills held with the path of the file that has the part. It is loaded from there and stored
    // again under the second server's address.
    ASSERT_TRUE(temp.lookup(Url(url), held));
    std::string request;
    ScriptedOrigin second(
        [&](const std::string& r)
        {
            request = r;
            // Bytes 4 to 11 of 12 are the 8 that were missing. The range has to begin exactly
            // where the held part ends.
            return std::string("HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 4-11/12\r\n\r\n<p>2<p>3");
        });
    const std::string url2 = "http://127.0.0.2:" + std::to_string(second.port()) + "/doc.htm";
    {
        ByteBuffer part;
        ASSERT_EQ(part.loadFile(held), 1);
        ASSERT_EQ(store.store(Url(url2), part, true, false), 1);
    }
    LookAheadFetch::Options o = options();
    o.partialCache = &store;
    owner.bytes = 0;
    start(url2, std::move(o));
    ASSERT_TRUE(runUntilDone());
    EXPECT_NE(request.find("\r\nRange: bytes=4-\r\n"), std::string::npos);
    ASSERT_EQ(owner.stored.size(), 1u);
    // The head is the first reply's, not that of the 206, and its Content-Length of 12 is right
    // again for the joined body.
    EXPECT_EQ(owner.stored[0].page, pageFile(owner.stored[0].page, head + "<p>1<p>2<p>3", request));
    EXPECT_EQ(owner.done->status, 206);
}

// Receives what a taken-over connection delivers afterwards.
struct Receiver : OriginConnectorOwner
{
    void onOriginConnected(OriginConnector&) override {}
    void onOriginWritable(OriginConnector&) override {}
    // The bytes are not a terminated string, so the length must be passed on.
    void onOriginData(OriginConnector&, const char* bytes, int length) override { data.append(bytes, length); }
    // Stays true once set, and a connection that ends in another way leaves it false, so a test
    // waiting for closed runs into its timeout then.
    void onOriginEnded(OriginConnector&, End end) override { closed = closed || end == End::Clean; }
    std::string data;
    bool closed = false;
};

TEST_F(LookAheadFetchTest, BrowserTakesOverARunningFetch)
{
    TrickleOrigin origin({"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>one", "<p>two"}, 300);
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/page.htm";
    start(url);
    ASSERT_TRUE(EventLoop::current().runUntil([this] { return owner.bytes > 0; }, 5000));
    Receiver receiver;
    // The address has to match exactly. A refused attempt leaves the fetch as it was, since the
    // next one succeeds.
    EXPECT_FALSE(owner.owned->takeOver(url + "x").has_value());
    auto taken = owner.owned->takeOver(url);
    ASSERT_TRUE(taken.has_value());
    // Has to happen before the loop runs again: what arrives from here on must go to the receiver,
    // no longer to the fetch.
    taken->connector->setOwner(receiver);
    EXPECT_EQ(taken->received, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>one");
    owner.owned.reset(); // the other fetches are cancelled: nothing of this one is kept
    EXPECT_TRUE(partial.replies.empty());
    // Lets the origin send its second piece, which it held back so that the takeover falls between
    // the two.
    origin.release();
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return receiver.closed; }, 5000));
    // Received and data together make up the reply, with no byte lost or repeated where the
    // connection changed hands.
    EXPECT_EQ(receiver.data, "<p>two");
}

TEST_F(LookAheadFetchTest, UnreachableOriginEndsTheFetch)
{
    const int port = test::closedPort("127.0.0.2");
    start("http://127.0.0.2:" + std::to_string(port) + "/x.htm");
    ASSERT_TRUE(runUntilDone());
    // No status line was read, so the status is 0. The fetch still reports its end, which lets the
    // owner go on to other work.
    EXPECT_EQ(owner.done->status, 0);
    EXPECT_TRUE(owner.stored.empty());
}

TEST_F(LookAheadFetchTest, RefusedPeerGetsNoRequest)
{
    ScriptedOrigin origin([](const std::string&) { return std::string("HTTP/1.0 200 OK\r\n\r\nx"); });
    LookAheadFetch::Options o = options();
    std::string seenPeer;
    // Asked with the address actually reached, before anything is sent. Answering false ends the
    // fetch without a stored page.
    o.connection.peerAllowed = [&seenPeer](const std::string& peer, uint32_t)
    {
        seenPeer = peer;
        return false;
    };
    start("http://127.0.0.2:" + std::to_string(origin.port()) + "/x.htm", std::move(o));
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(seenPeer, "127.0.0.2");
    EXPECT_TRUE(owner.stored.empty());
    // The condition is never true, so this just runs the loop for 200 ms and gives a request sent
    // by mistake the time to arrive.
    EventLoop::current().runUntil([] { return false; }, 200);
    // The origin may list the bare connection as an empty request or not list it at all; both are
    // accepted.
    for (const std::string& request : origin.requests())
    {
        EXPECT_EQ(request, ""); // connected, but nothing was sent
    }
}

TEST(LookAheadFetchProxyTest, ThroughAnUpstreamProxyTheOriginsNameIsJudgedWhereItLeads)
{
    TARVELLO_RUN_IN_LOOPBACK_NAMESPACE(); // a name that must not resolve is asked for
    struct Case
    {
        const char* url;
        bool verdict;       // what the peer check answers
        const char* judged; // the address and port it is asked about ("" when never)
        bool proxyAsked;    // the upstream proxy got the request
    };
    const Case cases[] = {
        {"http://localhost:631/x.htm", false, "127.0.0.1:631", false}, // a name into this machine
        {"http://127.0.0.2:8080/x.htm", false, "127.0.0.2:8080", false},
        {"http://name.invalid/x.htm", true, "", false}, // no address: nothing to judge, nothing asked
        {"http://localhost:631/y.htm", true, "127.0.0.1:631", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        ScriptedOrigin upstream([](const std::string&) { return std::string("HTTP/1.0 200 OK\r\n\r\nx"); });
        TempDir dir;
        MemoryStore partial(dir);
        SettingsStore settings;
        ExtensionRules extensions(settings);
        HostTable hosts;
        FakeOwner owner;
        LookAheadFetch::Options o;
        o.owner = &owner;
        o.extensionRules = &extensions;
        o.hostTable = &hosts;
        o.partialCache = &partial;
        o.connection.settings.timeoutSeconds = 5;
        // From here on the connection goes to the upstream server of this row, whatever host the
        // address names.
        o.connection.settings.useProxy = true;
        o.connection.settings.proxyName = "127.0.0.2";
        o.connection.settings.proxyPort = static_cast<uint32_t>(upstream.port());
        std::string judged;
        o.connection.peerAllowed = [&judged, &c](const std::string& address, uint32_t port)
        {
            judged = address + ":" + std::to_string(port);
            return c.verdict;
        };
        // The fixture's options and start are not used: every row builds its own stores, owner and
        // proxy, so nothing carries over to the next.
        owner.owned = std::make_unique<LookAheadFetch>(c.url, std::move(o));
        ASSERT_TRUE(owner.owned->hasRequests());
        ASSERT_TRUE(EventLoop::current().runUntil([&owner] { return owner.done.has_value(); }, 5000));
        EXPECT_EQ(judged, c.judged);
        // Keeps the loop running for another 100 ms after the end, so that a late request to the
        // proxy would still be seen.
        EventLoop::current().runUntil([] { return false; }, 100);
        const std::vector<std::string> asked = upstream.requests();
        const bool proxyAsked = std::any_of(asked.begin(), asked.end(),
                                            [&c](const std::string& request)
                                            { return request.rfind(std::string("GET ") + c.url + " ", 0) == 0; });
        EXPECT_EQ(proxyAsked, c.proxyAsked);
        if (!c.proxyAsked)
        {
            EXPECT_TRUE(asked.empty()) << "the upstream proxy was not even connected";
        }
    }
}

TEST_F(LookAheadFetchTest, NothingToRequest)
{
    // No address at all, a port above 65535, and a line break that would split the request line.
    for (const char* url : {"not a url", "http://h.example:99999/x", "http://h.example/a\r\nb"})
    {
        // Can live on the stack, outside the owner, because a fetch with nothing to request makes
        // no last call that would destroy it.
        LookAheadFetch fetch(url, options());
        EXPECT_FALSE(fetch.hasRequests()) << url;
    }
}

} // namespace
} // namespace tarvello
