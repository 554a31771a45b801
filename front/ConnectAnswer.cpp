#include "front/ConnectAnswer.h"

#include "front/BrowserConnection.h"
#include "front/ExchangeOwner.h"
#include "front/OfflineMode.h"
#include "front/OfflinePage.h"
#include "front/RequestRules.h"
#include "net/TlsTransport.h"
#include "origin/InterceptPolicy.h"
#include "stores/Statistics.h"
#include "tls/TlsSession.h"

namespace tarvello
{

ConnectAnswer::ConnectAnswer(BrowserConnection& connection, ExchangeOwner& owner)
    : connection_(connection), owner_(owner), parts_(owner.parts())
{
}

std::string ConnectAnswer::httpsOrigin(const Tunnel::Endpoint& target)
{
    const bool v6 = target.host.find(':') != std::string::npos;
    std::string text = "https://" + (v6 ? "[" + target.host + "]" : target.host);
    if (target.port != 443)
    {
        text += ":" + std::to_string(target.port);
    }
    return text;
}

void ConnectAnswer::answer(const std::string& target)
{
    owner_.requestKnown(true);
    const TunnelSettings tunnelSettings = TunnelSettings::read(*parts_.settings);
    Tunnel::Endpoint endpoint;
    const Tunnel::Verdict verdict =
        Tunnel::check(target, tunnelSettings.tunnelPorts, connection_.listener().localPort(), endpoint);
    if (verdict == Tunnel::Verdict::BadTarget)
    {
        connection_.answer(RequestRules::BadRequestReply);
        return;
    }
    if (verdict != Tunnel::Verdict::Allowed)
    {
        connection_.answer(Tunnel::refusalPage(verdict, tunnelSettings.tunnelPorts));
        return;
    }
    if (InterceptPolicy::opens(*parts_.settings, endpoint.host) &&
        (parts_.intercept == nullptr || !parts_.intercept->passedThrough(endpoint.host, endpoint.port)))
    {
        if (tls::InterceptContext* context = owner_.interceptContext(); context != nullptr)
        {
            if (!intercept(endpoint, *context))
            {
                connection_.answer(RequestRules::SiteNotFoundReply);
            }
            return;
        }
    }
    if (parts_.offline->isOn())
    {
        parts_.log("***Offline, no tunnel to " + endpoint.text());
        connection_.answer(OfflinePage::tunnelRefusedReply());
        return;
    }
    // Tunnels have counters of their own: the look-ahead can never serve them.
    ++parts_.statistics->tunnels;
    connection_.url.assign("https://" + endpoint.text() + "/");
    parts_.log("Tunnel to " + endpoint.text() + ", socket " + std::to_string(connection_.socket));
    connection_.startTunnel(std::make_unique<Tunnel>(*parts_.tunnels, connection_.listener(), connection_.socket,
                                                     endpoint, tunnelSettings, *parts_.hostTable));
}

bool ConnectAnswer::intercept(const Tunnel::Endpoint& endpoint, tls::InterceptContext& context)
{
    std::unique_ptr<tls::TlsSession> session = tls::TlsSession::server(context, endpoint.host);
    if (session == nullptr)
    {
        return false;
    }
    parts_.log("Opening " + endpoint.text() + ", socket " + std::to_string(connection_.socket));
    connection_.startTls(std::make_unique<TlsTransport>(connection_.listener(), connection_.socket, std::move(session)),
                         httpsOrigin(endpoint));
    return true;
}

} // namespace tarvello
