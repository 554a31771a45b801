#pragma once

#include "foundation/SettingsStore.h"
#include "foundation/Url.h"
#include "pages/ControlPageHost.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarvello::test
{

// The proxy as the control pages see it: real settings on a file, simple lists for the stores,
// and a record of everything sent.
class FakePageHost : public ControlPageHost
{
public:
    struct SentFile
    {
        int64_t connection;
        std::string header;
        std::string path;
        int64_t size;
    };
    struct SentPage
    {
        int64_t connection;
        std::string reply;
    };

    explicit FakePageHost(const std::string& settingsPath) { (void)settings_.openOrCreate(settingsPath); }

    SettingsStore& settings() override { return settings_; }
    void sendReplyAndComplete(int64_t connection, std::string_view reply) override
    {
        replies.emplace_back(connection, std::string(reply));
    }
    void sendFileWithHeader(int64_t connection, std::string_view header, const std::string& path, int64_t size) override
    {
        files.push_back({connection, std::string(header), path, size});
    }
    void sendPage(int64_t connection, std::string reply) override { pages.push_back({connection, std::move(reply)}); }
    // The body of the last generated page, or "(no page)".
    [[nodiscard]] std::string lastPageBody() const
    {
        if (pages.empty())
        {
            return "(no page)";
        }
        const std::string& reply = pages.back().reply;
        const size_t end = reply.find("\r\n\r\n");
        return end == std::string::npos ? reply : reply.substr(end + 4);
    }

    int maxOutgoing() override { return maxOutgoingValue; }
    void setMaxOutgoing(int value) override { maxOutgoingValue = value; }
    int queueLimit() override { return queueLimitValue; }
    void setQueueLimit(int value) override { queueLimitValue = value; }
    int powerPercent() override { return powerValue; }
    void setPowerPercent(int value) override { powerValue = value < 0 ? 0 : value > 100 ? 100 : value; }
    void setShown(bool value) override { shown = value; }
    void stopLookAhead() override { ++lookAheadStops; }
    void resetStatistics() override
    {
        ++statisticResets;
        figures = TrafficFigures{};
    }
    TrafficFigures trafficFigures() override { return figures; }
    std::string unsavedFiles() override { return unsaved; }
    std::vector<DayTraffic> recentDays() override { return days; }

    void removeAliasWord(const std::string& word) override
    {
        removedWords.push_back(word);
        std::erase_if(aliases, [&](const auto& entry) { return entry.first == word; });
    }
    void removeAliasUrl(const Url& url, const std::string* word) override
    {
        removedUrls.emplace_back(url.text(), word ? *word : std::string("(none)"));
    }
    int listAliasWords(const std::string& mask, bool sorted, int skip, int pageSize) override
    {
        lastListing = {mask, sorted, skip, pageSize};
        listed.clear();
        for (const auto& entry : aliases)
        {
            listed.push_back(entry.first);
        }
        listCursor = skip > 0 ? static_cast<size_t>(skip) : 0;
        listLeft = pageSize;
        return static_cast<int>(aliases.size());
    }
    std::optional<std::string> nextListedAlias() override
    {
        if (listLeft <= 0 || listCursor >= listed.size())
        {
            return std::nullopt;
        }
        --listLeft;
        return listed[listCursor++];
    }
    void beginAliasTargets(const std::string& word) override
    {
        targets.clear();
        targetCursor = 0;
        for (const auto& entry : aliases)
        {
            if (entry.first == word)
            {
                targets = entry.second;
            }
        }
    }
    std::optional<std::string> nextAliasTarget(PageDateTime& stamp, bool& stamped) override
    {
        if (targetCursor >= targets.size())
        {
            return std::nullopt;
        }
        stamp = PageDateTime{7, 3, 2026, 14, 59, 0};
        stamped = targetCursor == 0;
        return targets[targetCursor++];
    }

    void deleteEmailDay(const std::string& day) override { deletedDays.push_back(day); }
    void deleteEmailAddress(const std::string& day, const std::string& address) override
    {
        deletedAddresses.emplace_back(day, address);
    }
    int exportEmailDay(const std::string& day, std::string& text) override
    {
        text.clear();
        auto it = emailDays.find(day);
        if (it == emailDays.end() || it->second.empty())
        {
            return 0;
        }
        for (const auto& address : it->second)
        {
            text += address + "\r\n";
        }
        return 1;
    }
    void beginEmailDays() override { dayCursor = emailDays.begin(); }
    int nextEmailDay(PageDateTime& date) override
    {
        if (dayCursor == emailDays.end())
        {
            return 0;
        }
        const std::string& day = dayCursor->first;
        date.day = std::stoi(day.substr(0, 2));
        date.month = std::stoi(day.substr(2, 2));
        date.year = 2000 + std::stoi(day.substr(4, 2));
        currentDay = day;
        ++dayCursor;
        return 1;
    }
    void resetEmailAddresses() override { addressCursor = 0; }
    std::optional<std::string> nextEmailAddress(std::string& pageUrl, std::string& title) override
    {
        const auto& addresses = emailDays[currentDay];
        if (addressCursor >= addresses.size())
        {
            return std::nullopt;
        }
        pageUrl = "http://127.0.0.2/contact.htm";
        title = addressCursor == 0 ? "Contacto" : "";
        return addresses[addressCursor++];
    }

    void resetExtensionCursor() override { extensionCursor = 0; }
    int nextExtension(std::string& name, bool& wanted) override
    {
        if (extensionCursor >= extensions.size())
        {
            return 0;
        }
        name = extensions[extensionCursor].first;
        wanted = extensions[extensionCursor].second;
        ++extensionCursor;
        return 1;
    }
    void setExtensionWanted(const std::string& extension, bool wanted) override
    {
        if (extension == "_OTHER")
        {
            other = wanted;
            return;
        }
        if (extension == "_NONE")
        {
            none = wanted;
            return;
        }
        for (auto& entry : extensions)
        {
            if (entry.first == extension)
            {
                entry.second = wanted;
                return;
            }
        }
        extensions.emplace_back(extension, wanted);
    }
    bool noneWanted() override { return none; }
    bool otherWanted() override { return other; }
    std::optional<std::string> latestExtension() override
    {
        return recentExtensions.empty() ? std::nullopt : std::optional(recentExtensions[0]);
    }
    std::optional<std::string> latestHost() override
    {
        return recentHosts.empty() ? std::nullopt : std::optional(recentHosts[0]);
    }
    void beginRecentHosts() override { recentCursor = 0; }
    std::optional<std::string> nextRecentHost() override
    {
        return recentCursor < recentHosts.size() ? std::optional(recentHosts[recentCursor++]) : std::nullopt;
    }
    void beginRecentExtensions() override { recentCursor = 0; }
    std::optional<std::string> nextRecentExtension() override
    {
        return recentCursor < recentExtensions.size() ? std::optional(recentExtensions[recentCursor++]) : std::nullopt;
    }

    void beginAheadHosts() override { aheadHostCursor = 0; }
    std::optional<std::string> nextAheadHost() override
    {
        return aheadHostCursor < ahead.size() ? std::optional(ahead[aheadHostCursor++].first) : std::nullopt;
    }
    void beginAheadUrls(const std::string& host) override
    {
        aheadUrls.clear();
        aheadUrlCursor = 0;
        for (const auto& entry : ahead)
        {
            if (entry.first == host)
            {
                aheadUrls = entry.second;
            }
        }
    }
    std::optional<std::string> nextAheadUrl() override
    {
        return aheadUrlCursor < aheadUrls.size() ? std::optional(aheadUrls[aheadUrlCursor++]) : std::nullopt;
    }

    std::optional<std::string> authorityCertificate(std::string& fingerprint) override
    {
        fingerprint = authority ? "AB:CD" : "";
        return authority;
    }

    // State.
    SettingsStore settings_;
    std::optional<std::string> authority; // the PEM the proxy has, if any
    std::vector<std::pair<int64_t, std::string>> replies;
    std::vector<SentFile> files;
    std::vector<SentPage> pages;
    int maxOutgoingValue = 6;
    int queueLimitValue = 300;
    int powerValue = 20;
    bool shown = false;
    int lookAheadStops = 0;
    int statisticResets = 0;
    TrafficFigures figures;
    std::string unsaved;
    std::vector<DayTraffic> days;

    std::vector<std::pair<std::string, std::vector<std::string>>> aliases;
    struct Listing
    {
        std::string mask;
        bool sorted = false;
        int skip = 0;
        int pageSize = 0;
    } lastListing;
    std::vector<std::string> listed;
    size_t listCursor = 0;
    int listLeft = 0;
    std::vector<std::string> targets;
    size_t targetCursor = 0;
    std::vector<std::string> removedWords;
    std::vector<std::pair<std::string, std::string>> removedUrls;

    std::map<std::string, std::vector<std::string>> emailDays;
    std::map<std::string, std::vector<std::string>>::iterator dayCursor = emailDays.end();
    std::string currentDay;
    size_t addressCursor = 0;
    std::vector<std::string> deletedDays;
    std::vector<std::pair<std::string, std::string>> deletedAddresses;

    std::vector<std::pair<std::string, bool>> extensions{{"htm", true}, {"zip", false}};
    size_t extensionCursor = 0;
    bool none = true;
    bool other = false;
    std::vector<std::string> recentHosts{"www.example.org"};
    std::vector<std::string> recentExtensions{"php"};
    size_t recentCursor = 0;

    std::vector<std::pair<std::string, std::vector<std::string>>> ahead;
    size_t aheadHostCursor = 0;
    std::vector<std::string> aheadUrls;
    size_t aheadUrlCursor = 0;
};

} // namespace tarvello::test
