#pragma once

#include "cache/CacheWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

class ByteBuffer;
class Url;

// Whole HTTP replies on disk, one file per URL, grouped by host. A cache for one run is removed
// with everything in it when it goes; a kept one stays for the next run that opens its root.
//
// Layout under the root directory:
//   root/INDEX.INI            counters: section "CRRREC", one key per host (first spelling kept,
//                             matched case-blind) holding the last page number given out, from 2
//   root/<host>/INDEX.X       record file: full URL text (scheme and host in lower case) -> entry
//                             value
//   root/<host>/<value>       the reply, named by the entry value in decimal, flags included: in
//                             the main cache a page file as cache/StoredReply.h describes it (the
//                             reply's head as the browser gets it, the times of its request and
//                             reply and the request fields its Vary names, then the de-chunked
//                             body); in the partial cache the bytes as received
//   root/<host>/.partial-<n>  a reply being written (CacheWriter) to replace a page file; never
//                             looked at by the index. A reply to a URL not in the index is written
//                             under its page file's name at once, which the index names only once
//                             the reply is committed
//
// Entry value: bits 0-23 the page number, bit 24 (16777216) anticipated (stored by the look-ahead
// and not yet served to the user), bit 25 (33554432) secondary (not the first item of its look-ahead
// fetch); bits 26-31 zero.
//
// Host directory names. Host names come from the network, so a host reaches the file system only
// as a plain name: ASCII letters (folded to lower case, as host names are case-blind and one host
// must have one directory), digits, '-', '.', '_' and '~', and never "." or "..". Any other host
// (empty, holding '/', '\\', NUL, blanks, '%', ... ) is refused: store gives 0, lookup false,
// markViewed an empty text. URLs whose text is 1024 bytes or longer are refused the same way.
//
// Size bound. Every file under the root counts (page files, indexes, counters) with its real
// size. When a commit takes the total above the limit, pages go until it is back below nine
// tenths of it: first those the look-ahead fetched and nobody read, then the others, each group
// the least recently used first (a page file's modification time: its store, or its last use
// through noteUse). The page just stored always stays, so the total is never above the limit by
// more than that one page.
//
// A kept cache is checked as it is used, never read whole at start: opening it only walks its
// folders for the total size and removes the temporary files a killed run left. The first use of
// a host's index in a run checks its structure and learns its highest page number (a killed run
// never saved its counters); a damaged index goes with its whole host folder, and page files the
// index does not name (stores a killed run never committed) are removed. A page file the index
// names but which is missing or unreadable is for the caller to drop (remove).
class DiskCache
{
public:
    static constexpr int32_t AnticipatedFlag = 16777216;
    static constexpr int32_t SecondaryFlag = 33554432;
    static constexpr int32_t PageNumberMask = 0xFFFFFF;

    // The least recently used pages go first, but not within this many seconds of their last
    // use: noteUse leaves a file alone that often, so that serving a page seldom changes it.
    static constexpr int64_t UseGranularitySeconds = 60;

    // Creates the root directory when missing and loads its counters (an empty table when there
    // is no "INDEX.INI"). kept: the cache outlives this object (see above); limitBytes 0: no bound.
    explicit DiskCache(std::string root, bool kept = false, int64_t limitBytes = 0);
    DiskCache(const DiskCache&) = delete;
    DiskCache& operator=(const DiskCache&) = delete;
    // Ends a running listing; removes the root directory with everything in it unless kept, else
    // saves the counters.
    ~DiskCache();

    // Whether the cache is kept when it goes (the user may change it while it runs).
    void setKept(bool kept);
    // The bound in bytes (0: none); a lower one takes effect at once.
    void setLimit(int64_t bytes);
    [[nodiscard]] int64_t limit() const;
    // The bytes of every file under the root, as far as this cache has seen them change.
    [[nodiscard]] int64_t size() const;
    // The page file at path (whose modification time is modifiedNs) has just been served: it
    // becomes the most recently used, unless it was within UseGranularitySeconds.
    void noteUse(const std::string& path, int64_t modifiedNs);

    // A page of the cache as listPages gives it.
    struct Listed
    {
        std::string url;  // the index key
        std::string path; // its page file
        bool anticipated = false;
    };
    // Every page of every host folder (indexes read, page files not opened).
    [[nodiscard]] std::vector<Listed> listPages();

    // Removes a directory and everything below it. Returns 1 when the directory itself was
    // removed, else 0. Never touches a path of 3 characters or less, a file system root, or a
    // path ending in "/." or "/.."; symbolic links are removed, never followed. Stops at the first
    // entry that cannot be removed.
    [[nodiscard]] static int removeTree(const std::string& path);

    // Stores a whole reply. A URL already in the index keeps its page number and flags (the flags
    // passed are ignored) and its file is replaced; a new URL gets the host's next page number
    // with the flags (taken when the store begins). 1 stored, 0 failed (nothing visible changed,
    // apart from a page number lost when a store of a new URL is not committed).
    [[nodiscard]] int store(const Url& url, const ByteBuffer& bytes, bool anticipated, bool secondary);
    // The same, streamed: null when the URL is refused or the temporary file cannot be made.
    [[nodiscard]] std::unique_ptr<CacheWriter> beginStore(const Url& url, bool anticipated, bool secondary);

    // Takes the URL out of the index and removes its page file: 1 when it was listed, else 0.
    int remove(const Url& url);
    // True and the page file path when the index lists the URL; whether the file exists is for
    // the caller to test.
    [[nodiscard]] bool lookup(const Url& url, std::string& path);
    // Clears the anticipated flag of the URL's entry, renaming its file; returns the path to serve
    // from now on, or an empty text when the URL is not in the index. When the file cannot be
    // renamed, entry and file stay as they were and their path is returned.
    [[nodiscard]] std::string markViewed(const Url& url);
    // True when the anticipated flag in the file name (the decimal number after the last "/") is
    // clear.
    [[nodiscard]] static bool isViewedFile(std::string_view path);

    // Hosts holding at least one anticipated, non-secondary entry; with reverse on (the only use),
    // the most recently first-stored host first.
    void beginAheadHosts(bool reverse);
    [[nodiscard]] bool nextAheadHost(std::string& host);
    // The anticipated, non-secondary URLs of one host; backwards on gives descending key order. One
    // listing runs at a time: beginning one (or nextAheadHost) ends the previous one.
    void beginAheadUrls(std::string_view host, bool backwards);
    [[nodiscard]] bool nextAheadUrl(std::string& url);

    // The directory name for a host, or an empty text when the host is refused (see above).
    [[nodiscard]] static std::string hostDirectoryName(std::string_view host);
    // The index key of a URL: its text with scheme and host folded to lower case.
    [[nodiscard]] static std::string keyOf(const Url& url);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tarvello
