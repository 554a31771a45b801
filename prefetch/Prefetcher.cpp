#include "prefetch/Prefetcher.h"

#include "foundation/AsciiFold.h"
#include "prefetch/ExtensionRules.h"
#include "prefetch/LinkLearning.h"
#include "prefetch/PrefetcherOwner.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <optional>

namespace tarvello
{

namespace
{

constexpr int32_t NeverTaken = -32000;

} // namespace

Prefetcher::Prefetcher(const std::string& rulesPath, int maxQueue) : maxQueue_(maxQueue), rules_(rulesPath) {}

Prefetcher::~Prefetcher() = default;

void Prefetcher::offerLink(const Url& page, std::string_view link, const PageContext& context)
{
    // The scanner reports an empty text for a link it could not resolve against a BASE address;
    // resolved here it would become the page's directory, which nobody linked to.
    if (link.empty())
    {
        return;
    }
    if (learning_ != nullptr)
    {
        learning_->notePageRead(page);
    }
    const Url& base = page.isParsed() ? page : currentPage_;
    Url candidate;
    if (!page.isParsed())
    {
        candidate.assign(link);
    }
    else if (resolveLink(base, link, candidate) == 0)
    {
        return;
    }
    if (!admits(candidate, Url()))
    {
        return;
    }

    const Url pageOfLink = base; // base may be the current page, which changes below
    if (currentPage_.host().empty())
    {
        currentPage_ = pageOfLink;
    }
    if (currentPage_.text() != pageOfLink.text())
    {
        currentPage_ = pageOfLink;
        rules_.applyModerator(queue_, candidate.text());
    }

    for (auto it = queue_.begin(); it != queue_.end(); ++it)
    {
        if (it->url.text() == candidate.text())
        {
            // A link met again on its page keeps the place it was first met at, and is a
            // "next" link when either says so.
            const bool samePage = it->page.text() == pageOfLink.text();
            LinkPlace place = samePage ? it->context.place() : context.place();
            place.next = place.next || context.place().next;
            if (!samePage)
            {
                noteOffered(*it, pageOfLink, context);
            }
            it->page = pageOfLink;
            it->context = context;
            it->context.setPlace(place);
            queue_.splice(queue_.end(), queue_, it);
            return;
        }
    }

    const bool onDontList = owner_ != nullptr && owner_->isOnDontList(candidate.text());
    const int priority = rules_.initialPriority(candidate, currentPage_, onDontList);
    add(PrefetchEntry{candidate, pageOfLink, context, priority, 0});
}

void Prefetcher::offerPart(const Url& page, const Url& part)
{
    if (!admits(part, page))
    {
        return;
    }
    const auto ofThisPage = [&page](const PrefetchEntry& entry)
    { return entry.part && entry.page.text() == page.text(); };
    std::optional<int64_t> highest;
    PrefetchEntry* same = nullptr;
    for (PrefetchEntry& entry : queue_)
    {
        if (!ofThisPage(entry))
        {
            highest = std::max(highest.value_or(entry.priority), int64_t{entry.priority});
        }
        if (same == nullptr && entry.url.text() == part.text())
        {
            same = &entry;
        }
    }
    const int32_t priority = highest ? static_cast<int32_t>(std::min<int64_t>(*highest + 1, INT32_MAX))
                                     : rules_.initialPriority(part, page, false);
    if (same != nullptr)
    {
        // Also a link, or a part of another page: it stays once, at the higher rank.
        same->part = true;
        same->page = page;
        same->priority = std::max(same->priority, priority);
        return;
    }
    PrefetchEntry entry{part, page, PageContext(), priority, 0};
    entry.part = true;
    add(std::move(entry));
}

bool Prefetcher::admits(const Url& candidate, const Url& partOf) const
{
    // An address that did not parse (a link climbing above its host, a relative link without a
    // page) cannot be fetched.
    if (candidate.text().empty() || !candidate.isParsed() || ascii::containsFold(candidate.path(), "javascript:"))
    {
        return false;
    }
    if (owner_ != nullptr && owner_->isPresentOrForbidden(candidate, partOf))
    {
        return false;
    }
    return extensionRules_ == nullptr || candidate.path().find('?') != std::string::npos ||
           extensionRules_->isWanted(candidate.extension());
}

void Prefetcher::add(PrefetchEntry entry)
{
    const Url page = entry.page;
    const PageContext context = entry.context;
    // Parts are fetched with their page whatever the user follows: they teach nothing.
    const auto offered = [this, &page, &context](PrefetchEntry& queued)
    {
        if (!queued.part)
        {
            noteOffered(queued, page, context);
        }
    };
    if (static_cast<int>(queue_.size()) < maxQueue_)
    {
        queue_.push_back(std::move(entry));
        offered(queue_.back());
        return;
    }
    if (queue_.empty())
    {
        return;
    }
    auto reused = std::prev(queue_.end());
    if (learning_ != nullptr && learning_->hasLearned(page))
    {
        // A full queue keeps what ranks best: the new entry takes the place of the one ranked
        // last, when that one ranks below it; otherwise it is not queued. (The last entry would
        // be the new page's previous link: a full queue would keep one link of each new page.)
        int64_t lowest = int64_t{entry.priority} +
                         (entry.part ? 0 : learning_->bonus(page, context.place(), learning_->pageReads()));
        auto worst = queue_.end();
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
        {
            const int64_t rank = it->inProgress == 0 ? score(*it) : INT64_MAX;
            if (rank < lowest)
            {
                lowest = rank;
                worst = it;
            }
        }
        if (worst == queue_.end())
        {
            return;
        }
        reused = worst;
    }
    entry.inProgress = reused->inProgress; // the place is taken over as it stands
    *reused = std::move(entry);
    offered(*reused);
    queue_.splice(queue_.end(), queue_, reused);
}

int64_t Prefetcher::score(const PrefetchEntry& entry) const
{
    return int64_t{entry.priority} +
           (learning_ != nullptr ? learning_->bonus(entry.page, entry.context.place(), entry.offeredAt) : 0);
}

void Prefetcher::noteOffered(PrefetchEntry& entry, const Url& page, const PageContext& context)
{
    if (learning_ != nullptr)
    {
        learning_->noteOffered(page, context.place());
        entry.offeredAt = learning_->pageReads();
    }
}

void Prefetcher::noteRequest(const Url& requested, bool navigation)
{
    if (learning_ != nullptr)
    {
        learning_->noteRequest(requested, findEntry(requested.text()), navigation);
    }
    removeAddress(requested.text());
    rules_.rerankForRequest(queue_, requested, referenceContext_);
}

int Prefetcher::takeBest(std::string& out, const std::function<bool(const Url&)>& waits)
{
    PrefetchEntry* best = nullptr;
    int64_t bestScore = NeverTaken;
    for (PrefetchEntry& entry : queue_)
    {
        if (entry.inProgress != 0 || entry.priority <= NeverTaken)
        {
            continue;
        }
        const int64_t rank = score(entry);
        if ((best == nullptr || rank > bestScore) && !(waits && waits(entry.url)))
        {
            best = &entry;
            bestScore = rank;
        }
    }
    if (best == nullptr)
    {
        return 0;
    }
    best->inProgress = 1;
    out = best->url.text();
    return 1;
}

void Prefetcher::removeAddress(std::string_view address)
{
    for (auto it = queue_.begin(); it != queue_.end();)
    {
        if (it->url.text() == address)
        {
            referenceContext_ = it->context;
            it = queue_.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

const PrefetchEntry* Prefetcher::findEntry(std::string_view address) const
{
    for (const PrefetchEntry& entry : queue_)
    {
        if (entry.url.text() == address)
        {
            return &entry;
        }
    }
    return nullptr;
}

void Prefetcher::unmarkAll()
{
    for (PrefetchEntry& entry : queue_)
    {
        entry.inProgress = 0;
    }
}

} // namespace tarvello
