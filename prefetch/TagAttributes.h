#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvello
{

// Reads the name and the attributes of one tag as a browser does: "<name", then attributes
// "key", "key=value", "key='value'" or "key=\"value\"", separated by blanks or "/", names
// compared ASCII case-blind, the first of a repeated name counting. A value runs to its closing
// quote (a quote never closed: to the end of the tag) or, unquoted, to a blank or ">". The tag
// may have been cut short without its ">". Every look-up walks the tag once.
class TagAttributes
{
public:
    explicit TagAttributes(std::string_view tag);

    // The tag's name as written ("/picture" for an end tag), empty for a tag without one.
    [[nodiscard]] std::string_view name() const { return name_; }
    // The attribute's value as written (quotes taken off), a view into the tag; empty for an
    // attribute without a value, none when the tag has no such attribute.
    [[nodiscard]] std::optional<std::string_view> value(std::string_view name) const;
    [[nodiscard]] std::string_view text(std::string_view name) const { return value(name).value_or(""); }
    [[nodiscard]] bool has(std::string_view name) const { return value(name).has_value(); }

    // Whether the blank-separated words of text (a "rel" value) hold word, case-blind.
    [[nodiscard]] static bool holdsWord(std::string_view text, std::string_view word);

    // An address as written in an attribute, as the browser asks for it: "&amp;" read as "&",
    // leading and trailing blanks dropped, tabs and line breaks inside left out, cut at its "#".
    [[nodiscard]] static std::string address(std::string_view value);

private:
    std::string_view tag_;
    std::string_view name_;
    size_t attributesStart_ = 0;
};

} // namespace tarvello
