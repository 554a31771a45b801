#pragma once

// Internals shared by DiskCache and CacheWriter; not for other users.

#include "cache/DiskCache.h"
#include "cache/RecordFile.h"
#include "foundation/SettingsStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

    bool kept = false;
    int64_t limit = 0; // bytes; 0: no bound
    int64_t total = 0; // bytes of every file under root
    // The size of each host's index as last counted in total.
    std::unordered_map<std::string, int64_t> indexBytes;
    // Host folders whose index was checked in this run (kept caches only).
    std::unordered_set<std::string> checkedHosts;
    // Files being written by a CacheWriter: never taken for strays.
    std::unordered_set<std::string> writing;
    // The most page files one walk over the folders collects before it removes them: it collects
    // those that free what the pass needs (a tenth of the limit), so that one walk does for a
    // pass of pages as small as 1 KiB under a limit of 500 MB; smaller ones take more walks.
    static constexpr size_t EvictionBatch = 65536;

    // The open index of the host folder at hostDir; with create on the folder is made when
    // missing. Null when the folder is not a directory or the index cannot be opened.
    RecordFile* keptIndex(const std::string& hostDir, bool create);

    // Checks a kept host's index at its first use in this run (see DiskCache): false when it is
    // damaged.
    bool checkHost(const std::string& hostDir, RecordFile& index);
    // Removes a host folder with its index, counting what it held off the total.
    void dropHost(const std::string& hostDir);
    // Counts the change of the host's index size since it was last counted.
    void countIndex(const std::string& hostDir);
    // Removes pages until the total is below nine tenths of the limit; keep is never removed.
    void evict(const std::string& keep);

    // A page file just committed is counted, and the bound kept with it.
    void committed(const std::string& page);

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
