#include "engine/RelayBuffer.h"

#include <algorithm>

namespace tarvello
{

namespace
{
// Below this, compaction is not worth a copy.
constexpr size_t CompactThreshold = 64 * 1024;
// Storage kept for the next burst once everything was sent; a larger burst is released.
constexpr size_t RetainedCapacity = 2 * 1024 * 1024;
} // namespace

void RelayBuffer::append(const char* bytes, int64_t length)
{
    if (length <= 0)
    {
        return;
    }
    if (offset_ == data_.size())
    {
        data_.clear();
        offset_ = 0;
    }
    else if (offset_ >= CompactThreshold && offset_ >= data_.size() / 2)
    {
        // The sent part is at least as large as the pending part: moving the pending bytes costs
        // no more than what was sent since the last move.
        data_.erase(0, offset_);
        offset_ = 0;
    }
    data_.append(bytes, static_cast<size_t>(length));
}

std::string_view RelayBuffer::pending() const
{
    return std::string_view(data_).substr(offset_);
}

void RelayBuffer::consume(int64_t count)
{
    offset_ += static_cast<size_t>(std::clamp<int64_t>(count, 0, size()));
    if (offset_ == data_.size())
    {
        data_.clear();
        offset_ = 0;
        if (data_.capacity() > RetainedCapacity)
        {
            std::string().swap(data_);
        }
    }
}

void RelayBuffer::clear()
{
    // Release the storage too: a connection that relayed a large burst should not keep it.
    std::string().swap(data_);
    offset_ = 0;
}

} // namespace tarvello
