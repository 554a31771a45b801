#include "foundation/HopByHop.h"

#include "foundation/AsciiFold.h"
#include "foundation/HttpHead.h"

#include <algorithm>
#include <array>

namespace tarvello
{

namespace
{

constexpr std::array<std::string_view, 9> Listed = {
    "Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authenticate", "Proxy-Authorization",
    "TE",         "Trailer",    "Upgrade",          "Transfer-Encoding",
};

bool foldLess(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return ascii::lower(x) < ascii::lower(y); });
}

} // namespace

HopByHop::HopByHop(const HttpHead& head)
{
    for (size_t i = 0; i < head.fieldCount(); ++i)
    {
        const HttpHead::Field field = head.fieldAt(i);
        if (!ascii::equalsFold(field.name, "Connection") && !ascii::equalsFold(field.name, "Proxy-Connection"))
        {
            continue;
        }
        for (std::string_view rest = field.value; !rest.empty();)
        {
            const size_t comma = rest.find(',');
            const std::string_view element = HttpHead::trimmed(rest.substr(0, comma));
            if (!element.empty())
            {
                named_.push_back(element);
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    std::sort(named_.begin(), named_.end(), foldLess);
}

bool HopByHop::isListed(std::string_view name)
{
    return std::any_of(Listed.begin(), Listed.end(),
                       [name](std::string_view listed) { return ascii::equalsFold(name, listed); });
}

bool HopByHop::holds(std::string_view name) const
{
    return isListed(name) || std::binary_search(named_.begin(), named_.end(), name, foldLess);
}

} // namespace tarvello
