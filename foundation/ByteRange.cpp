/*
 * Turns a Range field into inclusive byte positions that lie inside a body of the given length, or
 * into nothing when no single range fits.
 */
#include "foundation/ByteRange.h"

#include "foundation/AsciiFold.h"
#include "foundation/HttpHead.h"

#include <algorithm>

namespace tarvello
{

std::optional<ByteRange> ByteRange::parse(std::string_view field, int64_t length)
{
    while (!field.empty() && (field.back() == ' ' || field.back() == '\t'))
    {
        field.remove_suffix(1);
    }
    constexpr std::string_view Unit = "bytes=";
    if (!ascii::startsWithFold(field, Unit) || length <= 0)
    {
        return std::nullopt;
    }
    const std::string_view spec = field.substr(Unit.size());
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos)
    {
        return std::nullopt;
    }
    const std::string_view from = spec.substr(0, dash);
    const std::string_view to = spec.substr(dash + 1);
    if (from.empty())
    {
        const std::optional<int64_t> suffix = HttpHead::parseLength(to);
        if (!suffix || *suffix == 0)
        {
            return std::nullopt;
        }
        // For length 1000, "-200" gives 800 to 999; a suffix longer than the body is clipped to
        // start at 0.
        return ByteRange{std::max<int64_t>(0, length - *suffix), length - 1};
    }
    const std::optional<int64_t> first = HttpHead::parseLength(from);
    const std::optional<int64_t> last = to.empty() ? std::optional<int64_t>(length - 1) : HttpHead::parseLength(to);
    // The order is checked before the end is clipped, so "5-3" is refused, while "900-2000" over
    // 1000 bytes becomes 900 to 999.
    if (!first || !last || *first > *last || *first >= length)
    {
        return std::nullopt;
    }
    return ByteRange{*first, std::min(*last, length - 1)};
}

} // namespace tarvello
