#include "prefetch/HeaderValue.h"

#include <algorithm>

namespace tarvello
{

namespace
{

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalFold(char a, char b)
{
    return upper(a) == upper(b);
}

} // namespace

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
    const auto found = std::search(header.begin(), header.end(), pattern.begin(), pattern.end(), equalFold);
    if (found == header.end())
    {
        return std::nullopt;
    }
    size_t position = static_cast<size_t>(found - header.begin()) + pattern.size();
    while (position < header.size() && (header[position] == ' ' || header[position] == '\t'))
    {
        ++position;
    }
    const size_t end = header.find('\r', position);
    return std::string(
        header.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position));
}

} // namespace tarvello
