#include "prefetch/AdFilter.h"

#include "foundation/AsciiFold.h"

#include <array>
#include <string_view>

namespace tarvello
{

namespace
{

constexpr std::string_view Domains = "USEFUL_EXT_IMG_DOM";
constexpr std::string_view Pieces = "USEFUL_EXT_IMG_RES";

// Each value under an empty key name, every new one in front: the file lists them reversed.
void writeDefaults(SettingsStore& settings, std::string_view section, const auto& values)
{
    if (settings.sectionExists(section) == 1)
    {
        return;
    }
    if (settings.addSection(section) != 1)
    {
        return;
    }
    for (const std::string_view value : values)
    {
        settings.insertKeyAt(section, 0, "", value);
    }
}

// The host from its first "." on, or the whole host when it has none.
std::string_view domainPart(std::string_view host)
{
    const size_t dot = host.find('.');
    return dot == std::string_view::npos ? host : host.substr(dot);
}

} // namespace

AdFilter::AdFilter(SettingsStore& settings) : settings_(settings)
{
    constexpr std::array<std::string_view, 4> domains = {"edu", "org", "digits", "yourcalendar"};
    constexpr std::array<std::string_view, 6> pieces = {"count.cgi?", "counter.cgi?", "counter?",
                                                        "?count",     "count?",       "clock?"};
    writeDefaults(settings_, Domains, domains);
    writeDefaults(settings_, Pieces, pieces);
}

int AdFilter::isAdvertisement(const Url& page, const Url& resource, InlineKind kind) const
{
    return kind == InlineKind::Picture ? isAdvertisement(page, resource) : 0;
}

int AdFilter::isAdvertisement(const Url& page, const Url& image) const
{
    if (!image.isParsed())
    {
        return 0;
    }
    if (ascii::equalsFold(domainPart(page.host()), domainPart(image.host())))
    {
        return 0;
    }
    const int domainCount = settings_.keyCount(Domains);
    const std::string_view host = image.host();
    size_t start = 0;
    while (true)
    {
        const size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
        for (int i = 0; i < domainCount; ++i)
        {
            const char* value = settings_.valueAt(Domains, i);
            if (value != nullptr && ascii::equalsFold(label, value))
            {
                return 0;
            }
        }
        if (dot == std::string_view::npos)
        {
            break;
        }
        start = dot + 1;
    }
    const int pieceCount = settings_.keyCount(Pieces);
    for (int i = 0; i < pieceCount; ++i)
    {
        const char* value = settings_.valueAt(Pieces, i);
        // An empty piece would mark every image useful: it is not a rule anyone writes on purpose.
        if (value != nullptr && *value != '\0' && ascii::containsFold(image.path(), value))
        {
            return 0;
        }
    }
    return 1;
}

} // namespace tarvello
