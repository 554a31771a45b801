/*
 * Keeps reply bytes in one owned block, with the live part running from start_ for length_ bytes.
 * append adds at the tail and moves to a larger block when the tail room runs out, consume
 * advances the front, and the load and save calls pass whole files through the same bytes.
 * Allocation uses the non-throwing new, so running out of memory comes back as 0 rather than as an
 * exception.
 */
#include "foundation/ByteBuffer.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>

#include "platform/AtomicFile.h"

namespace tarvello
{

ByteBuffer::ByteBuffer(int64_t initialCapacity, int64_t increment) : increment_(increment < 0 ? 0 : increment)
{
    if (initialCapacity > 0)
    {
        data_.reset(new (std::nothrow) char[static_cast<size_t>(initialCapacity)]);
        // A failed allocation leaves the capacity at 0, so the first append tries again.
        capacity_ = data_ ? initialCapacity : 0;
    }
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : increment_(other.increment_), data_(std::move(other.data_)), capacity_(other.capacity_), length_(other.length_),
      start_(other.start_)
{
    // The moved pointer is now null; the counts must drop to zero with it, or capacity() would
    // promise storage that is gone.
    other.capacity_ = 0;
    other.length_ = 0;
    other.start_ = 0;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    if (this != &other)
    {
        increment_ = other.increment_;
        data_ = std::move(other.data_);
        capacity_ = other.capacity_;
        length_ = other.length_;
        start_ = other.start_;
        other.capacity_ = 0;
        other.length_ = 0;
        other.start_ = 0;
    }
    return *this;
}

ByteBuffer::~ByteBuffer() = default;

int ByteBuffer::append(const void* bytes, int64_t count)
{
    if (count < 0 || (count > 0 && bytes == nullptr))
    {
        return 0;
    }
    if (count == 0)
    {
        return 1;
    }
    const int64_t usable = capacity();
    // Halving the limit keeps the sums below from overflowing.
    if (count > std::numeric_limits<int64_t>::max() / 2 - length_ - increment_)
    {
        return 0;
    }
    if (usable - length_ >= count)
    {
        std::memcpy(data() + length_, bytes, static_cast<size_t>(count));
        length_ += count;
        return 1;
    }
    const int64_t spare = usable - length_;
    // With length 100, capacity 120, increment 32000 and count 50, spare is 20 and grown is 32130,
    // which leaves 31980 free.
    int64_t grown = length_ + count + increment_ - spare;
    if (grown < length_ + count)
    {
        grown = length_ + count; // a spare room above the increment must not shrink the storage below need
    }
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[static_cast<size_t>(grown)]);
    if (!fresh)
    {
        return 0;
    }
    if (length_ > 0)
    {
        std::memcpy(fresh.get(), data(), static_cast<size_t>(length_));
    }
    // The new bytes may come from the old storage: copy them before releasing it.
    std::memcpy(fresh.get() + length_, bytes, static_cast<size_t>(count));
    data_ = std::move(fresh);
    capacity_ = grown;
    start_ = 0;
    length_ += count;
    return 1;
}

void ByteBuffer::clear()
{
    data_.reset();
    capacity_ = 0;
    length_ = 0;
    start_ = 0;
}

void ByteBuffer::consume(int64_t count)
{
    if (count <= 0 || !data_)
    {
        return;
    }
    if (count >= length_)
    {
        length_ = 0;
        start_ = 0;
        return;
    }
    start_ += count;
    length_ -= count;
    if (start_ >= length_)
    {
        // The prefix is at least as long as the rest, so the move costs no more than was dropped:
        // of 100 bytes, consuming 40 only shifts start_, and consuming 20 more moves the last 40
        // to the front.
        std::memmove(data_.get(), data_.get() + start_, static_cast<size_t>(length_));
        start_ = 0;
    }
}

int ByteBuffer::loadFile(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
    {
        return 0;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > static_cast<std::uintmax_t>(std::numeric_limits<int64_t>::max() / 4))
    {
        return 0;
    }
    // Read into a separate area first, so a failed read leaves the buffer's contents untouched.
    std::unique_ptr<char[]> area(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!area)
    {
        return 0;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        return 0;
    }
    in.read(area.get(), static_cast<std::streamsize>(size));
    const int64_t got = in.gcount();
    // A file that shrank meanwhile gives what could be read.
    return got > 0 ? append(area.get(), got) : 0;
}

int ByteBuffer::saveFile(const std::string& path, int append) const
{
    const std::string_view bytes(data() == nullptr ? "" : data(), static_cast<size_t>(length_));
    if (append == 0)
    {
        // Reply copies live in the cache folders, which are rebuilt at every start: replaced
        // atomically, without a flush to disk per file.
        return platform::writeFileAtomically(path, bytes, false) ? 1 : 0;
    }
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out)
    {
        return 0;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream, so a write that fails only then still shows in the result.
    out.close();
    return out ? 1 : 0;
}

} // namespace tarvello
