/*
 * Learns shortcut words from visited URLs and finds their targets again, keeping everything in one
 * SettingsStore. learn() puts new targets at the front of a word's section and stamps them through
 * touch(); beginSearch() and nextTarget() walk that section and look up the stamps in an index
 * built on first use. listWords() takes a snapshot that nextListed() hands out word by word. The
 * search and the listing have one cursor each in the object, so a new one replaces the one before.
 * The destructor saves what is still unsaved.
 */
#include "stores/AliasStore.h"

#include <algorithm>
#include <cstdio>

namespace tarvello
{

namespace
{

constexpr const char* IgnoreSection = "@Ignore";
constexpr const char* StampSection = "@CxTime";

char foldCase(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return foldCase(x) == foldCase(y); });
}

bool hasControl(std::string_view text)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Reads up to two digits and stops at the first other character or the end of the text: "7x" gives
// 7, and a start past the end gives 0.
int twoDigits(std::string_view text, size_t start)
{
    int value = 0;
    for (size_t i = start; i < start + 2 && i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
        {
            break;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

AliasStore::AliasStore(const std::string& directory, LocalClock clock) : clock_(std::move(clock))
{
    if (!clock_)
    {
        clock_ = systemLocalTime;
    }
    (void)store_.openOrCreate(directory + "/" + FileName);
    // A new (or unreadable, hence re-created) file starts with "www" ignored.
    if (!store_.firstSection())
    {
        ignoreWord("www", true);
    }
}

AliasStore::~AliasStore()
{
    if (store_.isModified())
    {
        store_.saveAndClose();
    }
}

bool AliasStore::hasFile() const
{
    return store_.path() != nullptr;
}

void AliasStore::ignoreWord(std::string_view word, bool flag)
{
    if (!word.empty() && !hasControl(word))
    {
        store_.setBool(IgnoreSection, word, flag);
    }
}

bool AliasStore::isIgnored(std::string_view word) const
{
    // Only the key's presence counts, so a word set with flag false is ignored too.
    return store_.getString(IgnoreSection, word) != nullptr;
}

bool AliasStore::isLearnable(std::string_view word)
{
    // "@" names are the store's own sections; "]" and control characters would not read back.
    return !word.empty() && word.front() != '@' && word.find(']') == std::string_view::npos && !hasControl(word) &&
           word.front() != ' ' && word.back() != ' ';
}

void AliasStore::removeWord(std::string_view word)
{
    // This check also keeps a caller from deleting "@Ignore" or "@CxTime" as if they were words.
    if (isLearnable(word))
    {
        store_.deleteSection(word);
    }
}

bool AliasStore::listsTarget(std::string_view word, std::string_view target)
{
    const int count = store_.keyCount(word);
    for (int i = 0; i < count; ++i)
    {
        const char* value = store_.valueAt(word, i);
        if (value && target == value)
        {
            return true;
        }
    }
    return false;
}

std::string AliasStore::dateTimeText(const LocalDateTime& when)
{
    char text[40];
    // The year is brought into 0..99 even when negative: 1998 gives 98 and -1 gives 99.
    std::snprintf(text, sizeof text, "%02d%02d%02d-%02d%02d%02d", when.day % 100, when.month % 100,
                  ((when.year % 100) + 100) % 100, when.hour % 100, when.minute % 100, when.second % 100);
    return text;
}

void AliasStore::readDateTime(std::string_view text, int referenceYear, Date& date, Time& time)
{
    // Positions follow "DDMMYY-HHMMSS", with the dash at 6 skipped: "070398-145900" reads as day
    // 7, month 3, year digits 98 and 14:59:00. Missing text reads as zeros, which the checks below
    // turn into day 1 and month 1.
    date.day = twoDigits(text, 0);
    date.month = twoDigits(text, 2);
    date.year = MailDate::fullYear(twoDigits(text, 4), referenceYear);
    time.hour = twoDigits(text, 7);
    time.minute = twoDigits(text, 9);
    time.second = twoDigits(text, 11);
    if (date.day < 1 || date.day > 31)
    {
        date.day = 1;
    }
    if (date.month < 1 || date.month > 12)
    {
        date.month = 1;
    }
    if (time.hour > 23)
    {
        time.hour = 0;
    }
    if (time.minute > 59)
    {
        time.minute = 0;
    }
    if (time.second > 59)
    {
        time.second = 0;
    }
}

void AliasStore::touch(const std::string& target)
{
    // The key is the time, so a later stamp has a different key and would not replace the old one;
    // the old entry is removed first to keep the URL from being listed twice.
    const int count = store_.keyCount(StampSection);
    for (int i = 0; i < count; ++i)
    {
        const char* value = store_.valueAt(StampSection, i);
        if (value && target == value)
        {
            store_.deleteKeyAt(StampSection, i);
            break;
        }
    }
    store_.setString(StampSection, dateTimeText(clock_()), target);
    stampsChanged();
}

void AliasStore::learn(const Url& url)
{
    if (!url.isParsed() || url.host().empty())
    {
        return;
    }
    const std::string& host = url.host();
    if (std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
    {
        return; // numeric addresses give no aliases
    }
    const std::string& full = url.text();
    if (hasControl(full))
    {
        return;
    }
    const std::vector<UrlWord>& words = url.words();
    // If one of the words already leads to this exact URL, the visit only refreshes its stamp and
    // no other word gains an entry.
    for (const UrlWord& word : words)
    {
        if (isLearnable(word.text) && listsTarget(word.text, full))
        {
            touch(full);
            return;
        }
    }
    const std::string siteRoot = url.scheme() + url.host() + url.portText() + "/";
    for (const UrlWord& word : words)
    {
        if (!isLearnable(word.text) || isIgnored(word.text))
        {
            continue;
        }
        // A word marked isDirectory gets the full URL, any other the site root, so different pages
        // of one site share a single root target under those words.
        const std::string& target = word.isDirectory ? full : siteRoot;
        if (target.size() > static_cast<size_t>(SettingsStore::MaxValueLength))
        {
            continue;
        }
        const bool exists = store_.sectionExists(word.text) == 1;
        // The first loop looked for the full URL only, so the site root needs its own duplicate
        // check.
        if (exists && !word.isDirectory && listsTarget(word.text, target))
        {
            continue;
        }
        if (!exists && store_.addSection(word.text) != 1)
        {
            continue; // a word too long for the file stays unlearnt
        }
        // Inserting at index 0 puts the newest target first, the order in which nextTarget()
        // returns them.
        touch(target);
        (void)store_.insertKeyAt(word.text, 0, "", target);
    }
}

void AliasStore::removeTargets(std::string_view word, std::string_view target, bool firstOnly)
{
    int i = 0;
    while (i < store_.keyCount(word))
    {
        const char* value = store_.valueAt(word, i);
        if (value && target == value)
        {
            // The next entry moves into position i, so i stays: from u, v, u with target u,
            // position 0 is removed, v is passed and the second u goes at position 1.
            store_.deleteKeyAt(word, i);
            if (firstOnly)
            {
                break;
            }
            continue;
        }
        ++i;
    }
    if (store_.keyCount(word) == 0)
    {
        store_.deleteSection(word);
    }
}

// Targets are compared with the URL's full text, so the site root that learn() stored under a host
// word stays unless the URL is that root itself.
void AliasStore::removeUrl(const Url& url, const std::string* word)
{
    if (word)
    {
        if (isLearnable(*word) && store_.sectionExists(*word) == 1)
        {
            removeTargets(*word, url.text(), true);
        }
        return;
    }
    for (const UrlWord& each : url.words())
    {
        if (isLearnable(each.text) && store_.sectionExists(each.text) == 1)
        {
            removeTargets(each.text, url.text(), false);
        }
    }
}

bool AliasStore::matchesMask(std::string_view word, std::string_view mask)
{
    if (mask.empty() || mask == "*")
    {
        return true;
    }
    // A star counts only at the ends of the mask: "*ew*" looks inside the word, "*ws" tests its
    // end and "ne*" its start. These compare exact bytes; a mask without such a star folds ASCII
    // case.
    const bool leading = mask.front() == '*';
    const bool trailing = mask.size() > 1 && mask.back() == '*';
    if (leading && trailing)
    {
        return word.find(mask.substr(1, mask.size() - 2)) != std::string_view::npos;
    }
    if (leading)
    {
        return word.ends_with(mask.substr(1));
    }
    if (trailing)
    {
        return word.starts_with(mask.substr(0, mask.size() - 1));
    }
    return equalsIgnoreCase(word, mask);
}

bool AliasStore::sortsBefore(std::string_view a, std::string_view b)
{
    // Unsigned comparison puts bytes from 0x80 up after ASCII whatever the sign of char.
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](char x, char y)
        { return static_cast<unsigned char>(foldCase(x)) < static_cast<unsigned char>(foldCase(y)); });
}

int AliasStore::listWords(std::string_view mask, bool sorted, int skip, int pageSize)
{
    listing_.clear();
    listCursor_ = 0;
    remaining_ = 0;
    if (store_.firstSection())
    {
        while (const char* name = store_.nextSectionName())
        {
            const std::string_view word(name);
            if (word != IgnoreSection && word != StampSection && matchesMask(word, mask))
            {
                listing_.emplace_back(word);
            }
        }
    }
    // Unsorted: reverse file order. Sorted: alphabetical, and a word equal to one before it in the
    // file goes first (as inserting each in turn before its equals would place it).
    std::reverse(listing_.begin(), listing_.end());
    if (sorted)
    {
        std::stable_sort(listing_.begin(), listing_.end(),
                         [](const std::string& a, const std::string& b) { return sortsBefore(a, b); });
    }
    // The total is taken before paging: with 45 matches, skip 40 and pageSize 20, the call returns
    // 45 and nextListed() then gives 5 words.
    const int total = static_cast<int>(listing_.size());
    listCursor_ = skip > 0 ? std::min(static_cast<size_t>(skip), listing_.size()) : 0;
    remaining_ = pageSize;
    return total;
}

std::optional<std::string> AliasStore::nextListed()
{
    // Once the page or the list runs out, the snapshot is emptied and further calls give nothing
    // until listWords() runs again.
    if (remaining_ > 0 && listCursor_ < listing_.size())
    {
        --remaining_;
        return listing_[listCursor_++];
    }
    listing_.clear();
    listCursor_ = 0;
    remaining_ = 0;
    return std::nullopt;
}

void AliasStore::beginSearch(std::string_view word)
{
    searchWord_.assign(word);
    // nextTarget() advances before it reads, so -1 makes the first read land on entry 0.
    searchPosition_ = -1;
    searching_ = true;
}

std::optional<std::string> AliasStore::nextTarget(Date& date, Time& time, bool* stamped)
{
    if (stamped)
    {
        *stamped = false;
    }
    if (!searching_ || !isLearnable(searchWord_))
    {
        searching_ = false;
        return std::nullopt;
    }
    const char* value = nullptr;
    do
    {
        // A hand-edited file may hold a target with a carriage return; it never leaves the store,
        // since the dispatcher writes targets into a Location header.
        ++searchPosition_;
        value = store_.valueAt(searchWord_, searchPosition_);
    } while (value && hasControl(value));
    if (!value)
    {
        searching_ = false;
        return std::nullopt;
    }
    std::string target(value);
    if (!stampIndexValid_)
    {
        stampIndex_.clear();
        const int count = store_.keyCount(StampSection);
        for (int i = 0; i < count; ++i)
        {
            const char* key = store_.keyNameAt(StampSection, i);
            const char* url = store_.valueAt(StampSection, i);
            if (key && url)
            {
                stampIndex_.emplace(url, key); // the first entry of a URL counts
            }
        }
        stampIndexValid_ = true;
    }
    auto it = stampIndex_.find(target);
    if (it != stampIndex_.end())
    {
        // The clock's year is the reference that turns the two stored year digits into a full
        // year.
        readDateTime(it->second, clock_().year, date, time);
        if (stamped)
        {
            *stamped = true;
        }
    }
    return target;
}

} // namespace tarvello
