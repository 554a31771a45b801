#pragma once

#include "pages/ControlPageHost.h"

namespace tarvello
{

class AliasStore;
class DiskCache;
class EmailStore;
class ExtensionRules;
class RecentNames;

// The part of the control pages' view of the proxy that only forwards to its stores and rule
// objects: the shortcut store, the e-mail book, the extension rules, the recent names and the
// anticipated pages of the main cache. The Engine derives from it and answers the rest (the
// connections, its figures and its commands).
//
// A store that is absent answers as empty: listings end at once, commands do nothing.
class StorePageHost : public ControlPageHost
{
public:
    struct Stores
    {
        AliasStore* aliases = nullptr;
        EmailStore* emails = nullptr;
        ExtensionRules* extensionRules = nullptr;
        RecentNames* recentNames = nullptr;
        DiskCache* cache = nullptr;
    };

    // Shortcut store.
    void removeAliasWord(const std::string& word) override;
    void removeAliasUrl(const Url& url, const std::string* word) override;
    [[nodiscard]] int listAliasWords(const std::string& mask, bool sorted, int skip, int pageSize) override;
    [[nodiscard]] std::optional<std::string> nextListedAlias() override;
    void beginAliasTargets(const std::string& word) override;
    [[nodiscard]] std::optional<std::string> nextAliasTarget(PageDateTime& stamp, bool& stamped) override;

    // E-mail book.
    void deleteEmailDay(const std::string& day) override;
    void deleteEmailAddress(const std::string& day, const std::string& address) override;
    [[nodiscard]] int exportEmailDay(const std::string& day, std::string& text) override;
    void beginEmailDays() override;
    [[nodiscard]] int nextEmailDay(PageDateTime& date) override;
    void resetEmailAddresses() override;
    [[nodiscard]] std::optional<std::string> nextEmailAddress(std::string& pageUrl, std::string& title) override;

    // Extension rules and recent names.
    void resetExtensionCursor() override;
    [[nodiscard]] int nextExtension(std::string& name, bool& wanted) override;
    void setExtensionWanted(const std::string& extension, bool wanted) override;
    [[nodiscard]] bool noneWanted() override;
    [[nodiscard]] bool otherWanted() override;
    [[nodiscard]] std::optional<std::string> latestExtension() override;
    [[nodiscard]] std::optional<std::string> latestHost() override;
    void beginRecentHosts() override;
    [[nodiscard]] std::optional<std::string> nextRecentHost() override;
    void beginRecentExtensions() override;
    [[nodiscard]] std::optional<std::string> nextRecentExtension() override;

    // Anticipated pages of the main cache.
    void beginAheadHosts() override;
    [[nodiscard]] std::optional<std::string> nextAheadHost() override;
    void beginAheadUrls(const std::string& host) override;
    [[nodiscard]] std::optional<std::string> nextAheadUrl() override;

protected:
    // The stores to forward to; each pointer may be null, and must outlive its use.
    void setStores(const Stores& stores) { stores_ = stores; }
    [[nodiscard]] const Stores& stores() const { return stores_; }

private:
    Stores stores_;
};

} // namespace tarvello
