#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarvello
{

// Growable bytes (NUL bytes included) for replies. Grows in large steps: after any growth the
// spare room is increment minus the spare room there was before the append (see append).
class ByteBuffer
{
public:
    explicit ByteBuffer(int64_t initialCapacity = 0, int64_t increment = 32000);
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    // 1, or 0 when storage cannot be obtained (the buffer is then unchanged).
    [[nodiscard]] int append(const void* bytes, int64_t count);
    void clear(); // releases the storage
    // Appends the whole file; 0 when it is missing, empty or unreadable.
    [[nodiscard]] int loadFile(const std::string& path);
    // Writes all bytes, replacing the file (append 0) or adding at its end; 1 or 0.
    [[nodiscard]] int saveFile(const std::string& path, int append) const;

    // Drops the first count bytes (used by relays that release what was already sent).
    void consume(int64_t count);

    [[nodiscard]] const char* data() const { return data_.get(); }
    [[nodiscard]] char* data() { return data_.get(); }
    [[nodiscard]] int64_t length() const { return length_; }
    [[nodiscard]] int64_t capacity() const { return capacity_; }
    [[nodiscard]] int64_t increment() const { return increment_; }

private:
    int64_t increment_;
    std::unique_ptr<char[]> data_;
    int64_t capacity_ = 0;
    int64_t length_ = 0;
};

} // namespace tarvello
