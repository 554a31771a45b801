#pragma once

#include "foundation/SettingsStore.h"
#include "prefetch/MailDate.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

// The book of e-mail addresses seen in "mailto:" links, grouped by day, in the file "EMAIL.MEM".
//
// File format (settings-file syntax, see SettingsStore):
//   [DDMMYY]                       one section per day, in the order the days were first seen
//   address = page-url title       key: the text after "mailto:" as found; value: the address of
//                                  the page, one space, the page's title (may be empty)
// Within a day, addresses keep the order first seen; the same address again on the same day
// replaces its value. Because of the file syntax an address holding ":" or "=" is split there after
// the next load. Addresses, pages and titles with line breaks cannot be stored faithfully: an
// address holding a control character is refused and control characters in the value become
// spaces.
//
// Days are listed newest first (MailDate explains how two-digit years are read); among equal dates
// the one stored later in the file comes first.
class EmailStore : public SettingsStore
{
public:
    static constexpr const char* FileName = "EMAIL.MEM";
    static constexpr size_t MaxAddressesPerLink = 20;

    // Binds to directory + "/EMAIL.MEM": load, else create.
    explicit EmailStore(const std::string& directory, LocalClock clock = systemLocalTime);
    ~EmailStore() override; // saves when modified

    // Records the address under today's day: 1 stored, 0 refused, or a store code (-2, -3, -5).
    int addAddress(std::string_view address, std::string_view pageUrl, std::string_view title);
    // Removes the first address of the day equal to address (ASCII case-blind); a day left empty
    // goes too. Nothing when the day is missing.
    void deleteAddress(std::string_view day, std::string_view address);
    void deleteDay(std::string_view day);

    // Day listing: beginDays builds the sorted list; nextDay gives 1 and the next day (which
    // becomes the current day) or 0 at the end (the list is then dropped).
    void beginDays();
    [[nodiscard]] int nextDay(MailDate& out);
    [[nodiscard]] const std::string& currentDay() const { return currentDay_; }

    // Addresses of the current day, in stored order.
    void resetAddresses() { addressCursor_ = -1; }
    // The next address with its page and title (title empty when the value has no space), or none.
    [[nodiscard]] std::optional<std::string> nextAddress(std::string& pageUrl, std::string& title);

    // The day's addresses, one per line (CR LF), into text: 1 when the day exists and has at least
    // one address, else 0 (text left empty). Built in memory: an export never passes through a
    // file another local user could read.
    [[nodiscard]] int exportDay(std::string_view day, std::string& text);

    // The addresses of a link: empty when the link is not a "mailto:" link (the scheme, any case,
    // at its start after blanks). An address ends at "?" or "#" (the subject and other header
    // fields are not part of it), several are separated by ","; each is percent-decoded and kept
    // when it is one plain address: text "@" text, no blanks, control characters or any of
    // "\"<>()[]:;=,\\", at most SettingsStore::MaxNameLength bytes; the first MaxAddressesPerLink
    // such addresses are given. Linear in the link.
    [[nodiscard]] static std::vector<std::string> mailtoAddresses(std::string_view link, bool& isMailto);

    // The day text of a local date: DDMMYY.
    [[nodiscard]] static std::string dayTextOf(const LocalDateTime& when);

private:
    LocalClock clock_;
    std::string currentDay_;
    int addressCursor_ = -1;
    std::vector<MailDate> days_;
    size_t dayCursor_ = 0;
    bool listing_ = false;
};

} // namespace tarvello
