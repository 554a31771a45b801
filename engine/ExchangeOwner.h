#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvello
{

namespace tls
{
class InterceptContext;
} // namespace tls

class AliasStore;
class BrowserConnection;
class ControlPages;
class DiskCache;
class EmailStore;
class HostTable;
class HtmlScanner;
class InterceptPolicy;
class KeptPages;
class LookAhead;
class OfflineMode;
class OriginPool;
class QuietWait;
class RecordFile;
class SettingsStore;
class Statistics;
class TunnelOwner;
class Url;

// What a browser connection reaches of the proxy around it. The parts may be null (not made);
// they outlive every connection.
struct ExchangeParts
{
    SettingsStore* settings = nullptr;
    Statistics* statistics = nullptr;
    DiskCache* cache = nullptr;
    KeptPages* keptPages = nullptr;       // the page files served lately, with their links
    HtmlScanner* replayScanner = nullptr; // in whose name a kept page's links are told again
    LookAhead* lookAhead = nullptr;
    HostTable* hostTable = nullptr;
    OriginPool* originPool = nullptr;
    AliasStore* aliases = nullptr;
    EmailStore* emails = nullptr;
    ControlPages* pages = nullptr;
    RecordFile* donts = nullptr;
    OfflineMode* offline = nullptr;
    QuietWait* quietWait = nullptr;
    InterceptPolicy* intercept = nullptr; // null until the first intercepted site
    TunnelOwner* tunnels = nullptr;
};

class ExchangeOwner
{
public:
    virtual ~ExchangeOwner() = default;

    [[nodiscard]] virtual const ExchangeParts& parts() const = 0;
    // The boolean "BASE" setting name; false when absent.
    [[nodiscard]] virtual bool readFlag(std::string_view name) const = 0;
    virtual void logLine(const std::string& text) = 0;
    virtual void reportActivity() = 0;
    // The port the proxy was told to listen on, and the one it listens on.
    [[nodiscard]] virtual int configuredPort() const = 0;
    [[nodiscard]] virtual int listeningPort() const = 0;
    // A request is known (browsers always come before the look-ahead): the look-ahead fetches
    // that waited to be handed over go, or all of them when all is set.
    virtual void requestKnown(bool all) = 0;
    // The browser has come with a request on a kept connection: the look-ahead gives way.
    virtual void browserArrived() = 0;
    // The browser is at work: the look-ahead's idle time starts again.
    virtual void browserAtWork() = 0;
    virtual void noteUserAgent(std::string_view agent) = 0;
    // The outgoing slots ("_OUTSOCKNO"): a fetch for the browser holds one while it runs.
    [[nodiscard]] virtual bool outgoingFree() const = 0;
    virtual void takeOutgoing() = 0;
    virtual void releaseOutgoing() = 0;
    // After a slot was released: a waiting fetch may start (the scheduler's pass).
    virtual void pump() = 0;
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
