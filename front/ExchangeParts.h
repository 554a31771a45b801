#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tarvello
{

class AliasStore;
class ControlPages;
class DiskCache;
class EmailStore;
class HostTable;
class HtmlScanner;
class InterceptPolicy;
class ServedPages;
class LookAhead;
class OfflineMode;
class OriginPool;
class QuietWait;
class RecordFile;
class SettingsStore;
class Statistics;
class TunnelOwner;

// What a browser connection reaches of the proxy around it. The parts may be null (not made);
// they outlive every connection.
struct ExchangeParts
{
    std::function<void(const std::string&)> logLine; // the log's (may be empty)
    SettingsStore* settings = nullptr;
    Statistics* statistics = nullptr;
    DiskCache* cache = nullptr;
    ServedPages* servedPages = nullptr;   // the page files served lately, with their links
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

    // The boolean "BASE" setting name; false when absent.
    [[nodiscard]] bool flag(std::string_view name) const;
    void log(const std::string& text) const;
};

} // namespace tarvello
