#pragma once

#include <cstdint>

namespace tarvello
{

class HttpHead;

// How long a kept reply stays fresh and how old it is, by the protocol's caching rules, from the
// reply's head and two times the cache noted (all in seconds since 1970, UTC):
//   requestTime   when the request that brought the reply went out;
//   responseTime  when the reply's head arrived.
//
// Age: the larger of the age the reply's "Date" shows at arrival and its "Age" (the first
// element of the first field; not digits: none; too large: 2147483648) plus the time the
// request took, then the time since arrival. A missing or unreadable "Date" counts as
// responseTime.
//
// Lifetime, in order: "max-age" (an unreadable one: 0); "Expires" minus "Date" (an "Expires"
// that is not a date: 0); heuristically, for a status kept by default (or "public") with a
// "Last-Modified" before "Date", a tenth of that interval, at most HeuristicCap; else 0.
// "s-maxage" is for shared caches and is not read.
class HttpFreshness
{
public:
    static constexpr int64_t HeuristicCap = 86400;

    HttpFreshness(const HttpHead& reply, int64_t requestTime, int64_t responseTime);

    // Statuses whose replies may be kept and given heuristic freshness without being told so.
    [[nodiscard]] static bool cacheableByDefault(int status);
    // Statuses whose meaning this cache knows (those of the HTTP standard): "must-understand"
    // lets their replies be kept despite "no-store".
    [[nodiscard]] static bool isUnderstood(int status);
    // The reply says how long it is fresh ("max-age", also unreadable, or "Expires").
    [[nodiscard]] static bool hasExplicitLifetime(const HttpHead& reply);

    [[nodiscard]] int64_t lifetime() const { return lifetime_; }
    [[nodiscard]] int64_t age(int64_t now) const;
    [[nodiscard]] bool isFresh(int64_t now) const { return age(now) < lifetime_; }
    // Seconds past its lifetime (0 while fresh).
    [[nodiscard]] int64_t staleness(int64_t now) const;

private:
    int64_t initialAge_ = 0;
    int64_t responseTime_ = 0;
    int64_t lifetime_ = 0;
};

} // namespace tarvello
