#pragma once

#include "cache/DiskCache.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

// The page "http://tarvello/OFFLINE" and the replies of the offline mode.
//
// The page lists the kept pages (HTML only) by site, the most recently used first, with their
// titles as the page scanner reads them from the page files when the page is shown: nothing is
// read at start, and one showing opens at most MaxTitleReads files, the newest first (older pages
// are left out of the list and of the title search). A search text keeps the pages whose address
// or title holds it, case-blind.
class OfflinePage
{
public:
    static constexpr size_t MaxShown = 200;
    static constexpr size_t MaxTitleReads = 400;
    // Bytes of a page file read for its title.
    static constexpr size_t TitleReadBytes = 32 * 1024;

    struct View
    {
        bool offline = false;
        std::string token; // this run's control-page token, for the switch
        std::string search;
        int64_t cacheBytes = 0;
        int64_t limitBytes = 0;
        std::vector<std::string> waiting; // pages asked for while offline, to fetch afterwards
    };

    // The whole reply (head and body) of the page.
    [[nodiscard]] static std::string reply(const std::vector<DiskCache::Listed>& pages, const View& view);

    // The answer to a request of the page with query (after the "?", if any): the page itself
    // (generated: it holds this run's token), or for the mode's switch, which needs this run's
    // token, a redirect back to the page (switchTo: the mode asked for) or a refusal.
    struct Answer
    {
        std::string reply;
        bool generated = false;
        std::optional<bool> switchTo;
    };
    [[nodiscard]] static Answer answer(std::string_view query, View view, DiskCache* cache);
    // The title of the HTML page in the page file at path ("" when it has none); none when the file
    // is not an HTML page or cannot be read.
    [[nodiscard]] static std::optional<std::string> titleOf(const std::string& path);
    // What the browser gets while offline for an address the cache cannot answer.
    [[nodiscard]] static std::string notKeptReply(const std::string& url, bool waits);
    // What a CONNECT gets while offline (a tunnel would go to the network).
    [[nodiscard]] static std::string tunnelRefusedReply();
};

} // namespace tarvello
