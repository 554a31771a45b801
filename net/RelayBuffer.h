#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace tarvello
{

// Bytes received from the network and waiting to be sent to the browser, in arrival order.
// Bytes are released as they are sent. When the browser takes them more slowly than the network
// gives them, at most memoryLimit bytes stay in memory: the rest waits in an anonymous temporary
// file (removed by the system when it is closed) and is read back as the memory part drains, so a
// reply of any size costs bounded memory. Every byte is copied a bounded number of times.
class RelayBuffer
{
public:
    static constexpr int64_t DefaultMemoryLimit = 4 * 1024 * 1024;

    explicit RelayBuffer(int64_t memoryLimit = DefaultMemoryLimit);
    RelayBuffer(const RelayBuffer&) = delete;
    RelayBuffer& operator=(const RelayBuffer&) = delete;
    ~RelayBuffer();

    void append(const char* bytes, int64_t length);
    // The next bytes to send (in memory); empty only when nothing at all is pending.
    [[nodiscard]] std::string_view pending() const;
    // Every byte not sent yet, in memory and in the file.
    [[nodiscard]] int64_t size() const;
    [[nodiscard]] bool empty() const { return size() == 0; }
    // Releases the first count bytes of pending().
    void consume(int64_t count);
    // Bytes waiting in the file (for tests and diagnostics).
    [[nodiscard]] int64_t spooled() const { return spoolWrite_ - spoolRead_; }

private:
    void refill();
    [[nodiscard]] int64_t inMemory() const { return static_cast<int64_t>(data_.size() - offset_); }

    struct FileCloser
    {
        void operator()(std::FILE* file) const;
    };

    int64_t memoryLimit_;
    std::string data_;
    size_t offset_ = 0;
    std::unique_ptr<std::FILE, FileCloser> spool_;
    int64_t spoolRead_ = 0;
    int64_t spoolWrite_ = 0;
};

} // namespace tarvello
