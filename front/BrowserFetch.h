#pragma once

#include "foundation/HttpHead.h"
#include "foundation/HttpReplyReader.h"
#include "foundation/Url.h"
#include "origin/FetchFailure.h"
#include "origin/OriginConnector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvello
{

class BrowserFetch;
class CacheWriter;
class HostTable;
class OriginPool;

// The browser connection's side of a fetch. Calls marked so must not destroy the fetch.
class BrowserFetchOwner
{
public:
    enum class Outcome
    {
        Whole,  // the reply ended as its framing says (an unreadable head: the origin closed in order)
        Cut,    // the reply stopped part-way (reset, receive error, silence): close after it
        Failed, // nothing usable came (no connection, no whole head, the upstream proxy refused, a
                // transfer coding other than chunked): the browser gets the page of failure()
                // when it got nothing yet
        Stored, // the owner answers from its kept reply (onFetchHead said so); nothing passed on
    };

    virtual ~BrowserFetchOwner() = default;
    // The origin (or upstream proxy) was reached. Must not destroy the fetch.
    virtual void onFetchConnected(BrowserFetch& fetch) = 0;
    // Bytes received from the network. Must not destroy the fetch.
    virtual void onFetchReceived(BrowserFetch& fetch, int64_t count) = 0;
    // The next bytes of the reply for the browser, in order. During the call fetch.reply() holds
    // the head as read (when readable) and, as body(), the body bytes among these (they end
    // with them): a reader of the page takes those, not the head written for the browser. Must
    // not destroy the fetch.
    virtual void onFetchReply(BrowserFetch& fetch, std::string_view bytes) = 0;
    // The next count bytes of the reply went into the pipe given to spliceRest, after everything
    // onFetchReply had. Must not destroy the fetch.
    virtual void onFetchSpliced(BrowserFetch& /*fetch*/, int64_t /*count*/) {}
    // The request went out whole so far: the browser's body may flow again. Must not destroy
    // the fetch.
    virtual void onFetchDrained(BrowserFetch& fetch) = 0;
    // The final head of a readable reply has arrived, before anything of it is passed on. True:
    // the owner answers from its kept reply instead, and the fetch ends with Outcome::Stored.
    // Must not destroy the fetch.
    [[nodiscard]] virtual bool onFetchHead(BrowserFetch& /*fetch*/, const HttpHead& /*head*/) { return false; }
    // A copy for the page cache of the reply whose final head just arrived (and that the reply
    // reader's rule may keep); null: not kept.
    [[nodiscard]] virtual std::unique_ptr<CacheWriter> newCacheCopy(BrowserFetch& fetch) = 0;
    // The fetch is over (the cache copy committed or dropped already); the owner destroys it.
    virtual void onFetchEnded(BrowserFetch& fetch, Outcome outcome) = 0;
    // Asked before a failed attempt is repeated.
    [[nodiscard]] virtual bool mayAttemptAgain(BrowserFetch& fetch) = 0;
    // A failed attempt is being repeated now. Must not destroy the fetch.
    virtual void onFetchRetry(BrowserFetch& fetch) = 0;
};

// One request of the browser on its way to the origin server (or the upstream proxy) and its
// reply on the way back.
//
// The request goes out as framed: the request line rebuilt as HTTP/1.0 (the method as the
// browser wrote it; the path, or the whole address through an upstream proxy; never the
// fragment), the browser's header fields without those of its connection and those addressed to
// this proxy (HopByHop: "Proxy-Authorization" never reaches an origin or the upstream proxy) and
// without its "Host", then "Host" from the address and "Connection: close" (on a connection from
// the pool, HTTP/1.1 and "Connection: keep-alive"), then exactly the body that
// "Content-Length" announced, streamed as the browser sends it (the owner stops reading the
// browser while more than PendingLimit bytes wait to be taken by the origin).
//
// The reply's head must come whole within "_TIMEOUT" seconds (OriginConnector's head limit). A
// reply in a transfer coding other than chunked alone is not passed on: the fetch fails (Coding).
//
// The reply is read by HttpReplyReader: interim replies are left out, the browser gets the head
// ReplyHeadWriter::forBrowser writes with the ConnectionReuse decision and the body de-chunked, and the page cache gets
// a page file (StoredReply) committed at the end only when the reader says the reply may be kept. A revalidation
// (validators given) sends them in place of the browser's own "If-None-Match" and "If-Modified-Since".
//
// With a pool, the connection (to the origin, or to the upstream proxy for a plain address) comes
// from it (a kept one when there is one) and goes back to it once the reply has ended by its
// framing and the request went out whole; a spliced body framed by its length ends so too. A GET
// or HEAD without a body sent on a reused connection that the origin closes before any reply byte
// goes once more on a new connection: the origin may close a reused connection at any moment. Any
// other method never goes twice: the origin may have acted on it.
class BrowserFetch : public OriginConnectorOwner
{
public:
    static constexpr int64_t PendingLimit = 1024 * 1024;

    struct Request
    {
        Url url;                 // the address, fragment already cut
        HttpHead head;           // the browser's request head (Complete)
        int64_t bodyLength = 0;  // body bytes that follow the head
        std::string body;        // body bytes that arrived with the head (at most bodyLength)
        std::string credentials; // "Authorization" the browser sent, remembered for the host
        // Conditional fields of a revalidation, as lines ("If-None-Match: ...\r\n"); empty: none.
        std::string validators;
        // The browser asked to keep its connection (ConnectionReuse::asked).
        bool browserAsksReuse = false;
        // Where connections to origins are kept between requests; none: one per request.
        OriginPool* pool = nullptr;
    };

    BrowserFetch(BrowserFetchOwner& owner, HostTable& hosts, Request request, OriginConnector::Options options);
    // Takes over a connection that already carried a GET for the same address (a look-ahead
    // fetch), with what it has received; reply is fed as if it had just arrived, at start().
    BrowserFetch(BrowserFetchOwner& owner, HostTable& hosts, Url url, std::unique_ptr<OriginConnector> connector,
                 std::string received, OriginPool* pool = nullptr);
    BrowserFetch(const BrowserFetch&) = delete;
    BrowserFetch& operator=(const BrowserFetch&) = delete;
    ~BrowserFetch() override;

    // The request text that goes out for a request (head only); reuseOrigin: the connection is
    // to be kept for the next request.
    [[nodiscard]] static std::string composeHead(const Request& request, bool throughProxy, bool reuseOrigin = false);

    // Starts connecting (or, for a taken-over connection, delivers what it had received). Started
    // means everything else is reported to the owner; NoSocket: nothing is reported.
    [[nodiscard]] OriginConnector::Start start();

    // More of the request body from the browser: the bytes taken (the rest is not part of this
    // request). Takes everything up to the announced length, whatever waits already.
    [[nodiscard]] size_t sendBody(std::string_view bytes);
    [[nodiscard]] int64_t bodyLeft() const { return bodyLeft_; }
    [[nodiscard]] int64_t pendingRequest() const;

    void setReadingPaused(bool paused);
    [[nodiscard]] bool isReadingPaused() const;

    // The rest of the body may go from the origin's socket to the browser's through a pipe,
    // never entering this process: a plain (not TLS) reply being relayed without a cache copy,
    // whose body, framed by its length or by the close, has at least MinSpliced bytes to come.
    [[nodiscard]] bool maySplice() const;
    // From now on the body goes into pipe (onFetchSpliced), and no further than its framing
    // says, so the end is still told as before (Whole, Cut). True when so.
    [[nodiscard]] bool spliceRest(platform::SplicePipe& pipe);
    static constexpr int64_t MinSpliced = 256 * 1024;

    [[nodiscard]] const Url& url() const { return url_; }
    // The port the address names (its scheme's when none).
    [[nodiscard]] uint32_t port() const;
    // Why a Failed fetch failed (and, while attempts are repeated, why the last one failed).
    [[nodiscard]] FetchFailure failure() const;
    // How a Cut reply stopped, in English for the log ("reset by the origin", ...).
    [[nodiscard]] std::string_view cutCause() const;
    [[nodiscard]] bool throughProxy() const;
    // The reader of the reply (during onFetchReply: the head read and the body bytes just passed).
    [[nodiscard]] const HttpReplyReader& reply() const { return reader_; }
    // When the request went out and when the reply's head arrived (seconds since 1970).
    [[nodiscard]] int64_t requestTime() const { return requestTime_; }
    [[nodiscard]] int64_t responseTime() const { return responseTime_; }
    // Reply bytes handed to the owner so far.
    [[nodiscard]] int64_t passedOn() const { return handedOver_; }
    // The head passed on told the browser its connection stays open (ConnectionReuse).
    [[nodiscard]] bool leavesBrowserOpen() const { return leavesBrowserOpen_; }
    // An https origin that could not be trusted (its error page was the reply): why; else None.
    [[nodiscard]] tls::TlsFailure tlsFailure() const { return tlsFailure_; }

    // OriginConnectorOwner.
    void onOriginConnected(OriginConnector& connector) override;
    void onOriginWritable(OriginConnector& connector) override;
    void onOriginData(OriginConnector& connector, const char* bytes, int length) override;
    void onOriginSpliced(OriginConnector& connector, int64_t length) override;
    void onOriginEnded(OriginConnector& connector, End end) override;
    bool mayAttemptAgain(OriginConnector& connector) override;
    void onOriginRetry(OriginConnector& connector) override;

private:
    void flushRequest();
    void takeReply(std::string_view bytes);
    // The reply has ended by its framing: the connection goes back to the pool when it may.
    void releaseConnection();
    // A reused connection failed before its reply began: the request goes again on a new one.
    [[nodiscard]] bool retryOnNewConnection(OriginConnector& connector, End how);
    // Commits or drops the cache copy, then tells the owner (the last thing a path does).
    void end(BrowserFetchOwner::Outcome outcome);

    BrowserFetchOwner& owner_;
    HostTable& hosts_;
    OriginPool* pool_ = nullptr;
    OriginConnector::Options options_; // for a second connection
    std::string retryText_;            // the request, while it may go once more
    Url url_;
    std::unique_ptr<OriginConnector> connector_;
    HttpReplyReader reader_;
    std::unique_ptr<CacheWriter> cacheCopy_;
    // The reply's head may be kept: its copy is made once its first bytes went to the browser.
    bool copyComing_ = false;
    std::string outgoing_; // request bytes not yet taken by the origin
    size_t outgoingSent_ = 0;
    int64_t bodyLeft_ = 0;
    int64_t handedOver_ = 0;
    std::string received_; // a taken-over connection's bytes, delivered at start()
    std::string credentials_;
    HttpHead requestHead_;
    std::string headOut_; // the browser's head with the first body bytes
    int64_t requestTime_ = 0;
    int64_t responseTime_ = 0;
    bool browserAsked_ = false;
    bool leavesBrowserOpen_ = false;
    bool ended_ = false;
    bool startingUp_ = false;
    bool takenOver_ = false;
    bool connectedOnce_ = false;
    bool heardOrigin_ = false;
    tls::TlsFailure tlsFailure_ = tls::TlsFailure::None;
    FetchFailure failure_ = FetchFailure::None;
    End originEnd_ = End::Clean;
};

} // namespace tarvello
