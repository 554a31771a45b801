#pragma once

#include "foundation/Url.h"
#include "origin/FetchRequest.h"
#include "origin/OriginConnector.h"
#include "prefetch/HtmlScanListener.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvello
{

class AdFilter;
class ExtensionRules;
class HostTable;
class HtmlScanner;
class LookAheadFetchOwner;
class OriginPool;
class ReplyStore;

// Fetches one page ahead of the browser into the cache. It builds its own HTTP/1.0 request
// (FetchRequest), resumes an interrupted download held in the partial store with a byte range,
// reads each reply once (HttpReplyReader: its head and body go to the page's scanner and, for a
// complete reply that may be kept, into the page file handed to its owner, see StoredReply),
// and hands the page's inline resources back to the look-ahead queue instead of fetching them.
//
// The fetch ends by finishing (the owner's onFetchDone, inside which the owner destroys it) or
// by being destroyed (cancelled). Either way, every request that has received bytes and not
// completed is kept in the partial store for a later resume.
//
// Memory is bounded: a reply that grows past MaxReplyBytes is abandoned as if cancelled (its
// part goes to the partial store) and the fetch finishes. A reply whose head its owner refuses
// (mayReceive: more than the look-ahead may still spend) is cut there, as a cancel would cut it.
//
// A fetch the browser's activity would cancel may finish quietly instead (finishQuietly): its
// reply is small and framed and comes on a kept TLS connection, so cutting it would throw away
// the connection (and a handshake for the next request) to save a few kilobytes. It then goes on
// by the same rules and gives its connection back at the end; a head that turns out otherwise, or
// a connection that ends before any reply, cuts it as the cancel would have (cutShort()).
class LookAheadFetch : public OriginConnectorOwner, public HtmlScanListener
{
public:
    static constexpr int64_t MaxReplyBytes = int64_t{16} << 20;
    static constexpr int InitialFailuresLeft = 5;
    // The most body bytes still to come of a reply that finishes quietly: a page of a manual
    // often runs to 100-300 KiB, and each one cut at a click costs a new connection.
    static constexpr int64_t QuietBodyBytes = int64_t{256} << 10;

    struct Options
    {
        LookAheadFetchOwner* owner = nullptr;
        // The address is a part of a page fetched ahead (a style sheet, a script, an image):
        // stored as a secondary item, not as a page of its own.
        bool part = false;
        const AdFilter* adRules = nullptr;        // only when advertisement images are kept out
        ExtensionRules* extensionRules = nullptr; // none: every extension is wanted
        HostTable* hostTable = nullptr;           // required
        ReplyStore* partialCache = nullptr;       // interrupted downloads ("TEMP")
        // Kept origin connections, taken from and given back to (see BrowserFetch); none: one
        // connection per request.
        OriginPool* pool = nullptr;
        std::string userAgent;
        // How its connections are made (upstream proxy, time-out; one attempt each), the
        // proxy's own port, the peer check, and the silence limits: a reply that stays silent
        // is abandoned like a cancelled fetch, since a stalled server would otherwise hold one of
        // the few look-ahead slots until the browser next connects.
        OriginConnector::Options connection;
    };

    // Builds the page's request and creates its socket (which starts connecting once the loop
    // runs). hasRequests() tells whether there is anything in flight.
    LookAheadFetch(const std::string& url, Options options);
    LookAheadFetch(const LookAheadFetch&) = delete;
    LookAheadFetch& operator=(const LookAheadFetch&) = delete;
    ~LookAheadFetch() override;

    [[nodiscard]] bool hasRequests() const { return !requests_.empty(); }
    [[nodiscard]] const Url& url() const { return url_; }
    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] const std::vector<std::unique_ptr<FetchRequest>>& requests() const { return requests_; }

    // The browser's activity cancels the look-ahead: true when this fetch may finish quietly
    // (every request wholly sent on a connected TLS connection from the pool, not a resume, its
    // head not come yet or come with at most QuietBodyBytes of a "Content-Length" body left and
    // the connection kept alive), and from now on it does.
    [[nodiscard]] bool finishQuietly();
    // It ended as a cancel would have ended it (its parts kept for a resume): its address is to
    // be fetched another time.
    [[nodiscard]] bool cutShort() const { return cutShort_; }

    // The browser takes over a running request for exactly this address: its connection (the
    // taker sets itself as its owner at once) and every byte received so far, as the browser
    // must see them (a resumed download already spliced). None when no request matches, or
    // while a resume is still undecided (the bytes would be the tail of the page only), or
    // before the whole request has been sent. The request stays, empty and without connection,
    // until the fetch is destroyed.
    struct TakeOver
    {
        std::unique_ptr<OriginConnector> connector;
        std::string received;
    };
    [[nodiscard]] std::optional<TakeOver> takeOver(const std::string& urlText);

    // OriginConnectorOwner.
    void onOriginConnected(OriginConnector& connector) override;
    void onOriginWritable(OriginConnector& connector) override;
    void onOriginData(OriginConnector& connector, const char* bytes, int length) override;
    void onOriginEnded(OriginConnector& connector, End end) override;

    // HtmlScanListener (the page's scanner).
    int onHeader(HtmlScanner& scanner, int status) override;
    void onStop(HtmlScanner& scanner) override;
    void onLink(HtmlScanner& scanner, const std::string& link, const PageContext& context) override;
    void onTitle(HtmlScanner& scanner, const std::string& title) override;
    void onInline(HtmlScanner& scanner, const std::string& resource, InlineKind kind) override;

private:
    bool startRequest(const std::string& urlText);
    // A new connector for url, a kept one unless fresh; none when the port is not valid.
    [[nodiscard]] std::unique_ptr<OriginConnector> makeConnector(const Url& url, bool fresh);
    // A reused connection failed before its reply began: the request goes again on a new one.
    [[nodiscard]] bool retryOnNewConnection(FetchRequest& request, End end);
    [[nodiscard]] FetchRequest* findRequest(const OriginConnector& connector) const;
    // Splices the held part and the 206 reply just arrived; false when they do not fit.
    [[nodiscard]] bool spliceResume(FetchRequest& request, std::string_view passed);
    // Hands the scanner of the first document what reader read of the bytes it just passed on:
    // the head (unless headBefore), then the body.
    void scanPassed(const HttpReplyReader& reader, bool headBefore);
    void removeRequest(FetchRequest* request);
    // The request's reply has ended in order: kept when it may be, else dropped.
    void requestEnded(FetchRequest& request);
    void sendPending(FetchRequest& request);
    [[nodiscard]] bool mayFinishQuietly(const FetchRequest& request) const;
    void cleanUp();
    void finish();        // the last thing a callback does
    void cutQuietFetch(); // the same, as a cancel

    Options options_;
    bool isFirstDocument_ = true;
    int failuresLeft_ = InitialFailuresLeft;
    Url url_;
    std::string redirectLocation_;
    std::unique_ptr<HtmlScanner> scanner_;
    std::vector<std::unique_ptr<FetchRequest>> requests_;
    int status_ = 0;
    int inlines_ = 0;
    int gotAlready_ = 0;
    int ignored_ = 0;
    bool quiet_ = false;
    bool cutShort_ = false;
};

} // namespace tarvello
