#pragma once

#include "front/BrowserTunnel.h"
#include "net/AsyncSocket.h"
#include "net/SocketEventSink.h"
#include "origin/OriginConnector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

class HostTable;
class HttpHead;
class SettingsStore;
class Tunnel;

namespace platform
{
class Timer;
}

// What a tunnel tells the one that made it (the Engine). Every call may destroy the tunnel
// except where stated; the tunnel touches nothing of itself after onTunnelDone.
class TunnelOwner
{
public:
    virtual ~TunnelOwner() = default;
    // Bytes that came from the network and a send to the browser accepted ("_DWTRANSIT"). The
    // tunnel's own "200 Connection established" line and error pages are not counted. Must not
    // destroy the tunnel.
    virtual void onTunnelRelayed(Tunnel& tunnel, int64_t bytes) = 0;
    // Bytes received from the origin or the upstream proxy ("_DWPROXTRANSIT"). Must not destroy
    // the tunnel.
    virtual void onTunnelReceived(Tunnel& tunnel, int64_t bytes) = 0;
    // Bytes passed through the tunnel (either way): browser activity. Called at most once per
    // ActivityReportMs while bytes keep passing, and at once when bytes pass after a quiet
    // spell. Must not destroy the tunnel.
    virtual void onTunnelActivity(Tunnel& tunnel) = 0;
    // The tunnel has ended: a side closed and what was pending has been passed on, or every
    // attempt failed and the "Sitio no encontrado" reply has been sent, or the upstream proxy
    // refused, or the address reached turned out to be the proxy itself (403 reply sent). The
    // owner destroys the tunnel here and releases the browser handle (closeAccepted, or
    // abortAccepted when the tunnel endsCut()).
    virtual void onTunnelDone(BrowserTunnel& tunnel) = 0;
};

// The settings a tunnel reads, all from section "BASE": those of every origin connection, and
// the ports a tunnel may go to.
struct TunnelSettings : OriginSettings
{
    std::string tunnelPorts = std::string(DefaultTunnelPorts); // "_TUNNELPORTS"

    static constexpr std::string_view DefaultTunnelPorts = "443";

    // Reads the values from settings (absent or unreadable values keep the defaults).
    [[nodiscard]] static TunnelSettings read(const SettingsStore& settings);
    // Writes "_TUNNELPORTS" with its default when it is absent.
    static void writeDefaults(SettingsStore& settings);
};

// HTTPS through the proxy: one browser connection that asked "CONNECT host:port HTTP/1.x".
//
// The tunnel connects to host:port (directly, or through the upstream proxy with
// "CONNECT host:port HTTP/1.0" whose 2xx answer it waits for), answers the browser
// "HTTP/1.0 200 Connection established\r\n\r\n", then relays bytes both ways, unread and
// unstored, until either side closes. When the origin closes, what is pending for the browser is
// sent first; when the browser closes, what is pending for the origin is offered to it in one
// send (the browser's handle is gone with its close, so nothing can wait for it). Lookup,
// connect and time-out failures are retried up to "_RETRY" attempts in all, then answered with
// the "Sitio no encontrado" reply.
//
// Memory per tunnel is bounded: each direction holds at most PendingLimit bytes plus one
// delivery (AsyncSocket::GatherLimit); above PendingLimit the tunnel stops reading the side
// that gives, until the side that takes has drained below half of it (back-pressure).
//
// How the Engine routes a browser connection to a tunnel:
//
// 0. Settings: TunnelSettings::writeDefaults(settings) with the other defaults at start.
// 1. Dispatch, before any other rule: when Tunnel::parseConnect(head, target) holds for the
//    complete request head (RequestRules::frame says Complete; a CONNECT has no body), call
//    Tunnel::check(target, TunnelSettings::read(settings).tunnelPorts, listeningPort, endpoint).
//    - BadTarget: answer RequestRules::BadRequestReply and complete.
//    - PortNotAllowed / OwnAddress: answer Tunnel::refusalPage(verdict, ports) and complete.
//    - Allowed: count the request in "_DWURLTRANSIT" if wanted, log the target, make
//      std::make_unique<Tunnel>(owner, *listener_, connection.socket, endpoint, settings,
//      hostTable_), keep it with the connection (the connection now belongs to the tunnel: no
//      other state of it is used), and call tunnel->start(bytes after the header). When start
//      returns 0 no socket could be made: answer RequestRules::SiteNotFoundReply and complete.
// 2. Browser handle events on the listener, for a connection that has a tunnel:
//    - onAcceptedData(bytes, length)         -> tunnel->onBrowserData(bytes, length)
//    - onAcceptedEvent(Writable)             -> tunnel->onBrowserWritable()
//    - onAcceptedEvent(Closed)               -> tunnel->onBrowserClosed()
//    Each of these may end in onTunnelDone (which completes the connection, destroying the
//    tunnel) before it returns: touch nothing afterwards.
// 3. The tunnel's origin connection belongs to the tunnel (it is its owner): the Engine
//    routes none of its events, and it is not counted in the Engine's busy origin sockets (a
//    tunnel may stay open for minutes). Its ticks do not reach the Engine's scheduler.
// 4. Scheduler: a tunnel connection is skipped by the pump pass. When deciding whether the
//    browser is idle, a connection whose tunnel says blocksLookAhead(now) == false counts as
//    absent: an open tunnel that has passed no bytes for IdleAfterMs does not hold the
//    look-ahead back. A new tunnel cancels the look-ahead like any accepted connection, and
//    onTunnelActivity should do what a browser request does (idle time reset, look-ahead
//    cancelled).
// 5. onTunnelRelayed adds to the relayed counter ("_DWTRANSIT"), onTunnelReceived to the
//    received one ("_DWPROXTRANSIT").
// 6. onTunnelDone: complete the connection (it logs, releases the browser handle); destroying
//    the tunnel closes its origin socket. Destroying the Engine simply destroys its tunnels.
class Tunnel : public OriginConnectorOwner, public BrowserTunnel
{
public:
    // Pending bytes per direction above which the giving side stops being read.
    static constexpr int64_t PendingLimit = 256 * 1024;
    // A tunnel that has passed no bytes for this long no longer holds the look-ahead back.
    static constexpr uint32_t IdleAfterMs = 5000;
    // onTunnelActivity comes at most this often while bytes keep passing.
    static constexpr uint32_t ActivityReportMs = 250;
    // Longest upstream proxy answer header looked at.
    static constexpr size_t MaxProxyHeader = 64 * 1024;

    static constexpr std::string_view EstablishedReply = "HTTP/1.0 200 Connection established\r\n\r\n";

    // The host and port of a CONNECT target.
    struct Endpoint
    {
        std::string host; // as written, without the brackets of an IPv6 literal
        uint32_t port = 0;
        [[nodiscard]] std::string text() const; // "host:port" (an IPv6 host in brackets)
    };

    enum class Verdict
    {
        Allowed,
        BadTarget,      // not "host:port" with a port from 1 to 65535
        PortNotAllowed, // the port is not in "_TUNNELPORTS"
        OwnAddress,     // a loopback address (any spelling) with the proxy's own port
    };

    // True when head (a request head as RequestRules::frame read it) has the request line
    // "CONNECT target HTTP/..." (method compared ignoring case); target := its request target.
    [[nodiscard]] static bool parseConnect(const HttpHead& head, std::string& target);
    // Decides whether a CONNECT to target may open. tunnelPorts: the "_TUNNELPORTS" value, port
    // numbers separated by commas, semicolons or blanks (anything else in it is ignored).
    // ownPort: the proxy's listening port. endpoint is filled for Allowed.
    [[nodiscard]] static Verdict check(std::string_view target, std::string_view tunnelPorts, uint32_t ownPort,
                                       Endpoint& endpoint);
    // The port numbers of a "_TUNNELPORTS" value, in the order written.
    [[nodiscard]] static std::vector<uint32_t> parsePorts(std::string_view tunnelPorts);
    // True for every spelling of a loopback or unspecified host: "localhost" and names under
    // ".localhost", 127/8 and 0/8 in any IPv4 form that the resolver accepts ("127.1",
    // "2130706433", "0x7f.0.0.1"), and every IPv6 literal (the proxy speaks IPv4 only, so an
    // IPv6 literal can never be a remote peer; refusing it at the proxy's own port costs nothing).
    [[nodiscard]] static bool isLoopbackHost(std::string_view host);
    // The reply (status 403, Spanish page) for PortNotAllowed and OwnAddress.
    [[nodiscard]] static std::string refusalPage(Verdict verdict, std::string_view tunnelPorts);

    Tunnel(TunnelOwner& owner, AsyncSocket& listener, SocketHandle browser, Endpoint target, TunnelSettings settings,
           HostTable& hostTable);
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;
    ~Tunnel() override;

    // Starts the first attempt. early: bytes the browser sent after the CONNECT header, passed on
    // once the tunnel is open. 1: under way (everything else is reported through the owner);
    // 0: no socket could be made, nothing was sent, the owner answers and ends the connection.
    [[nodiscard]] int start(std::string_view early = {}) override;

    // Events of the browser's accepted handle, routed by the owner. Each may end in onTunnelDone.
    void onBrowserData(const char* bytes, int length) override;
    void onBrowserWritable() override;
    void onBrowserClosed() override;

    [[nodiscard]] SocketHandle browser() const { return browser_; }
    // Connected (and the upstream proxy agreed) and the browser was told so.
    [[nodiscard]] bool isOpen() const { return state_ == State::Open; }
    // Tick of the last bytes passed either way (of the start before any did).
    [[nodiscard]] uint32_t lastActivityTick() const { return lastActivityTick_; }
    // False for an open tunnel that has passed no bytes for IdleAfterMs; true while it connects.
    [[nodiscard]] bool blocksLookAhead(uint32_t now) const override;
    [[nodiscard]] int64_t pendingToBrowser() const { return toBrowser_.size(); }
    [[nodiscard]] int64_t pendingToOrigin() const { return toOrigin_.size(); }
    [[nodiscard]] int attemptsMade() const { return origin_ != nullptr ? origin_->attemptsMade() : attemptsMade_; }

    // OriginConnectorOwner, for the origin connection.
    void onOriginConnected(OriginConnector& connector) override;
    void onOriginWritable(OriginConnector& connector) override;
    void onOriginData(OriginConnector& connector, const char* bytes, int length) override;
    void onOriginEnded(OriginConnector& connector, End end) override;

private:
    enum class State
    {
        Idle,           // not started yet
        Connecting,     // lookup and connect of an attempt
        ProxyHandshake, // CONNECT sent to the upstream proxy, its answer header being collected
        Waiting,        // between attempts
        Open,           // relaying
        Ending,         // a side closed: passing on what is pending, then done
    };

    // Bytes waiting for one side, in order; sent bytes are released.
    class Pending
    {
    public:
        void append(const char* bytes, size_t length);
        [[nodiscard]] std::string_view view() const;
        void consume(size_t count);
        [[nodiscard]] int64_t size() const { return static_cast<int64_t>(data_.size() - offset_); }
        [[nodiscard]] bool empty() const { return size() == 0; }

    private:
        std::string data_;
        size_t offset_ = 0;
    };

    [[nodiscard]] bool attempt();
    // Releases the origin connection (keeping its count of attempts) and the handshake timer.
    void dropOrigin();
    void onProxyAnswer(const char* bytes, int length);
    void open(const char* rest, size_t length);
    // Each returns false when the tunnel is gone (finished).
    [[nodiscard]] bool flushToBrowser();
    [[nodiscard]] bool flushToOrigin();
    void updateReading();
    void noteBytesPassed();
    void sendHandshake();
    void originClosed();
    // Sends reply to the browser with one send, then finishes.
    void fail(std::string_view reply);
    // The last thing any path does: the owner destroys the tunnel.
    void finish();

    TunnelOwner& owner_;
    AsyncSocket& listener_;
    SocketHandle browser_;
    Endpoint target_;
    TunnelSettings settings_;
    HostTable& hostTable_;
    std::unique_ptr<OriginConnector> origin_;
    std::unique_ptr<platform::Timer> handshakeTimer_;
    State state_ = State::Idle;
    int attemptsMade_ = 0;
    uint32_t lastActivityTick_ = 0;
    uint32_t lastReportTick_ = 0;
    bool reportedOnce_ = false;
    bool browserWritable_ = true;
    bool originWritable_ = true;
    std::string proxyAnswer_;
    Pending toBrowser_;
    Pending toOrigin_;
    // Leading bytes of toBrowser_ made by the tunnel itself (not counted as relayed).
    int64_t ownBytesPending_ = 0;
    bool originPaused_ = false;
    bool browserPaused_ = false;
    // The CONNECT request for the upstream proxy, and how much of it was sent.
    std::string handshake_;
    size_t handshakeSent_ = 0;
};

} // namespace tarvello
