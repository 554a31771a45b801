/*
 * Reads caching directives out of header text into flags and second counts. read gathers the
 * matching fields into one list, parse walks that list element by element, and take stores each
 * well-formed element in the result. The scan works on views into the list and keeps only the
 * final numbers and flags, so the result does not depend on the text after parsing.
 */
#include "foundation/CacheControl.h"

#include "foundation/AsciiFold.h"
#include "foundation/HttpHead.h"

#include <cstring>

namespace tarvello
{

namespace
{

// Digits only; more than MaxSeconds reads as MaxSeconds.
std::optional<int64_t> seconds(std::string_view text)
{
    if (text.empty())
    {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        // value is at most MaxSeconds before this step, so ten times it plus a digit fits easily
        // in 64 bits. Scanning goes on after the cap, so a later non-digit still refuses the text.
        value = value * 10 + (c - '0');
        if (value > CacheControl::MaxSeconds)
        {
            value = CacheControl::MaxSeconds;
        }
    }
    return value;
}

} // namespace

CacheControl CacheControl::read(const HttpHead& head, Of of)
{
    // The fields of one name are one list: read them joined.
    std::string joined;
    bool any = false;
    for (size_t i = 0; i < head.fieldCount(); ++i)
    {
        const HttpHead::Field field = head.fieldAt(i);
        if (ascii::equalsFold(field.name, "Cache-Control"))
        {
            joined.append(any ? "," : "").append(field.value);
            any = true;
        }
    }
    CacheControl result = parse(joined);
    if (of == Of::Request && !any && head.fieldHasToken("Pragma", "no-cache"))
    {
        result.noCache = true;
    }
    return result;
}

CacheControl CacheControl::parse(std::string_view list)
{
    CacheControl result;
    size_t i = 0;
    // Each round takes one element and ends at a comma or at the end of the list. In private="a,
    // no-store", max-age=60 the quoted comma is passed over, so only private and max-age reach
    // take.
    while (i < list.size())
    {
        while (i < list.size() && (HttpHead::isBlank(list[i]) || list[i] == ','))
        {
            ++i;
        }
        const size_t nameStart = i;
        while (i < list.size() && HttpHead::isTokenChar(list[i]))
        {
            ++i;
        }
        const std::string_view name = list.substr(nameStart, i - nameStart);
        // No value and an empty value differ: a bare max-stale accepts any staleness, while
        // max-stale="" sets nothing.
        std::optional<std::string_view> value;
        bool wellFormed = !name.empty();
        if (i < list.size() && list[i] == '=')
        {
            ++i;
            if (i < list.size() && list[i] == '"')
            {
                // quoted-string: a backslash takes the next byte as it is.
                const size_t valueStart = ++i;
                bool closed = false;
                while (i < list.size())
                {
                    if (list[i] == '\\' && i + 1 < list.size())
                    {
                        i += 2;
                        continue;
                    }
                    if (list[i] == '"')
                    {
                        closed = true;
                        break;
                    }
                    ++i;
                }
                // Backslashes stay in the value, so a number written with an escape is not read as
                // digits.
                value = list.substr(valueStart, i - valueStart);
                wellFormed = wellFormed && closed;
                i += closed ? 1 : 0;
            }
            else
            {
                const size_t valueStart = i;
                while (i < list.size() && HttpHead::isTokenChar(list[i]))
                {
                    ++i;
                }
                value = list.substr(valueStart, i - valueStart);
                wellFormed = wellFormed && !value->empty();
            }
        }
        // Blanks may end the element; anything else makes it malformed up to the next comma
        // outside quotes.
        while (i < list.size() && HttpHead::isBlank(list[i]))
        {
            ++i;
        }
        if (i < list.size() && list[i] != ',')
        {
            wellFormed = false;
            bool inQuotes = false;
            while (i < list.size() && (inQuotes || list[i] != ','))
            {
                if (list[i] == '\\' && inQuotes && i + 1 < list.size())
                {
                    ++i;
                }
                else if (list[i] == '"')
                {
                    inQuotes = !inQuotes;
                }
                ++i;
            }
        }
        if (wellFormed)
        {
            result.take(name, value);
        }
        else if (ascii::equalsFold(name, "max-age") && !result.maxAge && !result.badMaxAge)
        {
            // A misshapen max-age still has to be remembered: "max-age=5 0" stops being well
            // formed at the second digit and sets badMaxAge, unless an earlier max-age has already
            // decided.
            result.badMaxAge = true;
        }
    }
    return result;
}

// Flags ignore any argument, and names not listed here are dropped without effect.
void CacheControl::take(std::string_view name, std::optional<std::string_view> value)
{
    const auto secondsOf = [&value](std::optional<int64_t>& into)
    {
        if (!into && value)
        {
            into = seconds(*value);
        }
    };
    if (ascii::equalsFold(name, "no-store"))
    {
        noStore = true;
    }
    else if (ascii::equalsFold(name, "no-cache"))
    {
        noCache = true;
    }
    else if (ascii::equalsFold(name, "must-revalidate"))
    {
        mustRevalidate = true;
    }
    else if (ascii::equalsFold(name, "private"))
    {
        isPrivate = true;
    }
    else if (ascii::equalsFold(name, "public"))
    {
        isPublic = true;
    }
    else if (ascii::equalsFold(name, "only-if-cached"))
    {
        onlyIfCached = true;
    }
    else if (ascii::equalsFold(name, "must-understand"))
    {
        mustUnderstand = true;
    }
    else if (ascii::equalsFold(name, "max-age"))
    {
        // At most one of maxAge and badMaxAge gets set, and the first occurrence settles it:
        // "max-age=60, max-age=0" keeps 60, and "max-age=x, max-age=60" stays bad.
        if (!maxAge && !badMaxAge)
        {
            maxAge = value ? seconds(*value) : std::nullopt;
            badMaxAge = !maxAge;
        }
    }
    else if (ascii::equalsFold(name, "min-fresh"))
    {
        secondsOf(minFresh);
    }
    else if (ascii::equalsFold(name, "max-stale"))
    {
        if (!maxStale)
        {
            maxStale = value ? seconds(*value) : std::optional<int64_t>(MaxSeconds);
        }
    }
    else if (ascii::equalsFold(name, "stale-if-error"))
    {
        secondsOf(staleIfError);
    }
    else if (ascii::equalsFold(name, "stale-while-revalidate"))
    {
        secondsOf(staleWhileRevalidate);
    }
}

} // namespace tarvello
