#pragma once

#include <cstdint>
#include <string_view>

namespace tarvello
{

// What owns a browser connection after a CONNECT request that is not intercepted: a plain
// tunnel (Tunnel). The connection routes the browser handle's events to it; each call may end
// in TunnelOwner::onTunnelDone.
class BrowserTunnel
{
public:
    virtual ~BrowserTunnel() = default;
    // Starts: early holds the bytes the browser sent after the CONNECT header. 1: under way;
    // 0: nothing could be started and nothing was sent (the owner answers and completes).
    [[nodiscard]] virtual int start(std::string_view early) = 0;
    virtual void onBrowserData(const char* bytes, int length) = 0;
    virtual void onBrowserWritable() = 0;
    virtual void onBrowserClosed() = 0;
    // False while the connection is not the browser at work (a quiet tunnel, a reused
    // connection between requests): it does not hold the look-ahead back.
    [[nodiscard]] virtual bool blocksLookAhead(uint32_t now) const = 0;
    // Once ended: a reply inside stopped part-way, and the browser's connection is to end with
    // a reset rather than an orderly close.
    [[nodiscard]] virtual bool endsCut() const { return false; }
};

} // namespace tarvello
