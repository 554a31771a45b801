#pragma once

#include "foundation/ByteBuffer.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvello
{

class LookAheadFetch;

// The proxy's side of a look-ahead fetch. onFetchDone is always the last thing a fetch does:
// the owner destroys the fetch inside it.
class LookAheadFetchOwner
{
public:
    virtual ~LookAheadFetchOwner() = default;
    // A hook with no use today.
    virtual void onFetchEvent(LookAheadFetch& fetch, int value) = 0;
    // Bytes received from the network by a fetch.
    virtual void onBytes(LookAheadFetch& fetch, int64_t count) = 0;
    // The head of the reply for address has come, with bodyLeft bytes of body announced still to
    // come (INT64_MAX: up to the close, 0: none or not told); false cuts the fetch as a cancel
    // would, before any of the body is kept.
    [[nodiscard]] virtual bool mayReceive(LookAheadFetch& /*fetch*/, const std::string& /*address*/,
                                          int64_t /*bodyLeft*/)
    {
        return true;
    }
    // With a fetch: an inline resource of its page, handed to the look-ahead queue (non-zero:
    // the fetch does not fetch it itself). Without one: non-zero when the address is already
    // cached or may not be fetched ahead.
    [[nodiscard]] virtual int offerOrCheck(LookAheadFetch* fetch, const std::string& address) = 0;
    // How many fetches could still start.
    [[nodiscard]] virtual int fetchBudget() = 0;
    // The page file (StoredReply: the head as the cache keeps it, then the body) of a complete
    // reply that may be kept, to keep in the cache as fetched ahead; isMainPage for the address
    // the fetch was started for, unless that address is itself a part of another page.
    virtual void storeResult(LookAheadFetch& fetch, const std::string& address, const ByteBuffer& page,
                             bool isMainPage) = 0;
    // The fetch has ended (the texts are copies: the fetch is gone once the owner destroys it).
    virtual void onFetchDone(LookAheadFetch& fetch, std::string address, int status, int inlines, int gotAlready,
                             int ignored, std::string redirectLocation) = 0;
};

} // namespace tarvello
