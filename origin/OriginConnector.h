#pragma once

#include "net/AsyncSocket.h"
#include "net/SocketEventSink.h"
#include "origin/FetchFailure.h"
#include "tls/TlsFailure.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvello
{

class HostTable;
class OriginConnector;
class SettingsStore;

namespace platform
{
class Resolver;
class SplicePipe;
class Timer;
} // namespace platform

namespace tls
{
class TlsClientContext;
class TlsSession;
} // namespace tls

// The "BASE" values every connection that leaves the machine follows, read by one rule.
struct OriginSettings
{
    static constexpr uint32_t DefaultTimeoutSeconds = 30;

    bool useProxy = false;                           // "_USEPROXY"
    std::string proxyName;                           // "_PROXYNAME"
    uint32_t proxyPort = 80;                         // "_PROXYPORT"
    uint32_t timeoutSeconds = DefaultTimeoutSeconds; // "_TIMEOUT"; absent, 0 or less: the default
    int attempts = 3;                                // "_RETRY": attempts in all; 0 or less: no limit

    [[nodiscard]] static OriginSettings read(const SettingsStore& settings);
};

// What a connector tells the one that made it. Every call may destroy the connector.
class OriginConnectorOwner
{
public:
    enum class End
    {
        Clean,       // the peer closed in order (end of stream)
        Broken,      // a reset or receive error: what came may be cut short
        Silent,      // the peer stayed silent past its limit (see OriginConnector)
        Unreachable, // every attempt failed (lookup, connect or its time-out)
        Refused,     // the address reached is the proxy itself, or the owner's peer check said no
        Untrusted,   // the TLS handshake with the origin failed: an unverified certificate, a
                     // wish for a client certificate, no common protocol (tlsFailure() says which);
                     // nothing of the origin's was delivered
    };

    virtual ~OriginConnectorOwner() = default;
    // Connected and allowed: sending may begin.
    virtual void onOriginConnected(OriginConnector& connector) = 0;
    // A send taken in part may go on.
    virtual void onOriginWritable(OriginConnector& connector) = 0;
    virtual void onOriginData(OriginConnector& connector, const char* bytes, int length) = 0;
    // length bytes went into the receive pipe (receiveInto); only owners that set one hear it.
    virtual void onOriginSpliced(OriginConnector& /*connector*/, int64_t /*length*/) {}
    // The connection is over (or never came about); the owner usually destroys the connector.
    virtual void onOriginEnded(OriginConnector& connector, End end) = 0;
    // Asked before a failed attempt is repeated; false: asked again a little later.
    [[nodiscard]] virtual bool mayAttemptAgain(OriginConnector& /*connector*/) { return true; }
    // A failed attempt is being repeated now. Must not destroy the connector.
    virtual void onOriginRetry(OriginConnector& /*connector*/) {}
};

// One connection to an origin server, or to the upstream proxy in its place, made the one way
// the browser's fetches, the tunnels and the look-ahead share:
// - the upstream proxy ("_USEPROXY", "_PROXYNAME", "_PROXYPORT") is used when set;
// - names are looked up through the HostTable (a known host is connected by address) and the
//   address reached is remembered there;
// - lookup and connect failures (and a connect not done within "_TIMEOUT" seconds) are retried
//   up to "_RETRY" attempts in all, RetryDelayMs apart, once the owner allows;
// - the proxy itself is never reached: a loopback or unspecified host in any spelling, or a name
//   that resolved to such an address, at the proxy's own port is refused before a byte is sent,
//   and so is a peer the owner's check refuses;
// - with silence limits on (HTTP fetches; tunnels go without), a peer that sends nothing for
//   "_TIMEOUT" seconds after the connection (or after the last request bytes it took), or for
//   MidReplySilenceMs between two deliveries, ends the connection as Silent; with headLimit on,
//   the reply's whole head must come within "_TIMEOUT" seconds too (bytes of a head that comes
//   a line at a time do not restart the time), until the owner says it came (headArrived);
// - a connection that fails before its reply says why (failure());
// - the end tells an orderly close from a reset or receive error;
// - with a TLS context (https addresses), the connection to the origin is TLS, inside a CONNECT
//   to the upstream proxy when there is one: the owner hears onOriginConnected once the origin's
//   certificate has been verified, sends and receives plain bytes, and a failed handshake ends
//   the connection as Untrusted. A TLS connection ends Clean only after the origin's
//   close_notify: a bare close may be a cut, and counts as Broken.
class OriginConnector : public SocketEventSink
{
public:
    static constexpr uint32_t RetryDelayMs = 50;
    static constexpr uint32_t MidReplySilenceMs = 60000;

    struct Options
    {
        OriginSettings settings;
        // The proxy's own listening port (0: not known yet, nothing to refuse).
        uint32_t ownPort = 0;
        bool silenceLimits = true;
        // The silence allowed between two deliveries once the reply has begun.
        uint32_t replySilenceMs = MidReplySilenceMs;
        // The reply's head must come whole within "_TIMEOUT" (see above).
        bool headLimit = false;
        // A connection that the peer closes before sending anything counts as a failed attempt
        // (an upstream proxy hanging up on a handshake); otherwise it is an ordinary end.
        bool earlyCloseIsFailedAttempt = false;
        // Receive sizes (0: the socket's own).
        int initialReadSize = 0;
        int maxReadSize = 0;
        // Asked with the peer's dotted address and port once connected, before anything is
        // sent; false refuses the connection. Through an upstream proxy the peer is the proxy,
        // so the origin's name is looked up first and asked about with the origin's port, before
        // the proxy is connected; a name that cannot be looked up is refused. None: every peer
        // but the proxy itself is allowed.
        std::function<bool(const std::string& address, uint32_t port)> peerAllowed;
        // Remembered for the origin host with its address (a direct connection only); none
        // leaves the host's credentials as they are.
        const std::string* credentials = nullptr;
        // TLS to the origin, verified by this context's authorities; none: plain TCP.
        tls::TlsClientContext* tls = nullptr;
        // Told once the TLS handshake of a new connection is done, before the owner hears of
        // it. Must not destroy the connector.
        std::function<void(const OriginConnector&)> tlsEstablished;
        // Made by an OriginPool, which takes it back after a reply: its requests ask the origin
        // (or the upstream proxy) to keep the connection open for the next one.
        bool pooled = false;
    };

    enum class Start
    {
        Started,  // under way: everything else is reported to the owner (a target that is the
                  // proxy itself included: it ends as Refused once the loop runs)
        NoSocket, // no socket could be made; nothing is reported
    };

    OriginConnector(OriginConnectorOwner& owner, HostTable& hosts, std::string host, uint32_t port, Options options);
    OriginConnector(const OriginConnector&) = delete;
    OriginConnector& operator=(const OriginConnector&) = delete;
    ~OriginConnector() override;

    // Starts the first attempt; on a reused connection taken for another request (reuse), tells
    // the owner it is connected once the loop runs, as for a new one.
    [[nodiscard]] Start start();

    // Kept between requests: no silence limit runs, reading goes on (so that a close or a stray
    // byte is seen at once) and the owner hears of it.
    void setIdle(OriginConnectorOwner& holder);
    // A reused connection taken for the next request, on the same origin, upstream proxy and TLS
    // context: from now on it belongs to owner and follows options (read sizes, silence limits);
    // its silence limit runs afresh from the next request.
    void reuse(OriginConnectorOwner& owner, Options options);
    // The connection carried an earlier request (taken from the kept ones).
    [[nodiscard]] bool isReused() const { return reused_; }

    // The reply's head has come whole: from now on only the silence between deliveries counts.
    void headArrived() { headArrived_ = true; }
    // Why the connection ended before a reply (the last failed attempt's cause, a silent origin,
    // the proxy itself); None while nothing failed.
    [[nodiscard]] FetchFailure failure() const { return failure_; }

    // The owner found the connection unusable before its reply began (an upstream proxy that
    // did not answer its handshake in time): it is dropped and counts as a failed attempt.
    void failAttempt();

    // One send on the connection: the bytes taken (fewer than length: wait for onOriginWritable).
    [[nodiscard]] int64_t send(const char* bytes, int64_t length);
    void setReadingPaused(bool paused);
    [[nodiscard]] bool isReadingPaused() const;
    // What the origin sends next goes into pipe, at most limit bytes (onOriginSpliced), never
    // through this process: only on a plain connection (no TLS, no CONNECT answer awaited).
    // True when it is so from now on.
    [[nodiscard]] bool receiveInto(platform::SplicePipe& pipe, int64_t limit);
    // Another owner from now on (a look-ahead fetch handing its connection to the browser).
    void setOwner(OriginConnectorOwner& owner) { owner_ = &owner; }

    // Requests go to the upstream proxy in its form (absolute addresses): not when TLS runs inside
    // a CONNECT to it.
    [[nodiscard]] bool throughProxy() const { return options_.settings.useProxy && options_.tls == nullptr; }
    [[nodiscard]] bool isTls() const { return options_.tls != nullptr; }
    // Its requests go as HTTP/1.1 with "Connection: keep-alive" (Options::pooled).
    [[nodiscard]] bool asksToReuse() const { return options_.pooled; }
    // Why an Untrusted connection failed.
    [[nodiscard]] tls::TlsFailure tlsFailure() const { return tlsFailure_; }
    // The TLS session resumed an earlier one (no full handshake).
    [[nodiscard]] bool tlsResumed() const;
    [[nodiscard]] bool isConnected() const { return connected_; }
    // The address the peer check judged, with originPort(): the origin's as looked up when an
    // upstream proxy is reached in its place (empty when nothing was judged), else the peer's.
    [[nodiscard]] const std::string& checkedAddress() const
    {
        return options_.settings.useProxy ? originAddress_ : peerAddress_;
    }
    [[nodiscard]] int attemptsMade() const { return attemptsMade_; }
    // The origin asked for, whether or not an upstream proxy is reached in its place.
    [[nodiscard]] const std::string& originHost() const { return originHost_; }
    [[nodiscard]] uint32_t originPort() const { return originPort_; }
    [[nodiscard]] const Options& options() const { return options_; }

    // True for every spelling of a loopback or unspecified host: "localhost" and names under
    // ".localhost", 127/8 and 0/8 in any IPv4 form that the resolver accepts ("127.1",
    // "2130706433", "0x7f.0.0.1"), and every IPv6 literal (the proxy speaks IPv4 only, so an
    // IPv6 literal can never be a remote peer).
    [[nodiscard]] static bool isLoopbackHost(std::string_view host);
    // host:port names this proxy, listening on ownPort.
    [[nodiscard]] static bool isOwnAddress(std::string_view host, uint32_t port, uint32_t ownPort);

    // SocketEventSink.
    void onTick(AsyncSocket& socket) override;
    void onAcceptedEvent(AsyncSocket& socket, SocketEvent event, SocketHandle handle) override;
    void onSocketEvent(AsyncSocket& socket, SocketEvent event) override;
    void onAcceptedData(AsyncSocket& socket, const char* bytes, int length, SocketHandle handle) override;
    void onSocketData(AsyncSocket& socket, const char* bytes, int length) override;
    void onSocketSpliced(AsyncSocket& socket, int64_t length) override;

private:
    [[nodiscard]] bool attempt();
    // Through an upstream proxy with a peer check: looks the origin's name up, then attempts.
    [[nodiscard]] bool lookUpOrigin();
    void onOriginLookedUp(bool found, uint32_t address);
    void attemptFailed(FetchFailure why);
    // The cause of a failed connect by the socket's event and error, as the owner is told it.
    [[nodiscard]] FetchFailure connectFailure(SocketEvent event) const;
    void retryWhenAllowed();
    void onConnected();
    void beginTls(std::string_view early);
    // Sends what the TLS session has for the origin; false when the connection ended.
    [[nodiscard]] bool flushTls();
    void takeProxyAnswer(const char* bytes, int length);
    void takeTls(std::string_view bytes);
    void endAs(OriginConnectorOwner::End end);
    void endUntrusted(tls::TlsFailure failure);

    OriginConnectorOwner* owner_;
    HostTable& hosts_;
    std::string host_; // the host connected to: the upstream proxy's name, or the origin's
    uint32_t port_;
    std::string originHost_;
    Options options_;
    std::unique_ptr<AsyncSocket> socket_;
    std::unique_ptr<platform::Timer> retryTimer_;
    std::unique_ptr<platform::Resolver> originLookup_;
    std::string originAddress_; // the origin's address as looked up (upstream proxy and peer check)
    // The target is the proxy itself, or no port: reported from the loop, not inside start().
    std::optional<OriginConnectorOwner::End> endSoon_;
    int attemptsLeft_;
    int attemptsMade_ = 0;
    bool connected_ = false;
    bool heard_ = false;
    uint32_t lastHeardMs_ = 0;
    uint32_t headDueFromMs_ = 0; // the head's time runs from here (the last request bytes taken)
    bool headArrived_ = false;
    FetchFailure failure_ = FetchFailure::None;
    std::string peerAddress_;
    uint32_t originPort_;
    bool linked_ = false; // the TCP connection is up (connected_: ready for requests)
    std::unique_ptr<tls::TlsSession> session_;
    std::string tunnelAnswer_; // the upstream proxy's answer to the CONNECT, while it comes
    bool tunnelAsked_ = false;
    tls::TlsFailure tlsFailure_ = tls::TlsFailure::None;
    std::string plain_;
    bool writeBlocked_ = false;
    bool idle_ = false;
    bool reused_ = false;
    bool connectedSoon_ = false; // a reused connection, told connected from the loop
    // Tells callbacks that may have destroyed this connector apart from those that did not.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace tarvello
