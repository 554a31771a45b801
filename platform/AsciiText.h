#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

// Plain-text basics for names and values in the files this program reads: case-blind comparison,
// blank trimming and leading decimal numbers. They live in the bottom layer so that the platform's
// own file readers share them with the layers above; foundation/AsciiFold.h builds the fuller
// case-blind set on top of them. Only a-z and A-Z fold; every other byte, including bytes above
// 0x7F, compares exactly, so nothing depends on the locale.
namespace tarvello::platform::ascii
{

[[nodiscard]] constexpr char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

[[nodiscard]] inline std::string upperCopy(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
    {
        c = upper(c);
    }
    return result;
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

// The value of one hexadecimal digit (either case), -1 for any other byte.
[[nodiscard]] constexpr int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    c = upper(c);
    return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

// True when text holds a control byte (below 0x20: line ends, tabs, NUL...).
[[nodiscard]] constexpr bool hasControl(std::string_view text)
{
    for (const char c : text)
    {
        if (static_cast<unsigned char>(c) < 0x20)
        {
            return true;
        }
    }
    return false;
}

// The text up to its first NUL: what a C caller would have passed.
[[nodiscard]] constexpr std::string_view upToNul(std::string_view text)
{
    const size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Spaces, tabs and line ends.
[[nodiscard]] constexpr bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// text without the blanks at either end.
[[nodiscard]] inline std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back()))
    {
        text.remove_suffix(1);
    }
    return text;
}

// The decimal number at the very start of text: an optional "+" or "-", then digits up to the
// first byte that is none. 0 without digits; values beyond int saturate at INT_MIN / INT_MAX.
[[nodiscard]] inline int leadingInt(std::string_view text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    // The magnitude stops growing one past INT_MAX, which is exactly INT_MIN's magnitude.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
        {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative)
    {
        return static_cast<int>(-value);
    }
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

} // namespace tarvello::platform::ascii
