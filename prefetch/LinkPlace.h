#pragma once

#include <cstdint>

namespace tarvello
{

// Where a link sits on its page, coarsely, as the page scan tells it: which part of the page
// holds it, whether it leads to the next page of a sequence, and its place among the page's
// links. What the look-ahead learns about the links a user follows is kept by these.
struct LinkPlace
{
    enum class Region : uint8_t
    {
        Body = 0,       // outside any marked part (or the page does not mark its parts)
        Navigation = 1, // inside nav, header, footer, aside, or an element of a navigation role
        Main = 2,       // inside main or article (or role "main"), and no navigation part
    };

    Region region = Region::Body;
    // rel="next", or a title, class, label or access key saying next ("next", "siguiente", "N").
    bool next = false;
    // 1 for the first link of the page, counting every reported link; 0 for a link that came
    // from no page scan (a redirect, an inline resource of a page fetched ahead).
    uint16_t index = 0;

    [[nodiscard]] bool scanned() const { return index != 0; }
    bool operator==(const LinkPlace&) const = default;
};

} // namespace tarvello
