#pragma once

#include "foundation/Url.h"
#include "prefetch/PageContext.h"
#include "prefetch/PrefetchEntry.h"
#include "prefetch/PrefetchRules.h"

#include <functional>
#include <string>
#include <string_view>

namespace tarvello
{

class ExtensionRules;
class LinkLearning;
class PrefetcherOwner;

// The look-ahead queue: the links found in pages, ranked by the rules, at most maxQueue of
// them. Every offered link and every browser request walks the queue once.
//
// An entry is queued -> taken by takeBest (marked in progress) -> removed when its fetch ends,
// or unmarked when the fetches are cancelled and taken again later. It also leaves when the
// browser asks for its address or when it leads to an advertisement.
//
// With a LinkLearning, the links offered and the browser's requests teach it, and takeBest ranks
// by the rules' priority plus the learned bonus (which only reorders: what may be taken is the
// rules' decision). Once the learning knows the site of a new link, a full queue gives up its
// entry ranked last for it (rather than its last entry), or keeps the link out when it ranks
// lower still.
class Prefetcher
{
public:
    static constexpr int DefaultMaxQueue = 300;

    // Opens the rules file at rulesPath ("AHEADSET.INI" in the application directory).
    explicit Prefetcher(const std::string& rulesPath, int maxQueue = DefaultMaxQueue);
    Prefetcher(const Prefetcher&) = delete;
    Prefetcher& operator=(const Prefetcher&) = delete;
    ~Prefetcher();

    void setOwner(PrefetcherOwner* owner) { owner_ = owner; }
    // Without extension rules every extension is wanted.
    void setExtensionRules(ExtensionRules* rules) { extensionRules_ = rules; }
    void setLearning(LinkLearning* learning) { learning_ = learning; }

    // Considers one link found on page (an unparsed page: the link is taken as an absolute
    // address and the current page stands for the page).
    void offerLink(const Url& page, std::string_view link, const PageContext& context);
    // Considers a resource (an absolute address) of page, a page being fetched ahead. A page
    // without its style sheets, scripts and images saves little at the click: a part ranks one
    // above every entry but the parts of the same page (which share its rank and keep their
    // order). It changes no other entry's rank.
    void offerPart(const Url& page, const Url& part);
    // The browser asked for requested: its entries leave, and the entries near it rise.
    // navigation: the request says the browser navigates to a page (for the learning).
    void noteRequest(const Url& requested, bool navigation = false);
    // 1 with the address of the best entry not in progress (marking it), 0 when there is none.
    // The best has the highest priority plus learned bonus, the first of equals winning; an entry
    // at a priority of -32000 or below is never taken, nor one that waits says must wait for now.
    [[nodiscard]] int takeBest(std::string& out, const std::function<bool(const Url&)>& waits = {});
    // Destroys every entry with exactly this address; the context of a removed entry becomes
    // the reference context for the next re-ranking.
    void removeAddress(std::string_view address);
    void clearQueue() { queue_.clear(); }
    void unmarkAll();
    void setMaxQueue(int count) { maxQueue_ = count; }

    // The first entry with exactly this address, or nullptr.
    [[nodiscard]] const PrefetchEntry* findEntry(std::string_view address) const;

    [[nodiscard]] int queueLength() const { return static_cast<int>(queue_.size()); }
    [[nodiscard]] const PrefetchQueue& queue() const { return queue_; }
    [[nodiscard]] const Url& currentPage() const { return currentPage_; }
    [[nodiscard]] const PageContext& referenceContext() const { return referenceContext_; }
    [[nodiscard]] PrefetchRules& rules() { return rules_; }

private:
    // Whether candidate may be queued at all (partOf: see PrefetcherOwner).
    [[nodiscard]] bool admits(const Url& candidate, const Url& partOf) const;
    // Queues a new entry, in place of the last one when the queue is full.
    void add(PrefetchEntry entry);
    // The learning hears of a link offered from page, and the entry takes the learning's clock.
    void noteOffered(PrefetchEntry& entry, const Url& page, const PageContext& context);
    // The rules' priority plus the learned bonus.
    [[nodiscard]] int64_t score(const PrefetchEntry& entry) const;

    PrefetcherOwner* owner_ = nullptr;
    ExtensionRules* extensionRules_ = nullptr;
    LinkLearning* learning_ = nullptr;
    int maxQueue_;
    Url currentPage_;
    PageContext referenceContext_;
    PrefetchRules rules_;
    PrefetchQueue queue_;
};

} // namespace tarvello
