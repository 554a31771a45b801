#include "net/RelayBuffer.h"

#include <algorithm>

namespace tarvello
{

namespace
{
// Below this, compaction is not worth a copy.
constexpr size_t CompactThreshold = 64 * 1024;
// Storage kept for the next burst once everything was sent; a larger burst is released.
constexpr size_t RetainedCapacity = 2 * 1024 * 1024;
// Bytes read back from the file at a time.
constexpr int64_t RefillChunk = 1024 * 1024;
} // namespace

void RelayBuffer::FileCloser::operator()(std::FILE* file) const
{
    std::fclose(file);
}

RelayBuffer::RelayBuffer(int64_t memoryLimit) : memoryLimit_(std::max<int64_t>(memoryLimit, 1)) {}

RelayBuffer::~RelayBuffer() = default;

int64_t RelayBuffer::size() const
{
    return inMemory() + spooled();
}

void RelayBuffer::append(const char* bytes, int64_t length)
{
    if (length <= 0)
    {
        return;
    }
    // Once bytes wait in the file, later bytes go behind them; the file is used only when memory
    // is full.
    if (spooled() > 0 || inMemory() + length > memoryLimit_)
    {
        if (!spool_)
        {
            spool_.reset(std::tmpfile());
        }
        if (spool_ && std::fseek(spool_.get(), static_cast<long>(spoolWrite_), SEEK_SET) == 0 &&
            std::fwrite(bytes, 1, static_cast<size_t>(length), spool_.get()) == static_cast<size_t>(length))
        {
            spoolWrite_ += length;
            if (inMemory() == 0)
            {
                refill();
            }
            return;
        }
        // No usable file: keep the bytes in memory rather than lose them. Whatever was written to
        // the file must come first, so take it back now.
        while (spooled() > 0 && spool_)
        {
            const int64_t before = spooled();
            refill();
            if (spooled() == before)
            {
                break;
            }
        }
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
    offset_ += static_cast<size_t>(std::clamp<int64_t>(count, 0, inMemory()));
    if (offset_ == data_.size())
    {
        data_.clear();
        offset_ = 0;
        if (data_.capacity() > RetainedCapacity)
        {
            std::string().swap(data_);
        }
        refill();
    }
}

void RelayBuffer::refill()
{
    if (spooled() == 0 || !spool_)
    {
        return;
    }
    const int64_t chunk = std::min<int64_t>({RefillChunk, spooled(), memoryLimit_});
    if (offset_ == data_.size())
    {
        data_.clear();
        offset_ = 0;
    }
    const size_t at = data_.size();
    data_.resize(at + static_cast<size_t>(chunk));
    size_t got = 0;
    if (std::fseek(spool_.get(), static_cast<long>(spoolRead_), SEEK_SET) == 0)
    {
        got = std::fread(data_.data() + at, 1, static_cast<size_t>(chunk), spool_.get());
    }
    data_.resize(at + got);
    spoolRead_ += static_cast<int64_t>(got);
    if (spoolRead_ == spoolWrite_)
    {
        // Everything was read back: the file is reused from its start.
        spoolRead_ = spoolWrite_ = 0;
    }
}

} // namespace tarvello
