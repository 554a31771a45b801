#pragma once

#include "foundation/SettingsStore.h"
#include "foundation/Url.h"
#include "prefetch/MailDate.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvello
{

// Shortcut words learnt from the addresses the browser visits, in the file "ALIAS.MEM".
//
// File format (settings-file syntax, see SettingsStore), three kinds of section:
//   [word]          one per alias word: entries with an empty key whose values are the target
//    = url          URLs, newest first, each URL at most once per word
//   [@Ignore]       key a word, value a flag: any word present as a key is never learnt,
//   www = TRUE      whatever its value; a new file gets "www" = TRUE
//   [@CxTime]       key the date-time "DDMMYY-HHMMSS" (local time) when the target was last
//   070398-145900 = url   learnt or confirmed; value the target; one entry per URL
// Section and key names compare ASCII case-blind; target URLs compare exactly.
//
// Dates are read back with the century rule of MailDate (the stored year has two digits); a day
// outside 1..31 or a month outside 1..12 reads as 1, an hour above 23 or a minute or second above
// 59 as 0. Words that could not be written faithfully (empty, starting with "@", holding "]" or a
// control character) are never learnt.
class AliasStore
{
public:
    static constexpr const char* FileName = "ALIAS.MEM";

    struct Date
    {
        int day = 0;
        int month = 0;
        int year = 0; // full year
    };
    struct Time
    {
        int hour = 0;
        int minute = 0;
        int second = 0;
    };

    // Loads directory + "/ALIAS.MEM"; when it cannot be loaded, creates it with "www" ignored.
    explicit AliasStore(const std::string& directory, LocalClock clock = systemLocalTime);
    AliasStore(const AliasStore&) = delete;
    AliasStore& operator=(const AliasStore&) = delete;
    virtual ~AliasStore(); // saves when modified

    [[nodiscard]] virtual bool hasFile() const;
    virtual void ignoreWord(std::string_view word, bool flag);
    // The word and all its targets disappear.
    virtual void removeWord(std::string_view word);
    // Learns the name words of a URL fetched from the network.
    virtual void learn(const Url& url);
    // With a word: the first target of that word equal to the URL's text goes (the word too when it
    // has no target left). Without: every such target of every name word of the URL.
    virtual void removeUrl(const Url& url, const std::string* word);
    // Selects the words matching mask (alphabetical when sorted, else reverse file order), skips
    // skip of them and keeps pageSize for nextListed; returns the number of matching words.
    [[nodiscard]] virtual int listWords(std::string_view mask, bool sorted, int skip, int pageSize);
    [[nodiscard]] virtual std::optional<std::string> nextListed();
    virtual void beginSearch(std::string_view word);
    // The next target of the searched word, newest first, or none. date and time receive the
    // target's "@CxTime" stamp when it has one (stamped tells which); otherwise they are unchanged.
    [[nodiscard]] virtual std::optional<std::string> nextTarget(Date& date, Time& time, bool* stamped = nullptr);

    // The mask rules of listWords.
    [[nodiscard]] static bool matchesMask(std::string_view word, std::string_view mask);
    // Alphabetical order of the sorted listing (ASCII letters case-blind): true when a sorts
    // strictly before b.
    [[nodiscard]] static bool sortsBefore(std::string_view a, std::string_view b);
    // "DDMMYY-HHMMSS".
    [[nodiscard]] static std::string dateTimeText(const LocalDateTime& when);
    static void readDateTime(std::string_view text, int referenceYear, Date& date, Time& time);

    // The store itself, for the Engine's save and for tests.
    [[nodiscard]] SettingsStore& store() { return store_; }

private:
    [[nodiscard]] bool listsTarget(std::string_view word, std::string_view target);
    void touch(const std::string& target);
    [[nodiscard]] bool isIgnored(std::string_view word) const;
    [[nodiscard]] static bool isLearnable(std::string_view word);
    void removeTargets(std::string_view word, std::string_view target, bool firstOnly);
    void stampsChanged() { stampIndexValid_ = false; }

    SettingsStore store_;
    LocalClock clock_;
    // Search cursor.
    std::string searchWord_;
    int searchPosition_ = -1;
    bool searching_ = false;
    // Listing.
    std::vector<std::string> listing_;
    size_t listCursor_ = 0;
    int remaining_ = 0;
    // Target URL -> its "@CxTime" key, built on demand and dropped by every change of the stamps.
    std::unordered_map<std::string, std::string> stampIndex_;
    bool stampIndexValid_ = false;
};

} // namespace tarvello
