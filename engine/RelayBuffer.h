#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvello
{

// Bytes received from the network and waiting to be sent to the browser. Bytes are released as
// they are sent, so a reply of any size costs only what is in flight; the storage is compacted
// lazily so that every byte is copied a bounded number of times (linear in the reply).
class RelayBuffer
{
public:
    void append(const char* bytes, int64_t length);
    // The bytes not sent yet.
    [[nodiscard]] std::string_view pending() const;
    [[nodiscard]] int64_t size() const { return static_cast<int64_t>(data_.size() - offset_); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // Releases the first count pending bytes.
    void consume(int64_t count);
    void clear();

private:
    std::string data_;
    size_t offset_ = 0;
};

} // namespace tarvello
