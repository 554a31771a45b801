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
// Whether a reply may be kept is the caller's decision (the reply reader's rule), taken before
// commit().
class CacheWriter
{
public:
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

    struct Impl;

private:
    friend class DiskCache;
    explicit CacheWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tarvello
