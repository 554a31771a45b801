#pragma once

#include "foundation/Url.h"

#include <string>

namespace tarvello
{

// What the Prefetcher asks of the proxy that owns it.
class PrefetcherOwner
{
public:
    virtual ~PrefetcherOwner() = default;
    // True for an address that must not be queued: already in the main cache, or with a query
    // on a host that the query rules do not allow. partOf: the page fetched ahead whose part the
    // address is (unparsed for a link); a part on its page's own host may have a query.
    [[nodiscard]] virtual bool isPresentOrForbidden(const Url& address, const Url& partOf) = 0;
    // True when the don'ts list is in use and holds the address.
    [[nodiscard]] virtual bool isOnDontList(const std::string& address) = 0;
};

} // namespace tarvello
