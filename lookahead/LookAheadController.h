#pragma once

#include "lookahead/LookAheadFetch.h"
#include "lookahead/LookAheadFetchOwner.h"
#include "prefetch/PrefetcherOwner.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvello
{

class AdFilter;
class ExtensionRules;
class HostTable;
class LinkLearning;
class LookAheadBudget;
class LookAheadHost;
class LookAheadSafety;
class OriginPool;
class PageContext;
class Prefetcher;
class ReplyStore;

// The running side of the look-ahead: the active fetches, the decisions when to start and
// cancel them, what their results become, and the page-scan events that feed the queue.
//
// How the Engine drives it:
// - Its scheduler pass, once the browser has had no request in progress for a while (see
//   Engine::schedule), calls startLookAhead() (at most one new fetch per pass; nothing while the
//   origin sockets of the browser's long replies and the fetches together reach "_OUTSOCKNO").
// - Accepting a browser connection, and sending a browser request to the network while fetches
//   run, call cancelAllLookAhead(). A browser request first tries takeOver() for its exact
//   address (which cancels the other fetches when it succeeds). A fetch whose small framed reply
//   comes on a kept TLS connection is not cut but finishes quietly (LookAheadFetch), since cutting
//   it would cost its connection; it still counts against "_OUTSOCKNO", its address is not taken
//   again meanwhile, and the browser's request for that address takes it over.
// - Every proxied browser request calls the Prefetcher's noteRequest; an address the browser
//   asks for is taken out of the don'ts list by the Engine; takeAdImage() tells whether to
//   answer with the blank image when "_NOADSHOW" is on.
// - The Engine's page-scan events: onLink -> onPageLink (or noteLastLink for a "mailto:" link
//   that went to the e-mail book), onInline -> onPageInline; the page is the connection's
//   address, or the cached page's address while a cached page is scanned.
// - The menu's and the shutdown's stop: stopLookAhead().
// - With a budget (Parts::budget), startLookAhead starts nothing more once what the page read
//   allows is spent, and skips the pages known to be too big for it; a reply announcing more
//   than is left is cut at its head (mayReceive). The pages fetched ahead are told to the
//   learning (Parts::learning), which then hears from the Prefetcher whether they were read.
// - The Engine sets this object as the Prefetcher's owner.
class LookAheadController : public LookAheadFetchOwner, public PrefetcherOwner
{
public:
    // The list of advertisement images is bounded; the oldest addresses leave first.
    static constexpr size_t MaxAdImages = 1000;

    struct Parts
    {
        LookAheadHost* host = nullptr;    // required
        Prefetcher* prefetcher = nullptr; // required
        HostTable* hostTable = nullptr;   // required
        ExtensionRules* extensionRules = nullptr;
        AdFilter* adFilter = nullptr;
        ReplyStore* partialCache = nullptr;
        LookAheadSafety* safety = nullptr;    // none: no address rules
        OriginPool* originPool = nullptr;     // kept origin connections; none: one per request
        tls::TlsClientContext* tls = nullptr; // whom https origins are checked against; none: the system's
        LinkLearning* learning = nullptr;     // hears of the pages fetched ahead; none: nothing learned
        LookAheadBudget* budget = nullptr;    // the bytes it may fetch per page read; none: no bound
    };

    explicit LookAheadController(Parts parts);
    LookAheadController(const LookAheadController&) = delete;
    LookAheadController& operator=(const LookAheadController&) = delete;
    ~LookAheadController() override;

    void startLookAhead();
    // The proxy's own listening port: its fetches never connect to it.
    void setOwnPort(int port) { ownPort_ = port; }
    // Destroys every active fetch (their parts go to the partial store) but those that finish
    // quietly, and makes their entries available again.
    void cancelAllLookAhead();
    // Empties the queue and destroys every fetch, quiet ones too.
    void stopLookAhead();
    [[nodiscard]] int activeCount() const { return static_cast<int>(fetches_.size()); }
    [[nodiscard]] const std::vector<std::unique_ptr<LookAheadFetch>>& fetches() const { return fetches_; }
    // Fetches cancelled by the browser's activity that finish quietly.
    [[nodiscard]] const std::vector<std::unique_ptr<LookAheadFetch>>& quietFetches() const { return quiet_; }

    // The browser asks for exactly the address a fetch is receiving: the socket (reporting to
    // newOwner from now on) and the bytes received so far; every fetch is then cancelled. None
    // when no fetch can hand it over.
    [[nodiscard]] std::optional<LookAheadFetch::TakeOver> takeOver(const std::string& address);

    // Page-scan events of pages delivered to the browser.
    void onPageLink(const Url& page, const std::string& link, const PageContext& context);
    void noteLastLink(const std::string& link) { lastLink_ = link; }
    void onPageInline(const Url& page, const std::string& resource, InlineKind kind);
    // Removes address (ASCII case-blind) from the advertisement images; true when it was there.
    [[nodiscard]] bool takeAdImage(const std::string& address);
    [[nodiscard]] const std::vector<std::string>& adImages() const { return adImages_; } // newest first

    // LookAheadFetchOwner.
    void onFetchEvent(LookAheadFetch& fetch, int value) override;
    void onBytes(LookAheadFetch& fetch, int64_t count) override;
    bool mayReceive(LookAheadFetch& fetch, const std::string& address, int64_t bodyLeft) override;
    int offerOrCheck(LookAheadFetch* fetch, const std::string& address) override;
    int fetchBudget() override;
    void storeResult(LookAheadFetch& fetch, const std::string& address, const ByteBuffer& page,
                     bool isMainPage) override;
    void onFetchDone(LookAheadFetch& fetch, std::string address, int status, int inlines, int gotAlready, int ignored,
                     std::string redirectLocation) override;

    // PrefetcherOwner.
    bool isPresentOrForbidden(const Url& address, const Url& partOf) override;
    bool isOnDontList(const std::string& address) override;

private:
    [[nodiscard]] bool readFlag(const char* name, bool fallback) const;
    [[nodiscard]] int readInt(const char* name, int fallback) const;
    // The page came from a local address (its host as written, or as last connected).
    [[nodiscard]] bool pageIsLocal(const Url& page) const;
    // An address a quiet fetch is still receiving waits for it; a page waits while the
    // look-ahead uses OriginPool::LookAheadPerHost connections of its origin already, so that the
    // reused connections it opens stay within what the pool keeps beside the browser's.
    [[nodiscard]] bool waits(const Url& url) const;
    void destroyFetches(bool quietAllowed);

    Parts parts_;
    int ownPort_ = 0;
    std::vector<std::unique_ptr<LookAheadFetch>> fetches_;
    std::vector<std::unique_ptr<LookAheadFetch>> quiet_;
    std::string lastLink_;
    std::vector<std::string> adImages_;
};

} // namespace tarvello
