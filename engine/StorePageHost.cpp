#include "engine/StorePageHost.h"

#include "cache/DiskCache.h"
#include "prefetch/EmailStore.h"
#include "prefetch/ExtensionRules.h"
#include "prefetch/RecentNames.h"
#include "stores/AliasStore.h"

namespace tarvello
{

namespace
{

std::optional<std::string> copyOf(const std::string* text)
{
    return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

} // namespace

void StorePageHost::removeAliasWord(const std::string& word)
{
    if (stores_.aliases != nullptr)
    {
        stores_.aliases->removeWord(word);
    }
}

void StorePageHost::removeAliasUrl(const Url& url, const std::string* word)
{
    if (stores_.aliases != nullptr)
    {
        stores_.aliases->removeUrl(url, word);
    }
}

int StorePageHost::listAliasWords(const std::string& mask, bool sorted, int skip, int pageSize)
{
    return stores_.aliases != nullptr ? stores_.aliases->listWords(mask, sorted, skip, pageSize) : 0;
}

std::optional<std::string> StorePageHost::nextListedAlias()
{
    return stores_.aliases != nullptr ? stores_.aliases->nextListed() : std::nullopt;
}

void StorePageHost::beginAliasTargets(const std::string& word)
{
    if (stores_.aliases != nullptr)
    {
        stores_.aliases->beginSearch(word);
    }
}

std::optional<std::string> StorePageHost::nextAliasTarget(PageDateTime& stamp, bool& stamped)
{
    stamped = false;
    if (stores_.aliases == nullptr)
    {
        return std::nullopt;
    }
    AliasStore::Date date;
    AliasStore::Time time;
    auto target = stores_.aliases->nextTarget(date, time, &stamped);
    if (target && stamped)
    {
        stamp = PageDateTime{date.day, date.month, date.year, time.hour, time.minute, time.second};
    }
    return target;
}

void StorePageHost::deleteEmailDay(const std::string& day)
{
    if (stores_.emails != nullptr)
    {
        stores_.emails->deleteDay(day);
    }
}

void StorePageHost::deleteEmailAddress(const std::string& day, const std::string& address)
{
    if (stores_.emails != nullptr)
    {
        stores_.emails->deleteAddress(day, address);
    }
}

int StorePageHost::exportEmailDay(const std::string& day, std::string& text)
{
    text.clear();
    return stores_.emails != nullptr ? stores_.emails->exportDay(day, text) : 0;
}

void StorePageHost::beginEmailDays()
{
    if (stores_.emails != nullptr)
    {
        stores_.emails->beginDays();
    }
}

int StorePageHost::nextEmailDay(PageDateTime& date)
{
    MailDate day;
    if (stores_.emails == nullptr || stores_.emails->nextDay(day) == 0)
    {
        return 0;
    }
    date = PageDateTime{day.day, day.month, day.year, 0, 0, 0};
    return 1;
}

void StorePageHost::resetEmailAddresses()
{
    if (stores_.emails != nullptr)
    {
        stores_.emails->resetAddresses();
    }
}

std::optional<std::string> StorePageHost::nextEmailAddress(std::string& pageUrl, std::string& title)
{
    return stores_.emails != nullptr ? stores_.emails->nextAddress(pageUrl, title) : std::nullopt;
}

void StorePageHost::resetExtensionCursor()
{
    if (stores_.extensionRules != nullptr)
    {
        stores_.extensionRules->resetCursor();
    }
}

int StorePageHost::nextExtension(std::string& name, bool& wanted)
{
    return stores_.extensionRules != nullptr ? stores_.extensionRules->nextExtension(name, wanted) : 0;
}

void StorePageHost::setExtensionWanted(const std::string& extension, bool wanted)
{
    if (stores_.extensionRules != nullptr)
    {
        stores_.extensionRules->setWanted(extension, wanted);
    }
}

bool StorePageHost::noneWanted()
{
    return stores_.extensionRules != nullptr && stores_.extensionRules->noneWanted();
}

bool StorePageHost::otherWanted()
{
    return stores_.extensionRules != nullptr && stores_.extensionRules->otherWanted();
}

std::optional<std::string> StorePageHost::latestExtension()
{
    return stores_.recentNames != nullptr ? copyOf(stores_.recentNames->latestExtension()) : std::nullopt;
}

std::optional<std::string> StorePageHost::latestHost()
{
    return stores_.recentNames != nullptr ? copyOf(stores_.recentNames->latestHost()) : std::nullopt;
}

void StorePageHost::beginRecentHosts()
{
    if (stores_.recentNames != nullptr)
    {
        stores_.recentNames->beginHosts();
    }
}

std::optional<std::string> StorePageHost::nextRecentHost()
{
    return stores_.recentNames != nullptr ? copyOf(stores_.recentNames->nextHost()) : std::nullopt;
}

void StorePageHost::beginRecentExtensions()
{
    if (stores_.recentNames != nullptr)
    {
        stores_.recentNames->beginExtensions();
    }
}

std::optional<std::string> StorePageHost::nextRecentExtension()
{
    return stores_.recentNames != nullptr ? copyOf(stores_.recentNames->nextExtension()) : std::nullopt;
}

void StorePageHost::beginAheadHosts()
{
    if (stores_.cache != nullptr)
    {
        stores_.cache->beginAheadHosts(true);
    }
}

std::optional<std::string> StorePageHost::nextAheadHost()
{
    std::string host;
    if (stores_.cache == nullptr || !stores_.cache->nextAheadHost(host))
    {
        return std::nullopt;
    }
    return host;
}

void StorePageHost::beginAheadUrls(const std::string& host)
{
    if (stores_.cache != nullptr)
    {
        stores_.cache->beginAheadUrls(host, true);
    }
}

std::optional<std::string> StorePageHost::nextAheadUrl()
{
    std::string url;
    if (stores_.cache == nullptr || !stores_.cache->nextAheadUrl(url))
    {
        return std::nullopt;
    }
    return url;
}

} // namespace tarvello
