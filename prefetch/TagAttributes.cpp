/*
 * Parses a single tag in place, without building a table of attributes. The constructor finds the
 * name and where the attributes start, and each look-up walks on from there. Results are views
 * into the caller's text, which must outlive the object and the views. The static helpers work on
 * values already read; address builds a new string because it may drop or replace bytes.
 */
#include "prefetch/TagAttributes.h"

#include "foundation/AsciiFold.h"

#include <algorithm>

namespace tarvello
{

namespace
{

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

} // namespace

TagAttributes::TagAttributes(std::string_view tag) : tag_(tag)
{
    size_t i = tag_.empty() || tag_.front() != '<' ? 0 : 1;
    const size_t start = i;
    if (i < tag_.size() && tag_[i] == '/')
    {
        ++i; // an end tag's name keeps its "/"
    }
    // The name also ends at a "/" after its start: "<br/>" gives "br", while "</picture>" gives
    // "/picture".
    while (i < tag_.size() && !isBlank(tag_[i]) && tag_[i] != '>' && !(tag_[i] == '/' && i > start))
    {
        ++i;
    }
    name_ = tag_.substr(start, i - start);
    attributesStart_ = i;
}

std::optional<std::string_view> TagAttributes::value(std::string_view name) const
{
    size_t i = attributesStart_;
    const size_t end = tag_.size();
    while (i < end)
    {
        while (i < end && (isBlank(tag_[i]) || tag_[i] == '/'))
        {
            ++i;
        }
        if (i >= end || tag_[i] == '>')
        {
            return std::nullopt;
        }
        // A name's first byte may be "=": it cannot end a name that has not begun.
        const size_t nameStart = i++;
        // The first byte was taken unchecked above, so every round advances at least one byte and
        // the outer loop ends even on malformed input.
        while (i < end && !isBlank(tag_[i]) && tag_[i] != '/' && tag_[i] != '>' && tag_[i] != '=')
        {
            ++i;
        }
        const std::string_view key = tag_.substr(nameStart, i - nameStart);
        // Looks past blanks for a "=" without moving i, so "key = value" is one attribute, while
        // in "key other" the second word is read as the next name.
        size_t next = i;
        while (next < end && isBlank(tag_[next]))
        {
            ++next;
        }
        std::string_view raw;
        if (next < end && tag_[next] == '=')
        {
            i = next + 1;
            while (i < end && isBlank(tag_[i]))
            {
                ++i;
            }
            if (i < end && (tag_[i] == '"' || tag_[i] == '\''))
            {
                // Only the same quote character closes the value, so a ">" or the other quote
                // inside it is plain text.
                const size_t close = tag_.find(tag_[i], i + 1);
                const size_t valueEnd = close == std::string_view::npos ? end : close;
                raw = tag_.substr(i + 1, valueEnd - i - 1);
                i = close == std::string_view::npos ? end : close + 1;
            }
            else
            {
                const size_t valueStart = i;
                // A "/" does not end an unquoted value: href=/a/b is read whole, and href=x/>
                // gives "x/".
                while (i < end && !isBlank(tag_[i]) && tag_[i] != '>')
                {
                    ++i;
                }
                raw = tag_.substr(valueStart, i - valueStart);
            }
        }
        // Compared only after the value has been passed, so text inside another attribute's value
        // is never taken for a name. The first match returns, which makes the first of repeated
        // names count.
        if (ascii::equalsFold(key, name))
        {
            return raw;
        }
    }
    return std::nullopt;
}

bool TagAttributes::holdsWord(std::string_view text, std::string_view word)
{
    size_t i = 0;
    while (i < text.size())
    {
        while (i < text.size() && isBlank(text[i]))
        {
            ++i;
        }
        const size_t start = i;
        while (i < text.size() && !isBlank(text[i]))
        {
            ++i;
        }
        // Whole words are compared: "nofollow" does not hold "follow". An empty word never
        // matches, since empty runs are skipped.
        if (i > start && ascii::equalsFold(text.substr(start, i - start), word))
        {
            return true;
        }
    }
    return false;
}

std::string TagAttributes::address(std::string_view value)
{
    // Cut before trimming, so that blanks left in front of the "#" go too: "a.htm #top" gives
    // "a.htm".
    value = value.substr(0, value.find('#'));
    size_t begin = 0;
    size_t end = value.size();
    while (begin < end && isBlank(value[begin]))
    {
        ++begin;
    }
    while (end > begin && isBlank(value[end - 1]))
    {
        --end;
    }
    value = value.substr(begin, end - begin);
    std::string out;
    out.reserve(value.size());
    // Most addresses hold none of these: they are copied in runs, not byte by byte.
    constexpr std::string_view Special = "&\t\n\r";
    size_t at = 0;
    while (at < value.size())
    {
        // When nothing special is left, npos becomes the size, so the append takes the rest and
        // the loop ends.
        const size_t special = std::min(value.find_first_of(Special, at), value.size());
        out.append(value.substr(at, special - at));
        if (special == value.size())
        {
            break;
        }
        if (value[special] == '&')
        {
            out += '&';
            // Steps over the whole entity, so it is decoded once: "&amp;amp;" gives "&amp;". Any
            // other "&" is copied and only itself passed; the match is case-sensitive.
            at = special + (value.substr(special, 5) == "&amp;" ? 5 : 1);
        }
        else
        {
            at = special + 1;
        }
    }
    return out;
}

} // namespace tarvello
