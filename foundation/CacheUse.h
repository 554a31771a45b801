#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvello
{

class HttpHead;

// Whether a browser request may be answered with a kept reply, by the protocol's caching rules
// for a private cache, with the look-ahead's own rule on top.
//
// A kept reply is usable for a request only when
//   - every request field its "Vary" names has the value it had in the request that brought the
//     reply (absent stays absent; blanks around commas do not count), and "Vary" holds no "*";
//     "Accept-Encoding" alone is judged by its meaning, as the next rule says (the look-ahead's
//     pages, fetched without it, stay usable for browsers that send it);
//   - its "Content-Encoding", when other than identity, is listed in the request's
//     "Accept-Encoding" (by name with a non-zero weight, or by "*"): a client that asked for
//     nothing is never handed compressed bytes.
// A usable reply is served as it is while it is fresh and the request's own directives allow
// its age ("max-age", 0 always asking the origin, "min-fresh", "max-stale", the last never past
// "must-revalidate"), or,
// whatever its freshness, at its first use within FirstUseWindow seconds of its arrival when the
// look-ahead fetched it ("anticipated"): a page fetched ahead keeps the value it was fetched
// for. "no-cache" on either side means asking the origin first. A reply that may not be served
// as it is is revalidated when it has a validator ("ETag", "Last-Modified"), else fetched anew.
// "only-if-cached" turns every answer that would need the origin into Unavailable.
class CacheUse
{
public:
    static constexpr int64_t FirstUseWindow = 300;

    enum class Choice
    {
        Serve,       // the kept reply as it is
        Revalidate,  // a conditional request for it
        Fetch,       // an ordinary request (the reply replaces the kept one when it may be kept)
        Unavailable, // "only-if-cached" and nothing servable: 504
    };

    struct Stored
    {
        const HttpHead* reply = nullptr;
        int64_t requestTime = 0;
        int64_t responseTime = 0;
        bool anticipated = false; // fetched by the look-ahead and not yet served
        // The value a request field named by "Vary" had (none: it was absent).
        std::function<std::optional<std::string>(std::string_view name)> varyValue;
        // Whether a request carries the cookies and credentials the one that brought the reply
        // carried (none: it cannot be told, never the same).
        std::function<bool(const HttpHead& request)> sameCredentials;
    };

    struct Result
    {
        Choice choice = Choice::Fetch;
        int64_t age = 0; // of the kept reply now
    };

    [[nodiscard]] static Result choose(const Stored& stored, const HttpHead& request, int64_t now);

    [[nodiscard]] static bool varyMatches(const Stored& stored, const HttpHead& request);
    [[nodiscard]] static bool encodingAccepted(const HttpHead& reply, const HttpHead& request);
    [[nodiscard]] static bool hasValidator(const HttpHead& reply);
    // After a failed revalidation (no connection, a 5xx): the stale reply may stand in, by
    // "stale-if-error" of the reply or the request, never under "must-revalidate" or "no-cache".
    [[nodiscard]] static bool mayServeOnError(const Stored& stored, const HttpHead& request, int64_t now);
    // Without the origin (it cannot be reached, or the user works offline): the kept reply may
    // stand in however stale, as RFC 9111 allows a disconnected cache, unless "no-store" (on
    // either side) or the reply's "must-revalidate" forbid it; it must still suit the request
    // (Vary, Content-Encoding).
    [[nodiscard]] static bool mayServeDisconnected(const Stored& stored, const HttpHead& request);
    // The browser's own conditional request ("If-None-Match", else "If-Modified-Since" against
    // the reply's "Last-Modified", or its "Date" without one) is met by the kept reply: 304.
    [[nodiscard]] static bool conditionMet(const HttpHead& reply, const HttpHead& request, int64_t now);
    // Methods whose success changes what the origin holds (all but GET, HEAD, OPTIONS, TRACE).
    [[nodiscard]] static bool isUnsafe(std::string_view method);
    // All fields of that name joined by ", " (none when there is none).
    [[nodiscard]] static std::optional<std::string> joinedField(const HttpHead& head, std::string_view name);
};

} // namespace tarvello
