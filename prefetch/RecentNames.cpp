/*
 * Keeps hosts and extensions from requested addresses in two lists, newest first. Both are fed
 * through record, which alone maintains the order, so the latest name is simply the front element.
 * Each list has a single cursor held in the object, so only one walk per list can be under way.
 */
#include "prefetch/RecentNames.h"

#include "foundation/AsciiFold.h"

#include <algorithm>

namespace tarvello
{

bool RecentNames::isNavigation(std::string_view secFetchMode, std::string_view accept)
{
    // A Sec-Fetch-Mode that is present decides alone: "cors" gives false even when Accept names
    // text/html.
    if (!secFetchMode.empty())
    {
        return ascii::equalsFold(secFetchMode, "navigate");
    }
    return ascii::findFold(accept, "text/html", 0) != std::string_view::npos;
}

void RecentNames::noteRequest(const Url& url, bool navigated)
{
    if (navigated && !url.host().empty())
    {
        record(hosts_, MaxHosts, url.host());
    }
    const std::string extension = url.extension();
    if (!extension.empty())
    {
        record(extensions_, MaxExtensions, extension);
    }
}

void RecentNames::record(std::vector<std::string>& list, size_t maximum, const std::string& name)
{
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const std::string& element) { return ascii::equalsFold(element, name); });
    if (found == list.end())
    {
        if (list.size() < maximum)
        {
            list.insert(list.begin(), name);
            return;
        }
        // The oldest slot is overwritten and then moved like a found name; maximum must be at
        // least 1 for it to exist.
        found = list.end() - 1;
        *found = name;
    }
    // Moves one element to the front and keeps the order of the rest: [a, b, c] with found at c
    // becomes [c, a, b].
    std::rotate(list.begin(), found, found + 1);
}

const std::string* RecentNames::latestExtension() const
{
    return extensions_.empty() ? nullptr : &extensions_.front();
}

const std::string* RecentNames::latestHost() const
{
    return hosts_.empty() ? nullptr : &hosts_.front();
}

const std::string* RecentNames::next(const std::vector<std::string>& list, size_t& cursor)
{
    if (cursor >= list.size())
    {
        // NoCursor is at least any list's size, so later calls keep giving nullptr until the walk
        // is begun again.
        cursor = NoCursor;
        return nullptr;
    }
    return &list[cursor++];
}

} // namespace tarvello
