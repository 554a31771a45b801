#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvello
{

// The copy of a reply kept aside for the page cache while it is relayed. It holds at most
// limit bytes: a longer reply is given up (and its storage released) rather than held whole in
// memory. This is where a streaming writer to the cache's page file takes over: append() is
// called with every byte received, in order, and the owner stores or drops the copy at the end.
class CacheCopy
{
public:
    static constexpr int64_t DefaultLimit = 4 * 1024 * 1024;

    explicit CacheCopy(int64_t limit = DefaultLimit) : limit_(limit) {}

    void append(const char* bytes, int64_t length);
    // False once the reply outgrew the limit: it cannot be stored.
    [[nodiscard]] bool usable() const { return !overflowed_; }
    [[nodiscard]] bool empty() const { return bytes_.empty(); }
    [[nodiscard]] std::string_view bytes() const { return bytes_; }

private:
    int64_t limit_;
    bool overflowed_ = false;
    std::string bytes_;
};

} // namespace tarvello
