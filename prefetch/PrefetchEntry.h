#pragma once

#include "foundation/Url.h"
#include "prefetch/PageContext.h"

#include <cstdint>
#include <list>

namespace tarvello
{

// One look-ahead candidate.
struct PrefetchEntry
{
    Url url;             // the address to fetch
    Url page;            // the page the link was found on (the current page for handed-back redirects)
    PageContext context; // where the link sat on that page; fresh when it came from no page scan
    int32_t priority = 0;
    int32_t inProgress = 0; // set while a look-ahead fetch works on the entry
    bool part = false;      // a resource of page, a page fetched ahead, rather than a page of its own
    uint64_t offeredAt = 0; // the learning's page-read clock when the link was offered (LinkLearning)
};

// The look-ahead queue, in arrival order (moving an entry to the tail keeps the others' places).
using PrefetchQueue = std::list<PrefetchEntry>;

} // namespace tarvello
