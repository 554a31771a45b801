#pragma once

#include "cache/DiskCache.h"
#include "lookahead/ReplyStore.h"

namespace tarvello
{

// A DiskCache seen as the store of a look-ahead fetch's interrupted downloads (the "TEMP" cache).
class DiskCacheReplyStore : public ReplyStore
{
public:
    explicit DiskCacheReplyStore(DiskCache& cache) : cache_(cache) {}

    bool lookup(const Url& url, std::string& path) override { return cache_.lookup(url, path); }
    int store(const Url& url, const ByteBuffer& reply, bool anticipated, bool secondary) override
    {
        return cache_.store(url, reply, anticipated, secondary);
    }

private:
    DiskCache& cache_;
};

} // namespace tarvello
