#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvello
{

// The single values of a template: (name, text) pairs, names compared exactly (case-sensitive).
// Integers are stored as their decimal text.
class TemplateVariables
{
public:
    void set(std::string_view name, std::string_view value);
    void setInt(std::string_view name, long long value);
    // The value, or nullptr when the variable does not exist.
    [[nodiscard]] const std::string* find(std::string_view name) const;
    [[nodiscard]] std::string get(std::string_view name, std::string_view def) const;
    // The value's leading decimal integer (optional sign; no digits read as 0), or def when absent.
    [[nodiscard]] int getInt(std::string_view name, int def) const;

private:
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> values_;
};

} // namespace tarvello
