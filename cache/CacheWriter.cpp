#include "cache/CacheWriter.h"

#include "cache/DiskCacheState.h"

#include <cstdio>
#include <filesystem>

namespace tarvello
{

namespace
{

void removeQuietly(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

} // namespace

CacheWriter::CacheWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CacheWriter::~CacheWriter()
{
    abort();
}

int CacheWriter::append(const void* bytes, int64_t count)
{
    Impl& w = *impl_;
    if (w.ended || w.failed || count < 0)
    {
        return 0;
    }
    if (count == 0)
    {
        return 1;
    }
    if (std::fwrite(bytes, 1, size_t(count), w.file) != size_t(count))
    {
        w.failed = true;
        return 0;
    }
    w.size += count;
    return 1;
}

int CacheWriter::commit()
{
    Impl& w = *impl_;
    if (w.ended)
    {
        return 0;
    }
    w.ended = true;
    const bool closed = std::fclose(w.file) == 0;
    w.file = nullptr;
    const auto cache = w.cache.lock();
    if (cache != nullptr)
    {
        cache->writing.erase(w.partialPath);
    }
    if (w.failed || !closed || cache == nullptr)
    {
        removeQuietly(w.partialPath);
        return 0;
    }
    return cache->commitPage(w.hostDir, w.host, w.key, w.partialPath, w.anticipated, w.secondary, w.directValue);
}

void CacheWriter::abort()
{
    if (impl_ == nullptr || impl_->ended)
    {
        return;
    }
    impl_->ended = true;
    if (const auto cache = impl_->cache.lock())
    {
        cache->writing.erase(impl_->partialPath);
    }
    std::fclose(impl_->file);
    impl_->file = nullptr;
    removeQuietly(impl_->partialPath);
}

int64_t CacheWriter::size() const
{
    return impl_->size;
}

} // namespace tarvello
