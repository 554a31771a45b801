#pragma once

// Internals shared by DiskCache and CacheWriter; not for other users.

#include "cache/DiskCache.h"
#include "cache/RecordFile.h"
#include "foundation/SettingsStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace tarvello
{

struct DiskCache::State
{
    std::string root;
    SettingsStore counters; // root/INDEX.INI, section "CRRREC"
    std::unique_ptr<RecordFile> listing;
    int hostIndex = -1;
    bool hostsReverse = true;
    uint64_t partialSerial = 0;
    // Host folders known to exist, by path, each with its index kept open: opening and reading
    // the index for every lookup and every store was most of the file work per request. At most
    // MaxOpenIndexes are open (a descriptor each); the cache is this process's own, so nothing
    // else changes them behind its back.
    static constexpr size_t MaxOpenIndexes = 64;
    std::unordered_map<std::string, std::unique_ptr<RecordFile>> indexes;

    // The open index of the host folder at hostDir; with create on the folder is made when
    // missing. Null when the folder is not a directory or the index cannot be opened.
    RecordFile* keptIndex(const std::string& hostDir, bool create);

    // The host's next page number, taken now (0 when the 24 bits are used up).
    int32_t takeNumber(const std::string& host);

    // Moves the finished file into place and records it (see DiskCache::store). A file written
    // under a page number of its own (direct: value is its entry) is recorded as it is unless the
    // URL was stored meanwhile; a temporary file gets a number now, or replaces the entry's file.
    // 1 or 0; on 0 the file is gone.
    int commitPage(const std::string& hostDir, const std::string& host, const std::string& key,
                   const std::string& partialPath, bool anticipated, bool secondary, int32_t directValue);
};

struct CacheWriter::Impl
{
    std::weak_ptr<DiskCache::State> cache;
    std::string hostDir;
    std::string host;
    std::string key;
    std::string partialPath; // the file being written
    // Written straight under its own page number (a URL not in the index when the store began):
    // the entry value recorded at commit; -1 for a temporary file.
    int32_t directValue = -1;
    bool anticipated = false;
    bool secondary = false;
    // The file's buffer: a typical page goes out in one write when it is committed, and the
    // stream never asks the file system for its block size. Outlives the stream's use.
    static constexpr size_t BufferSize = 32 * 1024;
    std::unique_ptr<char[]> buffer;
    std::FILE* file = nullptr;
    int64_t size = 0;
    bool failed = false;
    bool ended = false;
};

} // namespace tarvello
