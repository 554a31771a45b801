#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Case-blind helpers for the platform layer's own names (registry keys, profile sections, service
// names). The platform layer sits below foundation and cannot use foundation/AsciiFold.h; code
// above this layer uses that header instead. Only a-z and A-Z fold; every other byte compares
// exactly.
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

} // namespace tarvello::platform::ascii
