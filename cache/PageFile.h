#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

    // Which file a path named: a file replaced (a new file renamed over it), rewritten or removed
    // since gives another identity, or none.
    struct Identity
    {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modifiedNs = 0;
        int64_t changedNs = 0;
        bool operator==(const Identity&) const = default;
    };

    // None when path is missing, not a regular file or cannot be read.
    [[nodiscard]] static std::unique_ptr<PageFile> open(const std::string& path, size_t firstRead = FirstRead);
    // A whole file read before, served from memory.
    [[nodiscard]] static std::unique_ptr<PageFile> fromBytes(std::shared_ptr<const std::string> bytes);
    // The identity of the regular file at path now (one status call); none without one.
    [[nodiscard]] static std::optional<Identity> identityOf(const std::string& path);
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    [[nodiscard]] int64_t size() const { return size_; }
    // The identity of the file as opened.
    [[nodiscard]] const Identity& identity() const { return identity_; }
    // The bytes read at opening: the whole file when it is no longer than the first read.
    [[nodiscard]] std::string_view first() const { return *first_; }
    // The whole file when the first read held it, shared with whoever keeps it; null otherwise.
    [[nodiscard]] std::shared_ptr<const std::string> whole() const;
    // Up to length bytes from offset on, fewer where the first bytes end (valid until the next
    // call); empty at the end, beyond it and on a read error.
    [[nodiscard]] std::string_view read(int64_t offset, size_t length);

private:
    PageFile() = default;

    int descriptor_ = -1;
    int64_t size_ = 0;
    Identity identity_;
    std::shared_ptr<const std::string> first_;
    std::string buffer_;
};

} // namespace tarvello
