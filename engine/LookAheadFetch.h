#pragma once

#include "engine/FetchRequest.h"
#include "engine/SocketEventSink.h"
#include "foundation/Url.h"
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
class ReplyStore;

// Fetches one page ahead of the browser into the cache. It builds its own HTTP/1.0 request
// (FetchRequest), resumes an interrupted download held in the partial store with a byte range,
// hands the complete reply to its owner, and hands the page's inline resources back to the
// look-ahead queue instead of fetching them.
//
// The fetch ends by finishing (the owner's onFetchDone, inside which the owner destroys it) or
// by being destroyed (cancelled). Either way, every request that has received bytes and not
// completed is kept in the partial store for a later resume.
//
// Memory is bounded: a reply that grows past MaxReplyBytes is abandoned as if cancelled (its
// part goes to the partial store) and the fetch finishes.
class LookAheadFetch : public SocketEventSink, public HtmlScanListener
{
public:
    static constexpr int64_t MaxReplyBytes = int64_t{16} << 20;
    static constexpr int InitialFailuresLeft = 5;

    struct Options
    {
        LookAheadFetchOwner* owner = nullptr;
        const AdFilter* adRules = nullptr;        // only when advertisement images are kept out
        ExtensionRules* extensionRules = nullptr; // none: every extension is wanted
        HostTable* hostTable = nullptr;           // required
        ReplyStore* partialCache = nullptr;       // interrupted downloads ("TEMP")
        std::string userAgent;
        int timeoutSeconds = 30;
        std::string proxyHost; // empty: direct
        int proxyPort = 0;
        // A reply that stays silent this long after its last byte (or after the connection) is
        // abandoned like a cancelled fetch: a stalled server would otherwise hold one of the
        // few look-ahead slots until the browser next connects. 0: no limit.
        uint32_t silenceLimitMs = 60000;
        // Asked with the peer's dotted address once connected, before anything is sent; false
        // ends the fetch. None: every address is allowed.
        std::function<bool(const std::string& peerAddress)> peerAllowed;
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

    // The browser takes over a running request for exactly this address: its socket (now
    // reporting to newOwner) and every byte received so far, as the browser must see them (a
    // resumed download already spliced). None when no request matches, or while a resume is
    // still undecided (the bytes would be the tail of the page only), or before the whole request
    // has been sent. The request stays, empty and without socket, until the fetch is destroyed.
    struct TakeOver
    {
        std::unique_ptr<AsyncSocket> socket;
        std::string received;
    };
    [[nodiscard]] std::optional<TakeOver> takeOver(const std::string& urlText, SocketEventSink* newOwner);

    // SocketEventSink.
    void onTick(AsyncSocket& socket) override;
    void onAcceptedEvent(AsyncSocket& socket, SocketEvent event, SocketHandle handle) override;
    void onSocketEvent(AsyncSocket& socket, SocketEvent event) override;
    void onAcceptedData(AsyncSocket& socket, const char* bytes, int length, SocketHandle handle) override;
    void onSocketData(AsyncSocket& socket, const char* bytes, int length) override;

    // HtmlScanListener (the page's scanner).
    int onHeader(HtmlScanner& scanner, int status) override;
    void onStop(HtmlScanner& scanner) override;
    void onLink(HtmlScanner& scanner, const std::string& link, const PageContext& context) override;
    void onTitle(HtmlScanner& scanner, const std::string& title) override;
    void onInline(HtmlScanner& scanner, const std::string& resource) override;

private:
    bool startRequest(const std::string& urlText);
    [[nodiscard]] FetchRequest* findRequest(const AsyncSocket& socket) const;
    void removeRequest(FetchRequest* request);
    void sendPending(FetchRequest& request);
    void cleanUp();
    void finish(); // the last thing a callback does

    Options options_;
    bool isFirstDocument_ = true;
    int failuresLeft_ = InitialFailuresLeft;
    Url url_;
    std::string redirectLocation_;
    std::unique_ptr<HtmlScanner> scanner_;
    std::vector<std::unique_ptr<FetchRequest>> requests_;
    uint32_t lastHeardMs_ = 0; // tick of the last byte or of the connection; 0 before it
    int status_ = 0;
    int inlines_ = 0;
    int gotAlready_ = 0;
    int ignored_ = 0;
};

} // namespace tarvello
