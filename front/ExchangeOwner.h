#pragma once

#include "front/ExchangeParts.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvello
{

namespace tls
{
class InterceptContext;
} // namespace tls

class BrowserConnection;
class Url;

// What a browser connection asks of the Engine that holds it.
class ExchangeOwner
{
public:
    virtual ~ExchangeOwner() = default;

    [[nodiscard]] virtual const ExchangeParts& parts() const = 0;
    // The port the proxy was told to listen on (0: the system chose).
    [[nodiscard]] virtual int configuredPort() const = 0;
    // A request is known (browsers always come before the look-ahead): the look-ahead fetches
    // that waited to be handed over go, or all of them when all is set.
    virtual void requestKnown(bool all) = 0;
    // The browser has come with a request on a reused connection: the look-ahead gives way.
    virtual void browserArrived() = 0;
    // The browser is at work: the look-ahead's idle time starts again; cancelLookAhead: a fetch
    // for the browser begins, and the running look-ahead fetches go now.
    virtual void browserAtWork(bool cancelLookAhead) = 0;
    // The outgoing slots ("_OUTSOCKNO"): a fetch for the browser holds one while it runs (taking
    // one shows the activity).
    [[nodiscard]] virtual bool outgoingFree() const = 0;
    virtual void takeOutgoing() = 0;
    // A fetch's slot is free again: a waiting fetch may take it now.
    virtual void releaseOutgoing() = 0;
    [[nodiscard]] virtual bool mayRetryOutgoing() const = 0;
    // The context of intercepted sessions (null when there is no authority).
    [[nodiscard]] virtual tls::InterceptContext* interceptContext() = 0;
    // A site that asked for a certificate of the user's: left to the browser from now on.
    virtual void passThroughSite(const Url& url) = 0;
    virtual void setOffline(bool offline) = 0;
    // The connection has finished its reply (or ended): the owner completes it.
    virtual void complete(BrowserConnection& connection) = 0;
};

} // namespace tarvello
