#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvello
{

// A file being served, read through one descriptor from its opening on: its size and first bytes
// are learnt at once (one open, one status, one read), and whatever lies beyond them is read on
// demand. A file no longer than the first read is closed at once and served from memory. A file
// replaced or removed after opening still reads as the file it was.
class PageFile
{
public:
    // Heads of page files end within this many bytes, so the first bytes hold the whole head.
    static constexpr size_t FirstRead = 64 * 1024;

    // None when path is missing, not a regular file or cannot be read.
    [[nodiscard]] static std::unique_ptr<PageFile> open(const std::string& path, size_t firstRead = FirstRead);
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    [[nodiscard]] int64_t size() const { return size_; }
    // The bytes read at opening: the whole file when it is no longer than the first read.
    [[nodiscard]] std::string_view first() const { return first_; }
    // Up to length bytes from offset on, fewer where the first bytes end (valid until the next
    // call); empty at the end, beyond it and on a read error.
    [[nodiscard]] std::string_view read(int64_t offset, size_t length);

private:
    PageFile() = default;

    int descriptor_ = -1;
    int64_t size_ = 0;
    std::string first_;
    std::string buffer_;
};

} // namespace tarvello
