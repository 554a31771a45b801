#pragma once

#include "cache/PageFile.h"
#include "cache/StoredReply.h"
#include "prefetch/ScanRecord.h"

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace tarvello
{

// The page files of the cache served lately, held whole in memory with what reading them gave (the
// head as the caching rules read it, the links the look-ahead found), so that serving one again
// costs one status call instead of opening, reading and scanning it. An entry holds while its
// path still names the same file (PageFile::Identity): a page replaced, rewritten or removed is
// read anew. At most MaxPages files of at most MaxFileBytes each, MaxBytes in all, the least
// recently used giving way.
class ServedPages
{
public:
    static constexpr size_t MaxPages = 32;
    static constexpr size_t MaxFileBytes = 64 * 1024;
    static constexpr size_t MaxBytes = 1024 * 1024;

    struct Page
    {
        std::string path;
        PageFile::Identity identity;
        // The whole file; null for a file not kept (too large).
        std::shared_ptr<const std::string> bytes;
        StoredReply reply;
        // Filled by the first scan of the page for the look-ahead.
        std::shared_ptr<const ScanRecord> links;
    };

    // The page file at path with its head: the kept one when its path still names the file read
    // (file then serves the kept bytes), else read anew into file and kept when small enough.
    // None when the file is missing or its head unreadable (file then tells which: null when
    // missing).
    [[nodiscard]] std::shared_ptr<Page> open(const std::string& path, std::unique_ptr<PageFile>& file);
    // Notes the links the look-ahead found in page.
    void noteLinks(Page& page, std::shared_ptr<const ScanRecord> links);

private:
    void drop(std::list<std::shared_ptr<Page>>::iterator page);
    void trim();

    std::list<std::shared_ptr<Page>> pages_; // most recently used first
    size_t bytes_ = 0;
};

} // namespace tarvello
