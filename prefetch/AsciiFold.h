#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

// ASCII case-blind comparisons for the look-ahead's names (tags, attributes, header fields,
// host labels). Only a-z and A-Z fold; every other byte compares exactly.
namespace tarvello::ascii
{

[[nodiscard]] constexpr char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

[[nodiscard]] constexpr bool equalFold(char a, char b)
{
    return upper(a) == upper(b);
}

[[nodiscard]] inline bool equalsFold(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), equalFold);
}

[[nodiscard]] inline bool startsWithFold(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsFold(text.substr(0, prefix.size()), prefix);
}

// Index of the first occurrence of needle at or after start, or npos.
[[nodiscard]] inline size_t findFold(std::string_view text, std::string_view needle, size_t start = 0)
{
    if (start > text.size())
    {
        return std::string_view::npos;
    }
    const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), needle.begin(),
                                   needle.end(), equalFold);
    return found == text.end() && !needle.empty() ? std::string_view::npos : static_cast<size_t>(found - text.begin());
}

[[nodiscard]] inline bool containsFold(std::string_view text, std::string_view needle)
{
    return findFold(text, needle) != std::string_view::npos;
}

} // namespace tarvello::ascii
