#include "prefetch/ExtensionRules.h"

#include "foundation/AsciiFold.h"

#include <array>

namespace tarvello
{

namespace
{

constexpr std::string_view Section = "FEXT";
constexpr std::string_view QuerySection = "GOHREFCGI";
constexpr std::string_view None = "_NONE";
constexpr std::string_view Other = "_OTHER";

// The settings store's reading of a flag: TRUE, YES, VRAI (any case) or the integer 1.
bool readsTrue(const char* value)
{
    if (value == nullptr)
    {
        return false;
    }
    return ascii::equalsFold(value, "TRUE") || ascii::equalsFold(value, "YES") || ascii::equalsFold(value, "VRAI") ||
           SettingsStore::parseInt(value) == 1;
}

} // namespace

ExtensionRules::ExtensionRules(SettingsStore& settings) : settings_(settings)
{
    if (settings_.sectionExists(Section) != 1)
    {
        for (const char* wanted : {"htm", "html", "shtml", "php", "gif", "jpg", "jpeg"})
        {
            settings_.setBool(Section, wanted, true);
        }
        for (const std::string_view part : PartExtensions)
        {
            settings_.setBool(Section, part, true);
        }
        for (const char* unwanted : {"zip", "wav", "avi", "ra", "mov", "mp3", "mp4", "webm"})
        {
            settings_.setBool(Section, unwanted, false);
        }
    }
    for (const std::string_view part : PartExtensions)
    {
        if (settings_.getString(Section, part) == nullptr)
        {
            settings_.setBool(Section, part, true);
        }
    }
    if (settings_.getString(Section, None) == nullptr)
    {
        settings_.setBool(Section, None, true);
    }
    if (settings_.getString(Section, Other) == nullptr)
    {
        settings_.setBool(Section, Other, false);
    }
}

bool ExtensionRules::noneWanted() const
{
    return readsTrue(settings_.getString(Section, None));
}

bool ExtensionRules::otherWanted() const
{
    return readsTrue(settings_.getString(Section, Other));
}

bool ExtensionRules::isWanted(std::string_view extension)
{
    if (extension.empty())
    {
        return noneWanted();
    }
    resetCursor();
    std::string name;
    bool wanted = false;
    while (nextExtension(name, wanted) == 1)
    {
        if (ascii::equalsFold(name, extension))
        {
            return wanted;
        }
    }
    return otherWanted();
}

void ExtensionRules::setWanted(std::string_view extension, bool wanted)
{
    settings_.setBool(Section, extension, wanted);
}

int ExtensionRules::nextExtension(std::string& name, bool& wanted)
{
    const int count = settings_.keyCount(Section);
    while (cursor_ < count)
    {
        const char* key = settings_.keyNameAt(Section, cursor_++);
        if (key == nullptr || key == None || key == Other)
        {
            continue;
        }
        name = key;
        // The first key of that name decides, as every lookup of the store does.
        wanted = readsTrue(settings_.getString(Section, key));
        return 1;
    }
    return 0;
}

bool ExtensionRules::isQueryAllowed(std::string_view host) const
{
    const int count = settings_.keyCount(QuerySection);
    for (int i = 0; i < count; ++i)
    {
        const char* key = settings_.keyNameAt(QuerySection, i);
        // An empty key would occur in every host and open all query addresses: it is skipped.
        if (key == nullptr || *key == '\0')
        {
            continue;
        }
        if (ascii::containsFold(host, key))
        {
            return readsTrue(settings_.valueAt(QuerySection, i));
        }
    }
    return false;
}

} // namespace tarvello
