#pragma once

#include "front/Tunnel.h"

#include <string>

namespace tarvello
{

namespace tls
{
class InterceptContext;
} // namespace tls

class BrowserConnection;
class ExchangeOwner;
struct ExchangeParts;

// A CONNECT request: refused (a bad target, a port not allowed, the proxy itself, offline), a
// plain tunnel to the site, or, with HTTPS through the cache, the site's TLS opened on the
// browser's connection with a certificate of the user's own authority, whose requests the
// connection then serves itself. Made for one use; the answer may complete (destroy) the
// connection.
class ConnectAnswer
{
public:
    ConnectAnswer(BrowserConnection& connection, ExchangeOwner& owner);

    // target: the request's "host:port".
    void answer(const std::string& target);

    // The base of the addresses asked for inside an intercepted site's TLS: "https://host", with
    // ":port" unless it is 443.
    [[nodiscard]] static std::string httpsOrigin(const Tunnel::Endpoint& target);

private:
    // False when no TLS session could be made (nothing was sent).
    [[nodiscard]] bool intercept(const Tunnel::Endpoint& endpoint, tls::InterceptContext& context);

    BrowserConnection& connection_;
    ExchangeOwner& owner_;
    const ExchangeParts& parts_;
};

} // namespace tarvello
