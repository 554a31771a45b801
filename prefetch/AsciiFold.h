#pragma once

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
    if (a.size() != b.size())
    {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (upper(a[i]) != upper(b[i]))
        {
            return false;
        }
    }
    return true;
}

[[nodiscard]] inline bool startsWithFold(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsFold(text.substr(0, prefix.size()), prefix);
}

// Index of the first occurrence of needle at or after start, or npos; the empty needle is found
// at start.
[[nodiscard]] inline size_t findFold(std::string_view text, std::string_view needle, size_t start = 0)
{
    if (start > text.size() || needle.size() > text.size() - start)
    {
        return std::string_view::npos;
    }
    if (needle.empty())
    {
        return start;
    }
    const char first = upper(needle[0]);
    const size_t last = text.size() - needle.size();
    for (size_t i = start; i <= last; ++i)
    {
        if (upper(text[i]) != first)
        {
            continue;
        }
        size_t j = 1;
        while (j < needle.size() && upper(text[i + j]) == upper(needle[j]))
        {
            ++j;
        }
        if (j == needle.size())
        {
            return i;
        }
    }
    return std::string_view::npos;
}

[[nodiscard]] inline bool containsFold(std::string_view text, std::string_view needle)
{
    return findFold(text, needle) != std::string_view::npos;
}

} // namespace tarvello::ascii
