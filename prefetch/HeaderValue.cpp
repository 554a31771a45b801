#include "prefetch/HeaderValue.h"

#include "foundation/AsciiFold.h"

namespace tarvello
{

std::optional<std::string> headerValue(std::string_view header, std::string_view name)
{
    std::string pattern;
    pattern.reserve(name.size() + 3);
    if (header.substr(0, name.size()) != name)
    {
        pattern += "\r\n";
    }
    pattern += name;
    if (name.empty() || name.back() != ':')
    {
        pattern += ':';
    }
    const size_t found = ascii::findFold(header, pattern);
    if (found == std::string_view::npos)
    {
        return std::nullopt;
    }
    size_t position = found + pattern.size();
    while (position < header.size() && (header[position] == ' ' || header[position] == '\t'))
    {
        ++position;
    }
    const size_t end = header.find('\r', position);
    return std::string(
        header.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position));
}

} // namespace tarvello
