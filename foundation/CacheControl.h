#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvello
{

class HttpHead;

// The "Cache-Control" directives of one request or reply, read once from all its Cache-Control
// fields (and, for a request without any, "Pragma: no-cache").
//
// The fields form one comma-separated list; an element is a directive name (token, compared
// without case) with, right after an "=", a token or a quoted string. Commas inside a quoted
// string do not separate elements, so a directive named inside another one's quoted argument is
// not a directive. An element of any other shape (a blank before or after the "=", a lone "=")
// is left out. Only the first occurrence of a directive counts.
//
// Seconds (max-age, min-fresh, max-stale, stale-if-error, stale-while-revalidate) are decimal
// digits, bare or quoted; a value too large is read as 2147483648. A max-age of any other form
// ("-1", "'5'", "5.0", "a5") is kept as badMaxAge: such a reply is stale from the start.
//
// This is a private cache: "private" does not prevent storing, and "s-maxage" and
// "proxy-revalidate" (for shared caches) are not read. The qualified forms
// no-cache="field" and private="field" count as their unqualified forms.
class CacheControl
{
public:
    static constexpr int64_t MaxSeconds = 2147483648;

    enum class Of
    {
        Request,
        Reply,
    };
    [[nodiscard]] static CacheControl read(const HttpHead& head, Of of);
    // One list (tests, and callers holding a single value).
    [[nodiscard]] static CacheControl parse(std::string_view list);

    bool noStore = false;
    bool noCache = false;
    bool mustRevalidate = false;
    bool isPrivate = false;
    bool isPublic = false;
    bool onlyIfCached = false;
    bool mustUnderstand = false;
    bool badMaxAge = false;
    std::optional<int64_t> maxAge;
    std::optional<int64_t> minFresh;
    // max-stale without a value accepts any staleness: MaxSeconds.
    std::optional<int64_t> maxStale;
    std::optional<int64_t> staleIfError;
    std::optional<int64_t> staleWhileRevalidate;

private:
    void take(std::string_view name, std::optional<std::string_view> value);
};

} // namespace tarvello
