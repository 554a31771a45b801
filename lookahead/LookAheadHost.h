#pragma once

#include "foundation/ByteBuffer.h"
#include "foundation/Url.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvello
{

class SettingsStore;

// What the look-ahead needs from the proxy that runs it (the Engine implements it).
class LookAheadHost
{
public:
    virtual ~LookAheadHost() = default;
    virtual void logLine(const std::string& text) = 0;
    virtual void reportActivity() = 0;
    // Bytes received by look-ahead fetches (the "_DWPROXTRANSIT" counter).
    virtual void addNetworkBytes(int64_t count) = 0;
    // Origin sockets busy for browser connections.
    [[nodiscard]] virtual int busyOutgoing() const = 0;
    // "_OUTSOCKNO": the most look-ahead fetches at once.
    [[nodiscard]] virtual int maxOutgoing() const = 0;
    // The main settings ("BASE": _TIMEOUT, _PROXYPORT, _USEPROXY, _PROXYNAME, _NOADSHOW,
    // _NOADAHEAD, _USEDONTS).
    [[nodiscard]] virtual SettingsStore& settings() = 0;
    // The browser's last "User-Agent" value.
    [[nodiscard]] virtual std::string userAgent() const = 0;
    // The main cache: whether it holds the address; storing the page file of a reply fetched
    // ahead, as it is (anticipated, secondary for anything but the fetch's own page).
    [[nodiscard]] virtual bool cacheHolds(const Url& url) = 0;
    virtual void storeAhead(const Url& url, const ByteBuffer& page, bool secondary) = 0;
    // The don'ts list: pages fetched ahead that the browser has not asked for since.
    [[nodiscard]] virtual bool dontListHolds(const std::string& address) = 0;
    virtual void addToDontList(const std::string& address) = 0;
};

} // namespace tarvello
