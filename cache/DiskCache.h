#pragma once

#include "cache/CacheWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvello
{

class ByteBuffer;
class Url;

// Whole HTTP replies on disk, one file per URL, grouped by host; lives for one run of the Engine.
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
class DiskCache
{
public:
    static constexpr int32_t AnticipatedFlag = 16777216;
    static constexpr int32_t SecondaryFlag = 33554432;
    static constexpr int32_t PageNumberMask = 0xFFFFFF;

    // Creates the root directory when missing and loads its counters (an empty table when there
    // is no "INDEX.INI").
    explicit DiskCache(std::string root);
    DiskCache(const DiskCache&) = delete;
    DiskCache& operator=(const DiskCache&) = delete;
    // Ends a running listing and removes the root directory with everything in it.
    ~DiskCache();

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

    [[nodiscard]] const std::string& root() const;
    // The directory name for a host, or an empty text when the host is refused (see above).
    [[nodiscard]] static std::string hostDirectoryName(std::string_view host);
    // The index key of a URL: its text with scheme and host folded to lower case.
    [[nodiscard]] static std::string keyOf(const Url& url);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tarvello
