#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvello
{

// Dates of HTTP fields ("Date", "Expires", "Last-Modified", "If-Modified-Since"), as seconds since
// 1970-01-01 00:00:00 UTC.
//
// Reads exactly the three forms the protocol accepts, with nothing around them:
//   Sun, 06 Nov 1994 08:49:37 GMT     (the preferred form)
//   Sunday, 06-Nov-94 08:49:37 GMT    (a two-digit year more than 50 years ahead of now is taken
//                                      from the century before)
//   Sun Nov  6 08:49:37 1994          (C's asctime, the day padded with a blank)
// Names (day and month names, "GMT") are matched without case, as caches are asked to; any other
// shape, zone, missing comma, doubled blank, one-digit hour or impossible date or time is not a
// date. A value that is
// not a date is none: the caller decides what that means (an "Expires" that is not a date has
// already passed).
class HttpDate
{
public:
    [[nodiscard]] static std::optional<int64_t> parse(std::string_view text, int64_t now);
    // The preferred form; seconds before 1970 or after 9999 are clamped to those years.
    [[nodiscard]] static std::string format(int64_t seconds);
};

} // namespace tarvello
