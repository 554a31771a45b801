#pragma once

#include "foundation/SettingsStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

class Url;

// The figures of the statistics page, as the Engine's counters give them.
struct TrafficFigures
{
    // The percentages (the Engine's statistics compute them).
    int aheadVolume = 0; // of the bytes the browser received, those from look-ahead files
    int aheadUrls = 0;   // of the pages asked for, those served from the look-ahead
    int proxyVolume = 0; // bytes from the network against bytes the browser received
    int timeGained = 0;  // the time-gained percentage
    // The absolute figures shown beside them.
    uint64_t browserBytes = 0; // bytes the browser received (network replies and look-ahead files)
    uint64_t aheadBytes = 0;   // bytes of look-ahead files served for the first time
    uint64_t unseenBytes = 0;  // bytes fetched ahead and not served (yet)
    uint64_t aheadPages = 0;   // first servings of look-ahead files
    double secondsSaved = 0;
    uint64_t tunnels = 0;     // HTTPS tunnels, which the look-ahead never serves
    uint64_t tunnelBytes = 0; // bytes relayed to the browser through them
    // The look-ahead's spending: every byte it received (aheadBytes are those of them read), and
    // its byte budget for the page read last (of site), with what is left of it.
    uint64_t fetchedAheadBytes = 0;
    int64_t budgetPerRead = 0;
    int64_t budgetLeft = 0;
    std::string budgetSite;
};

// One day of the statistics page's chart.
struct DayTraffic
{
    int day = 0;
    int month = 0;
    int year = 0;
    uint64_t aheadBytes = 0;   // served from the look-ahead
    uint64_t networkBytes = 0; // network replies the browser received
    double secondsSaved = 0;
};

// A date and time of day as the stores give them (full year).
struct PageDateTime
{
    int day = 0;
    int month = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// What the control pages need of the proxy. The Engine implements it, forwarding to its settings,
// its stores and rule objects, and its browser connections; tests implement it with a fake.
//
// How the Engine answers each group:
// - settings: its main SettingsStore.
// - sendReplyAndComplete: send on the connection found by handle (findBySocket), then complete.
//   sendFileWithHeader: set filePath, total, sent 0, state SendingFile, send the header; the
//   scheduler and Writable events send the file. sendPage: the same with the reply held in
//   memory instead of a file.
// - maxOutgoing / queueLimit / powerPercent: its field, the prefetcher's queue limit, the prefetch
//   rules' powerPercent/setPowerPercent. setShown: EngineHost::setShown. stopLookAhead and
//   resetStatistics: its own operations. trafficFigures: its counters and timeGained.
// - aliases: AliasStore removeWord, removeUrl, listWords/nextListed, beginSearch/nextTarget (copy
//   the Date and Time into the PageDateTime).
// - e-mail: EmailStore deleteDay, deleteAddress, exportDay, beginDays/nextDay (copy the MailDate),
//   resetAddresses, nextAddress.
// - extensions: ExtensionRules resetCursor/nextExtension/setWanted/noneWanted/otherWanted;
//   RecentNames latestExtension, latestHost, beginHosts/nextHost, beginExtensions/nextExtension.
// - anticipated pages: the main DiskCache beginAheadHosts/nextAheadHost, beginAheadUrls/nextAheadUrl.
//
// Connections are named by their browser socket handle. Every operation runs on the Engine's
// thread inside the handling of one request. A member the Engine lacks (no cache yet, no alias
// store) answers as empty: listings give none at once, commands do nothing.
class ControlPageHost
{
public:
    virtual ~ControlPageHost() = default;

    // The main settings file ("TTAR.INI"). The pages read and write "BASE", "MIME", "TEMPLATES",
    // "GOHREFCGI" and save it themselves when they changed it (saveSettings).
    virtual SettingsStore& settings() = 0;
    // Writes the settings file; a failure is noted where the user hears of it.
    virtual bool saveSettings() { return settings().save(); }
    // The data files that could not be written lately, as the pages name them ("" when none).
    [[nodiscard]] virtual std::string unsavedFiles() { return {}; }

    // --- Answering on the browser connection ---
    // Sends the bytes in one piece on the browser socket, then completes the connection.
    virtual void sendReplyAndComplete(int64_t connection, std::string_view reply) = 0;
    // Sets the connection up to send a file (filePath := path, total := size, sent := 0, state
    // SendingFile) and sends the header text on the browser socket; the Engine's pump and Writable
    // events send the file and complete the connection.
    virtual void sendFileWithHeader(int64_t connection, std::string_view header, const std::string& path,
                                    int64_t size) = 0;
    // Sends a generated reply (head and body) whole, as fast as the browser takes it, then
    // completes the connection. Generated pages hold this run's token and the user's data, so
    // they never pass through a file another local user could read.
    virtual void sendPage(int64_t connection, std::string reply) = 0;

    // --- Engine figures and commands ---
    [[nodiscard]] virtual int maxOutgoing() = 0;
    virtual void setMaxOutgoing(int value) = 0;
    [[nodiscard]] virtual int queueLimit() = 0; // the look-ahead queue limit
    virtual void setQueueLimit(int value) = 0;
    [[nodiscard]] virtual int powerPercent() = 0; // the prefetch rules' value, clamped by them
    virtual void setPowerPercent(int value) = 0;
    virtual void setShown(bool shown) = 0; // EngineHost::setShown
    // Whether the shell has a window to open (the headless one has none).
    [[nodiscard]] virtual bool hasWindow() { return true; }
    virtual void stopLookAhead() = 0;
    virtual void resetStatistics() = 0;
    [[nodiscard]] virtual TrafficFigures trafficFigures() = 0;
    // The last days up to today, oldest first (the Engine keeps 14); none when not kept.
    [[nodiscard]] virtual std::vector<DayTraffic> recentDays() { return {}; }

    // --- Shortcut store ---
    virtual void removeAliasWord(const std::string& word) = 0;
    // word null: from every name word of the URL.
    virtual void removeAliasUrl(const Url& url, const std::string* word) = 0;
    // Selects the words matching mask; returns how many match before skipping.
    [[nodiscard]] virtual int listAliasWords(const std::string& mask, bool sorted, int skip, int pageSize) = 0;
    [[nodiscard]] virtual std::optional<std::string> nextListedAlias() = 0;
    virtual void beginAliasTargets(const std::string& word) = 0;
    // The next target; stamp receives its date and time and stamped tells whether it has one.
    [[nodiscard]] virtual std::optional<std::string> nextAliasTarget(PageDateTime& stamp, bool& stamped) = 0;

    // --- E-mail book ---
    virtual void deleteEmailDay(const std::string& day) = 0;
    virtual void deleteEmailAddress(const std::string& day, const std::string& address) = 0;
    // The day's addresses as EmailStore::exportDay gives them: 1 with text (the day exists and has
    // an address), else 0.
    [[nodiscard]] virtual int exportEmailDay(const std::string& day, std::string& text) = 0;
    virtual void beginEmailDays() = 0;
    // 1 with the next day (newest first; it becomes the current day), 0 at the end.
    [[nodiscard]] virtual int nextEmailDay(PageDateTime& date) = 0;
    virtual void resetEmailAddresses() = 0;
    [[nodiscard]] virtual std::optional<std::string> nextEmailAddress(std::string& pageUrl, std::string& title) = 0;

    // --- Extension rules ("FEXT") and recent names ---
    virtual void resetExtensionCursor() = 0;
    // 1 with the next extension other than "_NONE" and "_OTHER", 0 at the end.
    [[nodiscard]] virtual int nextExtension(std::string& name, bool& wanted) = 0;
    virtual void setExtensionWanted(const std::string& extension, bool wanted) = 0;
    [[nodiscard]] virtual bool noneWanted() = 0;
    [[nodiscard]] virtual bool otherWanted() = 0;
    [[nodiscard]] virtual std::optional<std::string> latestExtension() = 0;
    [[nodiscard]] virtual std::optional<std::string> latestHost() = 0;
    virtual void beginRecentHosts() = 0;
    [[nodiscard]] virtual std::optional<std::string> nextRecentHost() = 0;
    virtual void beginRecentExtensions() = 0;
    [[nodiscard]] virtual std::optional<std::string> nextRecentExtension() = 0;

    // --- The user's authority for HTTPS pages ---
    // Its certificate (PEM, "TVCA.CRT") with its SHA-256 fingerprint in fingerprint, while
    // "_HTTPSCACHE" is on (made at this first need); none while it is off or cannot be had. The
    // key is never given out.
    [[nodiscard]] virtual std::optional<std::string> authorityCertificate(std::string& /*fingerprint*/)
    {
        return std::nullopt;
    }

    // --- Anticipated pages of the main cache ---
    virtual void beginAheadHosts() = 0; // reverse
    [[nodiscard]] virtual std::optional<std::string> nextAheadHost() = 0;
    virtual void beginAheadUrls(const std::string& host) = 0; // backwards
    [[nodiscard]] virtual std::optional<std::string> nextAheadUrl() = 0;
};

} // namespace tarvello
