#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarvello
{

// Growable bytes (NUL bytes included) for replies. Grows in large steps: an append that does not
// fit obtains storage of length + count + increment - (capacity - length) bytes, so the spare
// room after it is the increment minus the spare room there was before (never less than what the
// append needs). An append that fits copies in place.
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
    // Writes all bytes, replacing the file atomically (append 0; see writeFileAtomically, without
    // the flush to disk) or adding at its end (append non-zero); 1 or 0.
    [[nodiscard]] int saveFile(const std::string& path, int append) const;

    // Drops the first min(count, length) bytes (used by relays that release what was already
    // sent). Costs constant time on average: the remaining bytes are moved to the front of the
    // storage only once the dropped prefix is at least as long as they are.
    void consume(int64_t count);

    // The bytes in use, from the first one not yet consumed.
    [[nodiscard]] const char* data() const { return data_ ? data_.get() + start_ : nullptr; }
    [[nodiscard]] char* data() { return data_ ? data_.get() + start_ : nullptr; }
    [[nodiscard]] int64_t length() const { return length_; }
    // Bytes of storage usable from data() on.
    [[nodiscard]] int64_t capacity() const { return capacity_ - start_; }
    [[nodiscard]] int64_t increment() const { return increment_; }

private:
    int64_t increment_;
    std::unique_ptr<char[]> data_;
    int64_t capacity_ = 0; // bytes of storage owned
    int64_t length_ = 0;
    int64_t start_ = 0; // bytes consumed at the front of the storage
};

} // namespace tarvello
