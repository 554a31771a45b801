/*
 * Reads a file through one descriptor, keeping its first bytes in memory and fetching later ranges
 * on demand. Opening settles the size, the identity and the first bytes; read then answers from
 * those bytes or, beyond them, from the descriptor. Once the first bytes are the whole file the
 * descriptor is closed, and the shared bytes can back further objects through fromBytes.
 */
#include "cache/PageFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvello
{

namespace
{

// pread until length bytes or the end; the count read, -1 on an error.
int64_t readFully(int descriptor, char* out, size_t length, int64_t offset)
{
    size_t done = 0;
    while (done < length)
    {
        // pread may return fewer bytes than asked for, so the loop goes on from where it stopped;
        // an interrupted call is simply repeated.
        const ssize_t got = ::pread(descriptor, out + done, length - done, static_cast<off_t>(offset) + done);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            return -1;
        }
        if (got == 0)
        {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

PageFile::Identity identityFrom(const struct stat& status)
{
    PageFile::Identity identity;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.inode = static_cast<uint64_t>(status.st_ino);
    identity.size = static_cast<int64_t>(status.st_size);
    identity.modifiedNs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    identity.changedNs = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return identity;
}

} // namespace

std::unique_ptr<PageFile> PageFile::open(const std::string& path, size_t firstRead)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
    {
        return nullptr;
    }
    std::unique_ptr<PageFile> file(new PageFile());
    // Stored before the checks below, so that the destructor closes the descriptor on their early
    // returns.
    file->descriptor_ = descriptor;
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        return nullptr;
    }
    file->identity_ = identityFrom(status);
    file->size_ = static_cast<int64_t>(status.st_size);
    std::string first(std::min(firstRead, static_cast<size_t>(file->size_)), '\0');
    const int64_t got = readFully(descriptor, first.data(), first.size(), 0);
    if (got < 0)
    {
        return nullptr;
    }
    first.resize(static_cast<size_t>(got));
    // A status of 5000 bytes with only 3000 readable makes the size 3000. A read that filled
    // firstRead says nothing about the end and leaves the size alone.
    if (got < file->size_ && static_cast<size_t>(got) < firstRead)
    {
        file->size_ = got; // shortened since its status was read: what could be read is the file
    }
    file->first_ = std::make_shared<const std::string>(std::move(first));
    if (file->size_ == got)
    {
        ::close(file->descriptor_);
        file->descriptor_ = -1;
    }
    return file;
}

std::unique_ptr<PageFile> PageFile::fromBytes(std::shared_ptr<const std::string> bytes)
{
    std::unique_ptr<PageFile> file(new PageFile());
    file->size_ = static_cast<int64_t>(bytes->size());
    file->first_ = std::move(bytes);
    return file;
}

std::optional<PageFile::Identity> PageFile::identityOf(const std::string& path)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    {
        return std::nullopt;
    }
    return identityFrom(status);
}

std::shared_ptr<const std::string> PageFile::whole() const
{
    return static_cast<int64_t>(first_->size()) == size_ ? first_ : nullptr;
}

PageFile::~PageFile()
{
    if (descriptor_ >= 0)
    {
        ::close(descriptor_);
    }
}

std::string_view PageFile::read(int64_t offset, size_t length)
{
    if (offset < 0 || offset >= size_)
    {
        return {};
    }
    length = std::min(length, static_cast<size_t>(size_ - offset));
    // A range that crosses the end of the first bytes is cut there: with 65536 of them, offset
    // 65000 and length 2000 give 536 bytes, and the caller asks again from 65536.
    if (offset < static_cast<int64_t>(first_->size()))
    {
        return std::string_view(*first_).substr(static_cast<size_t>(offset), length);
    }
    if (descriptor_ < 0)
    {
        return {};
    }
    buffer_.resize(length);
    const int64_t got = readFully(descriptor_, buffer_.data(), length, offset);
    return got <= 0 ? std::string_view() : std::string_view(buffer_).substr(0, static_cast<size_t>(got));
}

} // namespace tarvello
