#pragma once

#include "foundation/HttpHead.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvello
{

// Follows one reply as it arrives from an origin or an upstream proxy and decides, once, what the
// whole proxy goes by: which bytes the browser gets, whether the reply came whole, and whether it
// may be kept in the page cache.
//
// Interim replies (1xx other than 101) are left out: the browser speaks HTTP/1.0 and never asked
// for them. Until the final head has arrived nothing is passed on (at most HttpHead::MaxLength
// bytes per head are held). A head that cannot be read strictly is passed on as it came, with
// everything after it, and the reply is never kept.
//
// The body is framed as the head says: no body for a reply to HEAD and for 204 and 304; else
// "Transfer-Encoding" ending in "chunked" (complete at its last chunk and the trailer's end);
// else "Content-Length" (complete at exactly that many bytes; more is an overrun); else the body
// runs until the origin closes (complete only when it closed cleanly, not by a reset or error).
class HttpReplyReader
{
public:
    // Replies above this size are relayed but never kept.
    static constexpr int64_t MaxKeptSize = int64_t{64} << 20;
    // Interim replies tolerated before the final one.
    static constexpr int MaxInterim = 16;

    // What the reply answers.
    struct Request
    {
        bool isGet = true;     // the method is exactly "GET"
        bool isHead = false;   // the method is exactly "HEAD": the reply has no body
        bool hasRange = false; // the request asked for a part ("Range")
        bool noStore = false;  // the request said "Cache-Control: no-store"
        // The copy is the look-ahead's, kept only for its first use by the same browser state
        // (the browser's own prefetch is handed out once with its cookies): "Set-Cookie" does not
        // keep it out.
        bool firstUseOnly = false;
    };

    // How a reply's body ends, by its head alone (the framing above): None for a reply to HEAD
    // (headRequest), a 204 and a 304, whatever the fields say; Chunks when "Transfer-Encoding"
    // ends in "chunked"; else Length when "Content-Length" says it (a bad one says nothing); else
    // Close. Every reader of a reply, this one and the browser's connection, frames it by this.
    enum class BodyEnd
    {
        None,
        Chunks,
        Length,
        Close,
    };
    [[nodiscard]] static BodyEnd bodyEnd(const HttpHead& reply, bool headRequest);

    HttpReplyReader() = default;
    explicit HttpReplyReader(Request request) : request_(request) {}

    // The next bytes received. Returns the bytes to pass on now (possibly none), valid until the
    // next call: a view of bytes itself once the head has passed, else of the reader's own copy.
    [[nodiscard]] std::string_view feed(std::string_view bytes);
    // The body bytes among those the last feed passed on, as the reply's sender meant them:
    // de-chunked (sizes, extensions and trailer left out), never past "Content-Length", none for
    // a reply that has no body; after a 101 every byte. Valid until the next call; empty while
    // the head is held and for an unreadable head.
    [[nodiscard]] std::string_view body() const { return bodyView_; }
    // The origin has ended the reply: cleanly (end of stream) or not (reset, receive error).
    void finish(bool clean);

    // The final head has arrived (or an unreadable one was passed on as it came).
    [[nodiscard]] bool headPassed() const { return state_ != State::Head; }
    // The final head, when it was readable.
    [[nodiscard]] const HttpHead& head() const { return head_; }
    [[nodiscard]] bool headReadable() const { return headPassed() && head_.complete(); }
    // The final status; 0 before the head or when it was unreadable.
    [[nodiscard]] int status() const { return headReadable() ? head_.status() : 0; }
    // Bytes passed on so far (head included).
    [[nodiscard]] int64_t passedOn() const { return passedOn_; }
    // The body has come whole by the reply's framing (see above).
    [[nodiscard]] bool complete() const;
    // The body needs no more bytes: a complete reply whose framing ends it before the origin
    // closes (Content-Length, chunked, or no body).
    [[nodiscard]] bool endsBeforeClose() const;
    // Bytes came beyond the end the framing allows (or a body where none may be).
    [[nodiscard]] bool overrun() const { return overrun_; }

    // The one rule for keeping a reply in the page cache: a final reply to a GET without Range and
    // without "no-store", whose status is kept by default (200, 203, 204, 300, 301, 308, 404,
    // 405, 410, 414, 501) or that says how long it is fresh ("max-age", "Expires") or that it may
    // be kept ("public", "private": this is a private cache), never 206 or 304; whose head was
    // read strictly with unambiguous framing (not both Content-Length and Transfer-Encoding, no
    // bad or disagreeing lengths, no coding other than chunked), without "Set-Cookie" or "Set-Cookie2" (unless kept
    // for its first use only), "no-store"
    // (unless with "must-understand" on a status of the standard) or "Vary: *"; complete with
    // nothing beyond its end, and at most MaxKeptSize bytes.
    [[nodiscard]] bool mayKeep() const;
    // The part of that rule the final head alone decides (false before it has arrived): a
    // "Content-Length" beyond MaxKeptSize says no at once.
    [[nodiscard]] bool mayKeepHead() const;

    // Body bytes still to come of a reply whose body is plain bytes framed by "Content-Length"
    // (what is left of it) or by the close (INT64_MAX); none while the head is held, for an
    // unreadable head or a switched protocol, for a reply that has no body, and for a chunked
    // one: only such a body may pass without being fed (passedBy).
    [[nodiscard]] std::optional<int64_t> plainBodyLeft() const;
    // count bytes of a plain body (at most plainBodyLeft()) went to the browser without passing
    // through feed: counted as feed would have counted them.
    void passedBy(int64_t count);

private:
    enum class State
    {
        Head, // collecting heads
        Body, // following the final head's framing
        Raw,  // unreadable head: passing bytes without framing
    };
    enum class Chunk
    {
        Size,
        Extension,
        SizeEnd, // CR seen after the size line
        Data,
        DataEnd, // CR or LF after the data
        DataLf,
        TrailerStart,
        TrailerLine,
        TrailerEndLf,
        TrailerLineLf,
        Done,
        Bad,
    };

    // The offset just past the empty line ending the head held, once it has arrived.
    [[nodiscard]] std::optional<size_t> scanHead();
    void takeBody(std::string_view bytes);
    void takeChunked(std::string_view bytes);

    Request request_;
    State state_ = State::Head;
    HttpHead head_;
    std::string held_; // head bytes held until the final head is known
    size_t scanned_ = 0;
    size_t lineLength_ = 0;
    bool lineIsCr_ = false;
    bool firstLine_ = true;
    int interim_ = 0;
    int64_t passedOn_ = 0;
    int64_t body_ = 0;
    bool overrun_ = false;
    bool finished_ = false;
    bool clean_ = false;
    Chunk chunk_ = Chunk::Size;
    int64_t chunkLeft_ = 0;
    int chunkDigits_ = 0;
    int64_t lineBytes_ = 0; // bytes of the current chunk-size or trailer line
    int64_t trailerBytes_ = 0;
    std::string_view bodyView_;
    std::string decoded_; // the last feed's chunk data
};

} // namespace tarvello
