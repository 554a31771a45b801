#include "lookahead/LookAheadController.h"

#include "foundation/AsciiFold.h"
#include "foundation/SettingsStore.h"
#include "lookahead/LookAheadHost.h"
#include "origin/HostTable.h"
#include "origin/InterceptPolicy.h"
#include "origin/OriginPool.h"
#include "prefetch/AdFilter.h"
#include "prefetch/ExtensionRules.h"
#include "prefetch/LinkLearning.h"
#include "prefetch/LookAheadBudget.h"
#include "prefetch/LookAheadSafety.h"
#include "prefetch/PageContext.h"
#include "prefetch/Prefetcher.h"

#include <algorithm>
#include <cstdlib>

namespace tarvello
{

namespace
{

constexpr std::string_view Base = "BASE";

} // namespace

LookAheadController::LookAheadController(Parts parts) : parts_(parts) {}

LookAheadController::~LookAheadController()
{
    // Parts kept for a resume are written while the fetches go.
    auto fetches = std::move(fetches_);
    fetches.clear();
    auto quiet = std::move(quiet_);
    quiet.clear();
}

bool LookAheadController::readFlag(const char* name, bool fallback) const
{
    int value = fallback ? 1 : 0;
    (void)parts_.host->settings().getBool(Base, name, value);
    return value != 0;
}

int LookAheadController::readInt(const char* name, int fallback) const
{
    int value = fallback;
    (void)parts_.host->settings().getInt(Base, name, value);
    return value;
}

bool LookAheadController::pageIsLocal(const Url& page) const
{
    if (!page.isParsed())
    {
        return false;
    }
    std::string credentials;
    return LookAheadSafety::isLocalHost(page.host()) ||
           LookAheadSafety::isLocalHost(parts_.hostTable->lookup(page.host(), credentials));
}

void LookAheadController::startLookAhead()
{
    // Whether the browser is at work is the scheduler's judgement (a reply streaming for long, a
    // download or an event stream, is not the browser waiting for a page); the origin sockets its
    // replies still hold only count against "_OUTSOCKNO".
    if (parts_.host->busyOutgoing() + static_cast<int>(fetches_.size() + quiet_.size()) >= parts_.host->maxOutgoing())
    {
        return;
    }
    // What is left of the budget of this page read, for the fetches running and the next one.
    LookAheadBudget* const budget = parts_.budget;
    if (budget != nullptr && !budget->mayStart(static_cast<int>(fetches_.size() + quiet_.size())))
    {
        return;
    }
    std::string address;
    if (parts_.prefetcher->takeBest(address, [this, budget](const Url& url)
                                    { return waits(url) || (budget != nullptr && !budget->fits(url.text())); }) == 0)
    {
        return;
    }

    // A look-ahead carries the cookies the browser last sent to the host only for a link found on
    // a page of that same host, as the browser would send them for the click. A link to another
    // host whose cookies are known is dropped: fetched without them it would be the logged-out
    // page, stored and served as if it were the user's.
    const PrefetchEntry* candidate = parts_.prefetcher->findEntry(address);
    const Url targetUrl(address);
    if (candidate != nullptr && candidate->page.isParsed() &&
        !ascii::equalsFold(candidate->page.host(), targetUrl.host()) &&
        !parts_.hostTable->cookie(targetUrl.host()).empty())
    {
        parts_.prefetcher->removeAddress(address);
        return;
    }

    LookAheadFetch::Options options;
    options.owner = this;
    options.part = candidate != nullptr && candidate->part;
    options.adRules = readFlag("_NOADSHOW", false) ? parts_.adFilter : nullptr;
    options.extensionRules = parts_.extensionRules;
    options.hostTable = parts_.hostTable;
    options.partialCache = parts_.partialCache;
    options.pool = parts_.originPool;
    options.userAgent = parts_.host->userAgent();
    options.connection.settings = OriginSettings::read(parts_.host->settings());
    options.connection.tls = parts_.tls;
    options.connection.ownPort = static_cast<uint32_t>(std::max(ownPort_, 0));
    if (parts_.safety != nullptr)
    {
        // Through an upstream proxy the connector judges the origin's name as looked up.
        const PrefetchEntry* entry = parts_.prefetcher->findEntry(address);
        const bool local = entry != nullptr && pageIsLocal(entry->page);
        LookAheadSafety* safety = parts_.safety;
        options.connection.peerAllowed = [safety, local](const std::string& peer, uint32_t port)
        { return safety->allowsPeer(peer, port, local); };
    }

    auto fetch = std::make_unique<LookAheadFetch>(address, std::move(options));
    if (fetch->hasRequests())
    {
        fetches_.push_back(std::move(fetch));
        if (budget != nullptr)
        {
            budget->noteStarted();
        }
    }
    else
    {
        // Nothing could be asked for this address; left queued, it would be taken again and
        // again.
        parts_.prefetcher->removeAddress(address);
    }
    parts_.host->reportActivity();
}

bool LookAheadController::waits(const Url& url) const
{
    const auto receiving = [&url](const auto& fetch)
    {
        return std::any_of(fetch->requests().begin(), fetch->requests().end(),
                           [&url](const auto& request) { return request->url == url.text(); });
    };
    if (std::any_of(quiet_.begin(), quiet_.end(), receiving))
    {
        return true;
    }
    if (parts_.originPool == nullptr || url.port() == 0)
    {
        return false;
    }
    const auto sameOrigin = [&](const auto& fetch)
    {
        return ascii::equalsFold(fetch->url().scheme(), url.scheme()) &&
               ascii::equalsFold(fetch->url().host(), url.host()) && fetch->url().port() == url.port();
    };
    const auto using_ = static_cast<size_t>(std::count_if(fetches_.begin(), fetches_.end(), sameOrigin) +
                                            std::count_if(quiet_.begin(), quiet_.end(), sameOrigin));
    return using_ >= OriginPool::LookAheadPerHost;
}

void LookAheadController::destroyFetches(bool quietAllowed)
{
    auto fetches = std::move(fetches_);
    fetches_.clear();
    for (auto& fetch : fetches)
    {
        if (quietAllowed && fetch->finishQuietly())
        {
            quiet_.push_back(std::move(fetch));
        }
    }
    fetches.clear();
    if (!quietAllowed)
    {
        auto quiet = std::move(quiet_);
        quiet_.clear();
        quiet.clear();
    }
    parts_.prefetcher->unmarkAll();
}

void LookAheadController::cancelAllLookAhead()
{
    destroyFetches(true);
}

void LookAheadController::stopLookAhead()
{
    parts_.prefetcher->clearQueue();
    destroyFetches(false);
    parts_.host->reportActivity();
}

std::optional<LookAheadFetch::TakeOver> LookAheadController::takeOver(const std::string& address)
{
    for (auto* list : {&fetches_, &quiet_})
    {
        for (auto fetch = list->begin(); fetch != list->end(); ++fetch)
        {
            const auto& requests = (*fetch)->requests();
            if (std::none_of(requests.begin(), requests.end(),
                             [&address](const auto& request) { return request->url == address; }))
            {
                continue;
            }
            auto taken = (*fetch)->takeOver(address);
            if (taken && list == &quiet_)
            {
                quiet_.erase(fetch); // nothing left to finish
            }
            if (taken)
            {
                cancelAllLookAhead();
            }
            return taken;
        }
    }
    return std::nullopt;
}

void LookAheadController::onPageLink(const Url& page, const std::string& link, const PageContext& context)
{
    lastLink_ = link;
    if (parts_.safety != nullptr)
    {
        Url candidate;
        const bool resolved =
            page.isParsed() ? resolveLink(page, link, candidate) != 0 : (candidate.assign(link), true);
        if (resolved && candidate.isParsed() && !parts_.safety->allowsCandidate(candidate, pageIsLocal(page)))
        {
            return;
        }
    }
    parts_.prefetcher->offerLink(page, link, context);
}

void LookAheadController::onPageInline(const Url& page, const std::string& resource, InlineKind kind)
{
    if (parts_.adFilter == nullptr || parts_.adFilter->isAdvertisement(page, Url(resource), kind) == 0)
    {
        return; // the browser loads the resources of its pages itself
    }
    parts_.host->logLine("...Advertisement <" + resource + "> in " + page.text());
    if (std::find(adImages_.begin(), adImages_.end(), resource) == adImages_.end())
    {
        adImages_.insert(adImages_.begin(), resource);
        if (adImages_.size() > MaxAdImages)
        {
            adImages_.pop_back();
        }
    }
    if (readFlag("_NOADAHEAD", false))
    {
        // The link reported last before the image is the advertised one. The queue holds
        // resolved addresses, so the link is removed as written and as resolved on its page.
        parts_.prefetcher->removeAddress(lastLink_);
        Url resolved;
        if (page.isParsed() && resolveLink(page, lastLink_, resolved) != 0)
        {
            parts_.prefetcher->removeAddress(resolved.text());
        }
        parts_.host->logLine("*** Ignoring advertised link " + lastLink_);
    }
}

bool LookAheadController::takeAdImage(const std::string& address)
{
    const auto found = std::find_if(adImages_.begin(), adImages_.end(),
                                    [&](const std::string& image) { return ascii::equalsFold(image, address); });
    if (found == adImages_.end())
    {
        return false;
    }
    adImages_.erase(found);
    return true;
}

void LookAheadController::onFetchEvent(LookAheadFetch&, int) {}

void LookAheadController::onBytes(LookAheadFetch&, int64_t count)
{
    parts_.host->addNetworkBytes(count);
    if (parts_.budget != nullptr)
    {
        parts_.budget->noteBytes(count);
    }
}

bool LookAheadController::mayReceive(LookAheadFetch&, const std::string& address, int64_t bodyLeft)
{
    if (parts_.budget == nullptr)
    {
        return true;
    }
    const int64_t left = std::max<int64_t>(parts_.budget->left(), 0);
    if (parts_.budget->mayReceive(address, bodyLeft))
    {
        return true;
    }
    parts_.host->logLine("Sneak put off: <" + address + ">, " + std::to_string(bodyLeft) + " bytes, " +
                         std::to_string(left) + " left for this page");
    return false;
}

int LookAheadController::offerOrCheck(LookAheadFetch* fetch, const std::string& address)
{
    if (fetch == nullptr)
    {
        return isPresentOrForbidden(Url(address), Url()) ? 1 : 0;
    }
    if (parts_.safety != nullptr && !parts_.safety->allowsCandidate(Url(address), pageIsLocal(fetch->url())))
    {
        return 0; // refused: the fetch counts it as ignored
    }
    parts_.prefetcher->offerPart(fetch->url(), Url(address));
    return 1;
}

int LookAheadController::fetchBudget()
{
    return parts_.prefetcher->queueLength() == 0 ? parts_.host->maxOutgoing() : 0;
}

void LookAheadController::storeResult(LookAheadFetch&, const std::string& address, const ByteBuffer& page,
                                      bool isMainPage)
{
    if (isMainPage)
    {
        parts_.host->addToDontList(address);
        const PrefetchEntry* entry = parts_.prefetcher->findEntry(address);
        if (parts_.learning != nullptr && entry != nullptr)
        {
            parts_.learning->noteFetchedAhead(*entry);
        }
    }
    parts_.host->storeAhead(Url(address), page, !isMainPage);
}

void LookAheadController::onFetchDone(LookAheadFetch& fetch, std::string address, int status, int inlines,
                                      int gotAlready, int ignored, std::string redirectLocation)
{
    const bool cut = fetch.cutShort();
    if (!cut)
    {
        parts_.host->logLine("Sneak: <" + address + ">, HTTP " + std::to_string(status) + ", " +
                             std::to_string(inlines) + " inlines, " + std::to_string(ignored) + " ignored, " +
                             std::to_string(gotAlready) + " got already");
        parts_.prefetcher->removeAddress(address);
    }
    for (auto* list : {&fetches_, &quiet_})
    {
        const auto owned = std::find_if(list->begin(), list->end(),
                                        [&fetch](const auto& candidate) { return candidate.get() == &fetch; });
        if (owned != list->end())
        {
            std::unique_ptr<LookAheadFetch> done = std::move(*owned);
            list->erase(owned);
            done.reset();
            break;
        }
    }
    parts_.host->reportActivity();
    if (cut)
    {
        return; // as if cancelled: its entry is taken again later
    }
    if ((status == 301 || status == 302) && !redirectLocation.empty())
    {
        // Today's servers often send a relative Location: it is read against the fetched address.
        Url target;
        if (resolveLink(Url(address), redirectLocation, target) != 0 && target.isParsed())
        {
            if (parts_.safety == nullptr || parts_.safety->allowsCandidate(target, pageIsLocal(Url(address))))
            {
                parts_.prefetcher->offerLink(Url(), target.text(), PageContext());
            }
        }
    }
}

bool LookAheadController::isPresentOrForbidden(const Url& address, const Url& partOf)
{
    if (ascii::equalsFold(address.scheme(), "https://") &&
        !InterceptPolicy::opens(parts_.host->settings(), address.host()))
    {
        return true;
    }
    // A query marks a link that may act (a search, a form's answer): only the hosts the query
    // rules name are asked. A part of a page fetched ahead, on that page's own host, is what the
    // browser fetches with the page anyway ("style.css?v=3"); the safety rules still judge it.
    const bool ownPart = partOf.isParsed() && ascii::equalsFold(partOf.host(), address.host());
    if (address.path().find('?') != std::string::npos && !ownPart &&
        (parts_.extensionRules == nullptr || !parts_.extensionRules->isQueryAllowed(address.host())))
    {
        return true;
    }
    return parts_.host->cacheHolds(address);
}

bool LookAheadController::isOnDontList(const std::string& address)
{
    return readFlag("_USEDONTS", false) && parts_.host->dontListHolds(address);
}

} // namespace tarvello
