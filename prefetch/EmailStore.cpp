#include "prefetch/EmailStore.h"

#include "foundation/AsciiFold.h"
#include "platform/AsciiText.h"

#include <algorithm>
#include <fstream>

namespace tarvello
{

namespace
{

void appendClean(std::string& out, std::string_view text)
{
    for (const char c : text)
    {
        out.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    }
}

} // namespace

EmailStore::EmailStore(const std::string& directory, LocalClock clock) : clock_(std::move(clock))
{
    if (!clock_)
    {
        clock_ = systemLocalTime;
    }
    (void)openOrCreate(directory + "/" + FileName);
}

EmailStore::~EmailStore()
{
    if (isModified())
    {
        saveAndClose();
    }
}

std::string EmailStore::dayTextOf(const LocalDateTime& when)
{
    return MailDate(static_cast<int16_t>(when.day), static_cast<int16_t>(when.month), static_cast<int16_t>(when.year))
        .dayText();
}

int EmailStore::addAddress(std::string_view address, std::string_view pageUrl, std::string_view title)
{
    if (address.empty() || platform::ascii::hasControl(address))
    {
        return 0;
    }
    std::string value;
    value.reserve(pageUrl.size() + 1 + title.size());
    appendClean(value, pageUrl);
    value.push_back(' ');
    appendClean(value, title);
    return setString(dayTextOf(clock_()), address, value);
}

void EmailStore::deleteAddress(std::string_view day, std::string_view address)
{
    const int count = keyCount(day);
    for (int i = 0; i < count; ++i)
    {
        const char* name = keyNameAt(day, i);
        if (name && ascii::equalsFold(name, address))
        {
            deleteKeyAt(day, i);
            if (keyCount(day) == 0)
            {
                deleteSection(day);
            }
            return;
        }
    }
}

void EmailStore::deleteDay(std::string_view day)
{
    deleteSection(day);
}

void EmailStore::beginDays()
{
    days_.clear();
    dayCursor_ = 0;
    listing_ = true;
    const int referenceYear = clock_().year;
    if (firstSection())
    {
        while (const char* name = nextSectionName())
        {
            days_.push_back(MailDate::fromDayText(name, referenceYear));
        }
    }
    // Newest first; among equal dates the one read later first. Reversing file order and then
    // sorting stably gives exactly that in n log n.
    std::reverse(days_.begin(), days_.end());
    std::stable_sort(days_.begin(), days_.end(),
                     [](const MailDate& a, const MailDate& b) { return !b.laterOrSame(a); });
}

int EmailStore::nextDay(MailDate& out)
{
    if (!listing_ || dayCursor_ >= days_.size())
    {
        days_.clear();
        listing_ = false;
        return 0;
    }
    out = days_[dayCursor_++];
    currentDay_ = out.dayText();
    return 1;
}

std::optional<std::string> EmailStore::nextAddress(std::string& pageUrl, std::string& title)
{
    if (addressCursor_ < 32767)
    {
        ++addressCursor_;
    }
    const char* name = keyNameAt(currentDay_, addressCursor_);
    if (!name)
    {
        return std::nullopt;
    }
    std::string address(name);
    const char* value = getString(currentDay_, address);
    const std::string_view text = value ? value : "";
    const size_t space = text.find(' ');
    if (space == std::string_view::npos)
    {
        pageUrl.assign(text);
        title.clear();
    }
    else
    {
        pageUrl.assign(text.substr(0, space));
        title.assign(text.substr(space + 1));
    }
    return address;
}

int EmailStore::exportDay(std::string_view day, const std::string& path)
{
    const int count = keyCount(day);
    if (count <= 0)
    {
        return 0;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
    {
        return 0;
    }
    for (int i = 0; i < count; ++i)
    {
        if (const char* name = keyNameAt(day, i))
        {
            out << name << "\r\n";
        }
    }
    out.close();
    return out ? 1 : 0;
}

} // namespace tarvello
