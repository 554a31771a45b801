/*
 * Feeds replies to HttpReplyReader, whole and in small pieces, and checks what comes out. feed()
 * returns the bytes to pass on and leaves the body bytes of that call in body(); finish() then
 * tells the reader how the connection ended. After that, complete() says whether the reply arrived
 * whole and mayKeep() whether it may be stored. Other tests check the framing read from a head
 * alone, bodies that are counted instead of fed, and heads that are unreadable or never end.
 */
#include "foundation/HttpReplyReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarvello
{
namespace
{

// Feeds reply in pieces of the given size (0: at once); returns what was passed on, and the body
// bytes into body when given.
std::string feedAll(HttpReplyReader& reader, const std::string& reply, size_t piece, bool clean,
                    std::string* body = nullptr)
{
    std::string out;
    const size_t step = piece == 0 ? std::max<size_t>(reply.size(), 1) : piece;
    for (size_t at = 0; at < reply.size(); at += step)
    {
        // substr shortens the last piece by itself: 5 bytes in steps of 3 go in as 3 and then 2.
        out += reader.feed(std::string_view(reply).substr(at, step));
        if (body != nullptr)
        {
            // body() covers just the latest feed(), so it has to be collected after each call,
            // before the next one replaces it.
            body->append(reader.body());
        }
    }
    // True stands for an orderly close, false for a reset. It decides the outcome where a body
    // runs until the close; a body that already reached its length or last chunk is complete
    // either way.
    reader.finish(clean);
    return out;
}

TEST(HttpReplyReaderTest, WhatMayBeKept)
{
    // The default request is a plain GET that allows keeping; the variants below change one
    // property of it. HEAD needs two fields, because isGet doesn't follow from isHead.
    const HttpReplyReader::Request get;
    HttpReplyReader::Request ranged;
    ranged.hasRange = true;
    HttpReplyReader::Request head;
    head.isGet = false;
    head.isHead = true;
    HttpReplyReader::Request noStore;
    noStore.noStore = true;
    // A copy meant for its first use may be kept in spite of a cookie, but still not in spite of
    // no-store.
    HttpReplyReader::Request firstUse;
    firstUse.firstUseOnly = true;
    struct Case
    {
        // complete and keep are judged apart: a reply can arrive whole and still be unfit to keep,
        // but no row keeps one that is incomplete.
        const char* name;
        std::string reply;
        bool clean;
        HttpReplyReader::Request request;
        bool complete;
        bool keep;
    };
    const std::string ok = "HTTP/1.0 200 OK\r\n";
    // Rows to compare in pairs: a reset after 5 of 5 bytes does no harm, while without a length
    // the same reset leaves the reply incomplete. With length 2 and 5 bytes sent, the reply is
    // complete but not kept. A 404 is kept without further fields, a 201 needs something like
    // max-age. must-understand lifts no-store for status 200 but not for 599, even with max-age=9
    // beside it.
    const std::vector<Case> cases = {
        {"length exact", ok + "Content-Length: 5\r\n\r\nhello", true, get, true, true},
        {"length exact, then reset", ok + "Content-Length: 5\r\n\r\nhello", false, get, true, true},
        {"cut short", ok + "Content-Length: 1000\r\n\r\n" + std::string(100, 'x'), true, get, false, false},
        {"longer than announced", ok + "Content-Length: 2\r\n\r\nhello", true, get, true, false},
        {"until close, clean", ok + "\r\nhello", true, get, true, true},
        {"until close, reset", ok + "\r\nhello", false, get, false, false},
        {"chunked whole", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\nT: 1\r\n\r\n",
         false, get, true, true},
        {"chunked without last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true, get,
         false, false},
        {"chunked bad size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", true, get,
         false, false},
        {"length and encoding", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         true, get, true, false},
        {"unknown coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: xchunked\r\n\r\nhello", true, get, true, false},
        {"gzip under chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", true,
         get, true, false},
        {"chunked twice",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true, get,
         true, false},
        {"disagreeing lengths", ok + "Content-Length: 5\r\nContent-Length: 1000\r\n\r\nhello", true, get, true, false},
        {"206", "HTTP/1.1 206 Partial Content\r\nContent-Length: 2\r\n\r\nhe", true, get, true, false},
        {"asked with Range", ok + "Content-Length: 5\r\n\r\nhello", true, ranged, true, false},
        {"to HEAD", ok + "Content-Length: 5\r\n\r\n", true, head, true, false},
        {"204 with a body", "HTTP/1.1 204 No Content\r\n\r\nhello", true, get, true, false},
        {"404, kept by default", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", true, get, true, true},
        {"201 without freshness", "HTTP/1.0 201 Created\r\nContent-Length: 0\r\n\r\n", true, get, true, false},
        {"201 with max-age", "HTTP/1.0 201 Created\r\nCache-Control: max-age=9\r\nContent-Length: 0\r\n\r\n", true, get,
         true, true},
        {"202 marked private", "HTTP/1.0 202 OK\r\nCache-Control: private\r\nContent-Length: 0\r\n\r\n", true, get,
         true, true},
        {"500 with Expires", "HTTP/1.0 500 E\r\nExpires: Thu, 01 Jan 2099 00:00:00 GMT\r\nContent-Length: 0\r\n\r\n",
         true, get, true, true},
        {"304", "HTTP/1.0 304 Not Modified\r\nCache-Control: max-age=9\r\n\r\n", true, get, true, false},
        {"Vary: *", ok + "Vary: Accept, *\r\nContent-Length: 0\r\n\r\n", true, get, true, false},
        {"no-store, must-understand, 200", ok + "Cache-Control: no-store, must-understand\r\nContent-Length: 0\r\n\r\n",
         true, get, true, true},
        {"no-store, must-understand, 599",
         "HTTP/1.0 599 X\r\nCache-Control: max-age=9, no-store, must-understand\r\nContent-Length: 0\r\n\r\n", true,
         get, true, false},
        {"request said no-store", ok + "Content-Length: 0\r\n\r\n", true, noStore, true, false},
        {"cookie", ok + "Set-Cookie: a=b\r\nContent-Length: 0\r\n\r\n", true, get, true, false},
        {"old-style cookie", ok + "Set-Cookie2: a=b\r\nContent-Length: 0\r\n\r\n", true, get, true, false},
        {"cookie, a copy for its first use", ok + "Set-Cookie: a=b\r\nContent-Length: 0\r\n\r\n", true, firstUse, true,
         true},
        {"no-store, a copy for its first use", ok + "Cache-Control: no-store\r\nContent-Length: 0\r\n\r\n", true,
         firstUse, true, false},
        {"no-store", ok + "Cache-Control: private, NO-STORE\r\nContent-Length: 0\r\n\r\n", true, get, true, false},
        {"unreadable status line", "HTTP/1.1 200OK\r\nContent-Length: 0\r\n\r\n", true, get, false, false},
        {"interim replies dropped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok +
             "Content-Length: 5\r\n\r\nhello",
         true, get, true, true},
    };
    for (const Case& c : cases)
    {
        // The outcome must not depend on how the bytes were cut. Single bytes split every line end
        // and chunk size across calls, which shows whether the reader carries its state from one
        // feed() to the next.
        for (const size_t piece : {size_t{0}, size_t{1}, size_t{7}})
        {
            HttpReplyReader reader(c.request);
            const std::string out = feedAll(reader, c.reply, piece, c.clean);
            EXPECT_EQ(reader.complete(), c.complete) << c.name << " piece " << piece;
            EXPECT_EQ(reader.mayKeep(), c.keep) << c.name << " piece " << piece;
            // Finds where the final reply starts behind the interim ones, which are HTTP/1.1 and
            // so don't match. Rows without this text give npos, which does no harm because the
            // value is used in one branch only.
            const size_t interimEnd = c.reply.rfind("HTTP/1.0 200");
            // Wrapped in a string_view so that the text is compared and not the two pointers.
            if (std::string_view(c.name) == "interim replies dropped")
            {
                EXPECT_EQ(out, c.reply.substr(interimEnd)) << piece;
            }
            else
            {
                // Apart from interim replies, the reader passes on what it got byte for byte:
                // chunk framing, bytes beyond the length and unreadable heads included.
                EXPECT_EQ(out, c.reply) << c.name << " piece " << piece;
            }
        }
    }
}

// The framing every reader of a reply goes by, from its head alone.
TEST(HttpReplyReaderTest, HowTheBodyEnds)
{
    using End = HttpReplyReader::BodyEnd;
    struct Case
    {
        const char* head;
        bool headRequest;
        End end;
    };
    // The rows fix the order of the rules. A HEAD request, a 204 or a 304 means no body, whatever
    // the fields say. Next, chunked wins over a Content-Length. Lengths that disagree count as
    // none, so the body runs until the close, as it does after a 101.
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false, End::Length},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, End::None},
        {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false, End::None},
        {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", false, End::None},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, End::Chunks},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", false, End::Chunks},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", false, End::Close},
        {"HTTP/1.1 200 OK\r\n\r\n", false, End::Close},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", false, End::Close},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(HttpReplyReader::bodyEnd(HttpHead::parse(c.head, HttpHead::Kind::Reply), c.headRequest), c.end);
    }
}

TEST(HttpReplyReaderTest, TheBodyComesDechunkedAndNeverPastItsLength)
{
    const HttpReplyReader::Request get;
    struct Case
    {
        const char* name;
        std::string reply;
        std::string body;
    };
    // The body is the content without its framing: chunks of 5 and 1 give "hello!", with the
    // extension and the trailer left out. With length 2, "hello" gives "he", although feed() still
    // passes on the rest. After a 101 the bytes "0\r\n" are content and not a last chunk.
    const std::vector<Case> cases = {
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n1\r\n!\r\n0\r\nT: 1\r\n\r\n",
         "hello!"},
        {"length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"past the length", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhello", "he"},
        {"until close", "HTTP/1.0 200 OK\r\n\r\nhello", "hello"},
        {"no body for 304", "HTTP/1.0 304 Not Modified\r\n\r\nhello", ""},
        {"a switched protocol passes whole", "HTTP/1.1 101 Switching\r\nUpgrade: x\r\n\r\nraw\r\n0\r\n",
         "raw\r\n0\r\n"},
    };
    for (const Case& c : cases)
    {
        // Pieces of 3 cut through the five-byte bodies as well as the chunk lines, so a body has
        // to be put together from several calls.
        for (const size_t piece : {size_t{0}, size_t{1}, size_t{3}})
        {
            HttpReplyReader reader(get);
            std::string body;
            (void)feedAll(reader, c.reply, piece, true, &body);
            EXPECT_EQ(body, c.body) << c.name << " piece " << piece;
        }
    }
}

// Which bodies may pass without being fed, how much of them is left, and the end judged from
// the count alone.
TEST(HttpReplyReaderTest, APlainBodyPassingByIsCountedAsIfFed)
{
    // What plainBodyLeft() reports when no length was announced and the body may go on until the
    // close.
    constexpr int64_t Open = std::numeric_limits<int64_t>::max();
    HttpReplyReader::Request head;
    head.isGet = false;
    head.isHead = true;
    struct Case
    {
        const char* name;
        std::string fed;
        HttpReplyReader::Request request;
        // Empty where the body may not bypass the reader: the head isn't finished or readable, the
        // chunk framing has to be read, the lengths disagree, or there is no body.
        std::optional<int64_t> left;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // In the first row 3 of the 10 announced bytes came in together with the head, so 7 are left.
    const std::vector<Case> cases = {
        {"length", ok + "Content-Length: 10\r\n\r\nabc", {}, 7},
        {"until close", ok + "\r\nabc", {}, Open},
        {"head still held", ok + "Content-Length: 10\r\n", {}, std::nullopt},
        {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc", {}, std::nullopt},
        {"disagreeing lengths", ok + "Content-Length: 10\r\nContent-Length: 9\r\n\r\n", {}, std::nullopt},
        {"no body: 304", "HTTP/1.1 304 Not Modified\r\n\r\n", {}, std::nullopt},
        {"no body: HEAD", ok + "Content-Length: 10\r\n\r\n", head, std::nullopt},
        {"unreadable head", "HTTP/1.1 200OK\r\n\r\nabc", {}, std::nullopt},
    };
    for (const Case& c : cases)
    {
        HttpReplyReader reader(c.request);
        (void)reader.feed(c.fed);
        EXPECT_EQ(reader.plainBodyLeft(), c.left) << c.name;
    }

    const std::string start = ok + "Content-Length: 10\r\n\r\nabc";
    HttpReplyReader whole;
    (void)whole.feed(start);
    // 3 bytes fed and 6 counted make 9 of 10, so the end isn't reached; the single byte counted
    // next makes it 10.
    whole.passedBy(6);
    EXPECT_FALSE(whole.endsBeforeClose());
    whole.passedBy(1);
    EXPECT_TRUE(whole.endsBeforeClose());
    // A finished body has 0 bytes left, which differs from the empty value for a body that can't
    // be counted.
    EXPECT_EQ(whole.plainBodyLeft(), 0);
    // passedOn() counts the head and both kinds of body bytes: everything in start, its 3 body
    // bytes included, plus the 7 that passed by.
    EXPECT_EQ(whole.passedOn(), static_cast<int64_t>(start.size()) + 7);

    HttpReplyReader cut;
    (void)cut.feed(ok + "Content-Length: 10\r\n\r\nabc");
    // 3 + 2 = 5 of 10 bytes, so even an orderly close leaves the reply incomplete.
    cut.passedBy(2);
    cut.finish(true);
    EXPECT_FALSE(cut.complete());

    HttpReplyReader closed;
    (void)closed.feed(ok + "\r\nabc");
    // Without a length the count has no end to reach, so the clean finish() is what completes the
    // reply.
    closed.passedBy(1000);
    closed.finish(true);
    EXPECT_TRUE(closed.complete());
}

TEST(HttpReplyReaderTest, ALengthBeyondTheKeptSizeIsNotKeptFromTheHeadOn)
{
    for (const int64_t length : {HttpReplyReader::MaxKeptSize - 1000, HttpReplyReader::MaxKeptSize + 1})
    {
        HttpReplyReader reader;
        (void)reader.feed("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
        // The answer is there before a single body byte has come, so a caller needn't start
        // storing a reply whose announced length is already too large.
        EXPECT_EQ(reader.mayKeepHead(), length < HttpReplyReader::MaxKeptSize) << length;
    }
}

TEST(HttpReplyReaderTest, NothingPassesBeforeAWholeHead)
{
    // An unreadable head passes the rest as it came, and none of it is ever read as a body.
    HttpReplyReader unreadable;
    // "?" can't be part of a field name, which makes the head unreadable. The bytes still go
    // through unchanged, but "ab" and the later "cd" don't show up in body().
    EXPECT_EQ(unreadable.feed("HTTP/1.1 200 OK\n?x: y\n\nab"), "HTTP/1.1 200 OK\n?x: y\n\nab");
    EXPECT_TRUE(unreadable.body().empty());
    EXPECT_EQ(unreadable.feed("cd"), "cd");
    EXPECT_TRUE(unreadable.body().empty());

    HttpReplyReader reader;
    // An unfinished head is held back, and finish() doesn't release it: nothing was passed on, so
    // the reply isn't complete even after a clean close.
    EXPECT_TRUE(reader.feed("HTTP/1.0 200 OK\r\nContent-Le").empty());
    reader.finish(true);
    EXPECT_FALSE(reader.headPassed());
    EXPECT_FALSE(reader.complete());

    // An endless run of interim replies ends as an unreadable reply, passed on as it came.
    HttpReplyReader interim;
    std::string passed;
    // The bound is included, so MaxInterim + 1 interim replies go in. By then the reader has
    // stopped dropping them and treats the reply as one with an unreadable head.
    for (int i = 0; i <= HttpReplyReader::MaxInterim; ++i)
    {
        passed += interim.feed("HTTP/1.1 100 Continue\r\n\r\n");
    }
    EXPECT_TRUE(interim.headPassed());
    EXPECT_FALSE(interim.headReadable());
    EXPECT_FALSE(passed.empty());

    // A head that never ends is passed on raw once it reaches the bound.
    HttpReplyReader endless;
    const std::string line = "X: " + std::string(100, 'a') + "\r\n";
    std::string out = std::string(endless.feed("HTTP/1.0 200 OK\r\n"));
    // Each line adds 105 bytes without ending the head. The loop ends because the reader gives up
    // at its bound.
    while (!endless.headPassed())
    {
        out += endless.feed(line);
    }
    // The bytes held back so far come out too, not just the line that reached the bound.
    EXPECT_GE(out.size(), HttpHead::MaxLength);
    EXPECT_FALSE(endless.mayKeep());
}

} // namespace
} // namespace tarvello
