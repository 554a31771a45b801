#pragma once

#include "platform/AsciiText.h"

#include <cstddef>
#include <string>
#include <string_view>

// ASCII case-blind text helpers for names that the protocols and files treat without case
// (tags, attributes, header fields, host labels, setting keys): the platform layer's basics plus
// searching and hashing. Only a-z and A-Z fold; every other byte, including bytes above 0x7F,
// compares exactly, so the results never depend on the locale.
namespace tarvello::ascii
{

using platform::ascii::equalsFold;
using platform::ascii::startsWithFold;
using platform::ascii::upper;
using platform::ascii::upperCopy;

[[nodiscard]] constexpr char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline bool endsWithFold(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && equalsFold(text.substr(text.size() - suffix.size()), suffix);
}

// Index of the first occurrence of needle at or after start, or npos; the empty needle is found
// at start. Costs up to text.size() * needle.size() comparisons: meant for short needles.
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

// Hash and equality for unordered containers keyed case-blind: names that differ only in the case
// of ASCII letters share a bucket and compare equal.
struct FoldHash
{
    [[nodiscard]] size_t operator()(std::string_view s) const
    {
        size_t h = 1469598103934665603ull; // FNV-1a over the folded bytes
        for (const char c : s)
        {
            h = (h ^ static_cast<unsigned char>(upper(c))) * 1099511628211ull;
        }
        return h;
    }
};

struct FoldEqual
{
    [[nodiscard]] bool operator()(std::string_view a, std::string_view b) const { return equalsFold(a, b); }
};

} // namespace tarvello::ascii
