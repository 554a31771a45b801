#include "prefetch/Prefetcher.h"

#include "foundation/AsciiFold.h"
#include "prefetch/ExtensionRules.h"
#include "prefetch/PrefetcherOwner.h"

#include <algorithm>
#include <cstdint>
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
            it->page = pageOfLink;
            it->context = context;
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
    if (static_cast<int>(queue_.size()) < maxQueue_)
    {
        queue_.push_back(std::move(entry));
        return;
    }
    if (!queue_.empty())
    {
        entry.inProgress = queue_.back().inProgress; // the place is taken over as it stands
        queue_.back() = std::move(entry);
    }
}

void Prefetcher::noteRequest(const Url& requested)
{
    removeAddress(requested.text());
    rules_.rerankForRequest(queue_, requested, referenceContext_);
}

int Prefetcher::takeBest(std::string& out, const std::function<bool(const Url&)>& waits)
{
    PrefetchEntry* best = nullptr;
    int32_t bestPriority = NeverTaken;
    for (PrefetchEntry& entry : queue_)
    {
        if (entry.inProgress == 0 && entry.priority > bestPriority && !(waits && waits(entry.url)))
        {
            best = &entry;
            bestPriority = entry.priority;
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
