#pragma once

#include "engine/AsyncSocket.h"
#include "engine/BrowserTunnel.h"
#include "engine/SocketEventSink.h"
#include "engine/Tunnel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvello
{

namespace tls
{
class InterceptContext;
class TlsSession;
} // namespace tls

// A CONNECT whose TLS the proxy opens itself, with a certificate of the user's own authority for
// the name the browser asks for, so that HTTPS pages go through the cache and the look-ahead.
//
// After "200 Connection established" the browser's TLS is served here; each HTTP/1.x request
// inside it (origin form) is rewritten as a request for "https://host[:port]/path" and put to
// the proxy's own listener on 127.0.0.1, one connection per request: it then takes exactly the
// road of a plain request (cache, look-ahead, statistics, the origin fetch over TLS). Its reply
// comes back into the browser's TLS.
//
// Requests follow one another on the browser's connection (keep-alive) when the browser wants it
// and the reply is framed by Content-Length (or has no body): the reply's connection fields are
// rewritten to say so, and nothing beyond its announced length is passed. Otherwise the
// connection ends after the reply (close_notify, then close). A reply that stopped part-way (its
// connection reset, or short of its length) ends the connection without close_notify, with a
// TCP reset, so that the browser sees the cut. A request that cannot be read strictly gets 400
// and the end of the connection.
class InterceptedConnection : public BrowserTunnel, public SocketEventSink
{
public:
    // Plain bytes waiting for the browser's TLS above which the reply is no longer read.
    static constexpr size_t PendingLimit = 256 * 1024;

    InterceptedConnection(TunnelOwner& owner, AsyncSocket& listener, SocketHandle browser, Tunnel::Endpoint target,
                          tls::InterceptContext& context, uint32_t ownPort);
    InterceptedConnection(const InterceptedConnection&) = delete;
    InterceptedConnection& operator=(const InterceptedConnection&) = delete;
    ~InterceptedConnection() override;

    // The base of the addresses asked for: "https://host" with ":port" unless it is 443.
    [[nodiscard]] static std::string origin(const Tunnel::Endpoint& target);

    // BrowserTunnel.
    [[nodiscard]] int start(std::string_view early) override;
    void onBrowserData(const char* bytes, int length) override;
    void onBrowserWritable() override;
    void onBrowserClosed() override;
    [[nodiscard]] bool blocksLookAhead(uint32_t now) const override;
    [[nodiscard]] bool endsCut() const override { return cut_; }

    [[nodiscard]] int requestsServed() const { return served_; }
    [[nodiscard]] const Tunnel::Endpoint& target() const { return target_; }
    // The connection ends after the reply on its way (at once when none is): the browser's next
    // request then comes on a new CONNECT.
    void endAfterReply();

    // SocketEventSink, for the connection of each request to the proxy's listener.
    void onTick(AsyncSocket& socket) override;
    void onAcceptedEvent(AsyncSocket& socket, SocketEvent event, SocketHandle handle) override;
    void onSocketEvent(AsyncSocket& socket, SocketEvent event) override;
    void onAcceptedData(AsyncSocket& socket, const char* bytes, int length, SocketHandle handle) override;
    void onSocketData(AsyncSocket& socket, const char* bytes, int length) override;

private:
    // Each returns false when the connection is gone (finished).
    [[nodiscard]] bool flushToBrowser();
    [[nodiscard]] bool nextRequest();
    [[nodiscard]] bool sendInner();
    [[nodiscard]] bool takeReply(std::string_view bytes);
    [[nodiscard]] bool passBody(std::string_view bytes);
    void replyEnded();
    // Sends what is pending, says close_notify, and ends once the browser has it all.
    void closeAfterPending();
    void updateReading();
    // The last thing any path does: the owner destroys this connection.
    void finish();

    TunnelOwner& owner_;
    AsyncSocket& listener_;
    SocketHandle browser_;
    Tunnel::Endpoint target_;
    tls::InterceptContext& context_;
    uint32_t ownPort_;
    std::unique_ptr<tls::TlsSession> session_;
    std::string fromBrowser_; // plain request bytes not yet used
    std::unique_ptr<AsyncSocket> inner_;
    std::string toInner_;
    bool innerConnected_ = false;
    bool isHead_ = false;
    std::string pendingPlain_; // reply bytes not yet taken by the TLS session
    bool closeSent_ = false;   // the end was said (close_notify, or none for a cut)
    bool cut_ = false;         // the reply stopped part-way
    int64_t bodyLeft_ = 0;
    bool keepAlive_ = false; // the browser wants the connection after this reply
    bool headPassed_ = false;
    std::string replyHead_;
    std::optional<int64_t> replyBodyLeft_; // framed replies only
    bool closing_ = false;
    bool ending_ = false; // endAfterReply() was asked
    bool browserWritable_ = true;
    bool innerPaused_ = false;
    int served_ = 0;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace tarvello
