#include "prefetch/EmailStore.h"

#include "foundation/AsciiFold.h"
#include "platform/AsciiText.h"

#include <algorithm>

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

std::string percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size() && platform::ascii::hexDigit(text[i + 1]) >= 0 &&
            platform::ascii::hexDigit(text[i + 2]) >= 0)
        {
            out.push_back(static_cast<char>(platform::ascii::hexDigit(text[i + 1]) * 16 +
                                            platform::ascii::hexDigit(text[i + 2])));
            i += 2;
        }
        else
        {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool isPlainAddress(std::string_view address)
{
    const size_t at = address.find('@');
    if (at == 0 || at == std::string_view::npos || at + 1 == address.size() ||
        address.size() > static_cast<size_t>(SettingsStore::MaxNameLength))
    {
        return false;
    }
    return std::none_of(address.begin(), address.end(),
                        [](char c)
                        {
                            const auto byte = static_cast<unsigned char>(c);
                            return byte <= 0x20 || byte == 0x7F ||
                                   std::string_view("\"<>()[]:;=,\\").find(c) != std::string_view::npos;
                        });
}

} // namespace

std::vector<std::string> EmailStore::mailtoAddresses(std::string_view link, bool& isMailto)
{
    static constexpr std::string_view Scheme = "mailto:";
    while (!link.empty() && (link.front() == ' ' || link.front() == '\t'))
    {
        link.remove_prefix(1);
    }
    isMailto = link.size() >= Scheme.size() && ascii::equalsFold(link.substr(0, Scheme.size()), Scheme);
    std::vector<std::string> addresses;
    if (!isMailto)
    {
        return addresses;
    }
    std::string_view recipients = link.substr(Scheme.size());
    recipients = recipients.substr(0, recipients.find_first_of("?#"));
    while (!recipients.empty())
    {
        const size_t comma = recipients.find(',');
        std::string address = percentDecoded(recipients.substr(0, comma));
        const size_t first = address.find_first_not_of(" \t");
        const size_t last = address.find_last_not_of(" \t");
        address = first == std::string::npos ? std::string() : address.substr(first, last - first + 1);
        if (isPlainAddress(address))
        {
            addresses.push_back(std::move(address));
        }
        if (addresses.size() == MaxAddressesPerLink)
        {
            break;
        }
        recipients = comma == std::string_view::npos ? std::string_view() : recipients.substr(comma + 1);
    }
    return addresses;
}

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

int EmailStore::exportDay(std::string_view day, std::string& text)
{
    text.clear();
    const int count = keyCount(day);
    for (int i = 0; i < count; ++i)
    {
        if (const char* name = keyNameAt(day, i))
        {
            text.append(name).append("\r\n");
        }
    }
    return text.empty() ? 0 : 1;
}

} // namespace tarvello
