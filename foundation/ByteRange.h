#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvello
{

// One range of a "Range: bytes=..." request field over a body of known length: "a-b" (b past
// the end is the end), "a-" and "-n" (the last n bytes). None for anything else: another unit,
// several ranges, a range starting at or past the end, an empty suffix, a malformed one (the
// whole body is then the answer, as the protocol allows).
struct ByteRange
{
    int64_t first = 0;
    int64_t last = 0; // inclusive

    [[nodiscard]] static std::optional<ByteRange> parse(std::string_view field, int64_t length);
    [[nodiscard]] int64_t size() const { return last - first + 1; }
};

} // namespace tarvello
