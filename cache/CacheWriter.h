#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvello
{

// A reply on its way into a DiskCache: the bytes go to a temporary file in the host's directory as
// they arrive, so that a relayed reply is never held whole in memory. Nothing of it is visible in
// the cache (index or page file) before commit(); abort(), a failed commit or destruction without
// commit removes the temporary file.
//
// The writer keeps the reply's header (at most HeaderLimit bytes) so that the caller can decide
// whether the reply may and should be kept: isVisiblyComplete and mayBeStored.
class CacheWriter
{
public:
    static constexpr int64_t HeaderLimit = 65536;

    CacheWriter(const CacheWriter&) = delete;
    CacheWriter& operator=(const CacheWriter&) = delete;
    ~CacheWriter(); // aborts unless committed

    // 1 when the bytes were written; 0 when the writer has failed (disk full...) or has ended.
    // A failed writer commits nothing.
    [[nodiscard]] int append(const void* bytes, int64_t count);
    // Moves the reply into place and records it in the index (see DiskCache::store for numbering
    // and flags). 1 stored, 0 failed (nothing changed, the temporary file removed). The writer
    // ends either way.
    [[nodiscard]] int commit();
    void abort();

    [[nodiscard]] int64_t size() const;
    // The header up to and including its blank line, or what arrived of it so far (bounded).
    [[nodiscard]] std::string_view header() const;
    [[nodiscard]] bool headerComplete() const;
    // The reply shows that it is whole: its header ends (the first "\r\n\r\n" from the fourth
    // byte) and a "Content-Length" line gives at most the number of bytes that followed it.
    [[nodiscard]] bool isVisiblyComplete() const;
    // The reply allows keeping: its header is complete, sets no cookie ("Set-Cookie") and has no
    // "Cache-Control" with "no-store". Replaying such a reply later would hand out an old cookie
    // or a page that the site asked not to keep.
    [[nodiscard]] bool mayBeStored() const;

    struct Impl;

private:
    friend class DiskCache;
    explicit CacheWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tarvello
