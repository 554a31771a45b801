#pragma once

#include "foundation/AsciiFold.h"
#include "foundation/Url.h"
#include "prefetch/LinkPlace.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvello
{

struct PrefetchEntry;

// What the look-ahead has learned of this user's clicks, per site (the host of the page a link
// was on):
// - which links get followed, by the link's place on its page (LinkPlace): its kind (a "next"
//   link, in the navigation, in the main text, elsewhere) and its band among the page's links
//   (1-10, 11-20, 21-40, 41-80, beyond). Each of these CellCount cells counts the links offered
//   from the pages the browser got and those of them the browser then asked for;
// - how often the pages fetched ahead from the site were then read, which sets the site's byte
//   budget per page read: it grows by a quarter at each page fetched ahead that the browser
//   asks for, and loses a sixty-fourth for each one not asked for within ReadsToJudge page
//   reads. Reading one page in fifteen of those fetched ahead keeps it where it is (1.25 x
//   (63/64)^14 is about 1): a page found ready saves the reader a whole wait, which is worth
//   far more to a reader than the bytes of the pages of text fetched beside it (measured on a
//   reader who follows "next" half the time and any of twenty links otherwise: a thirty-second
//   kept the bytes near one per byte read but left a quarter of the clicks waiting; a
//   sixty-fourth answers nearly all of them for about one and a half). It starts at StartBudget, about what a reader
//   fetches per page with its parts, and stays within MinBudget (a page of text always fits) and MaxBudget (what a fast
//   reader of a well-guessed site can use in a few seconds).
//
// A page read is a request of the browser for a page it was offered a link to, a page fetched
// ahead, or a page its request says it navigates to, and a page whose links start arriving; the
// same address twice in a row is one read.
//
// Ranking: bonus() adds to a queue entry's priority the learned chance that its link is followed
// (MaxBonus for a certainty), halved for each page read since its page was read. A site without
// a followed link gives 0 for every link, so that without data the order is the rules' own.
// MaxBonus is large against the rules' steps (a few points per request, ten per page) because
// the rules raise every entry of a host at each of its requests, a page's parts included: an
// entry left on a page read a while ago climbs by tens a page, and a link of the page read now
// that this user often follows must still come before it.
//
// Bounds: at most MaxSites sites (the one read least lately gives way), CellCount cells each,
// MaxWatched pages fetched ahead awaiting their judgement (the oldest judged unread first).
// Counts halve once they pass HalveAt, so that old habits fade and numbers stay small.
//
// File format (text, "\n" line ends, nothing else; written sorted by host):
//   TARVELLO LINKS 1 <reads>
//   S <host> <lastRead> <budget> <fetched> <read> <unread> (<offers> <clicks>) x CellCount
//   END <site count>
// reads: the page-read clock; lastRead: the clock at the site's last read (at most reads);
// budget: bytes, MinBudget..MaxBudget; fetched, read, unread: pages fetched ahead, of them read,
// and judged unread; clicks at most offers in each cell. host: 1..MaxHostLength bytes from "!" to
// "~". Numbers are plain decimals below 2^32 (budget, reads and lastRead below 2^63). Any other
// content is not ours: the learning starts afresh.
class LinkLearning
{
public:
    static constexpr const char* FileName = "LINKS.MEM";
    static constexpr size_t MaxSites = 256;
    static constexpr size_t MaxHostLength = 255;
    static constexpr size_t MaxWatched = 256;
    static constexpr size_t MaxFileBytes = 1 << 20;
    static constexpr int Kinds = 4;
    static constexpr int Bands = 5;
    static constexpr int CellCount = Kinds * Bands;
    static constexpr uint64_t ReadsToJudge = 3;
    static constexpr uint32_t HalveAt = 1u << 20;
    static constexpr int MaxBonus = 1000;
    static constexpr int64_t MinBudget = int64_t{64} << 10;
    static constexpr int64_t StartBudget = int64_t{1} << 20;
    static constexpr int64_t MaxBudget = int64_t{4} << 20;

    struct Cell
    {
        uint32_t offers = 0;
        uint32_t clicks = 0;
        bool operator==(const Cell&) const = default;
    };

    struct Site
    {
        uint64_t lastRead = 0;
        int64_t budget = StartBudget;
        uint32_t fetched = 0;
        uint32_t read = 0;
        uint32_t unread = 0;
        std::array<Cell, CellCount> cells{};
        bool operator==(const Site&) const = default;
    };

    enum class Load
    {
        Fresh,   // no file: nothing learned yet
        Loaded,  // the file's content is in
        Damaged, // the file is not one of ours (or unreadable): started afresh
    };

    // The cell of a scanned link's place; -1 for a place that came from no page scan.
    [[nodiscard]] static int cellOf(const LinkPlace& place);

    // The browser got page (its links are arriving, or it asked for it): one read, unless page is
    // the page read last.
    void notePageRead(const Url& page);
    // A link found on page, offered to the queue (once per page read of that page).
    void noteOffered(const Url& page, const LinkPlace& place);
    // The browser asks for requested; entry is its queue entry while it has one; navigation: the
    // request says the browser navigates to a page.
    void noteRequest(const Url& requested, const PrefetchEntry* entry, bool navigation);
    // The page of entry has been fetched ahead and stored.
    void noteFetchedAhead(const PrefetchEntry& entry);

    // What learning adds to the priority of a link of page at place, offered at page read
    // offeredAt.
    [[nodiscard]] int bonus(const Url& page, const LinkPlace& place, uint64_t offeredAt) const;
    // Whether a link of page has been followed on its site: bonuses there are the learning's.
    [[nodiscard]] bool hasLearned(const Url& page) const;

    [[nodiscard]] uint64_t pageReads() const { return reads_; }
    // The budget per page read of the site read last (StartBudget before any read).
    [[nodiscard]] int64_t currentBudget() const;
    [[nodiscard]] const std::string& currentSite() const { return currentSite_; }
    // The site record of host (ASCII case-blind), or nullptr.
    [[nodiscard]] const Site* site(std::string_view host) const;
    [[nodiscard]] size_t siteCount() const { return sites_.size(); }

    // Forgets everything learned.
    void reset();
    [[nodiscard]] bool isModified() const { return modified_; }

    [[nodiscard]] std::string serialize() const;
    // Takes text as the whole learning; false when it is not in the file format (the learning is
    // then fresh). Linear in the text.
    [[nodiscard]] bool parse(std::string_view text);
    [[nodiscard]] Load load(const std::string& path);
    // Writes the file atomically; true when it is in place (the learning is then unmodified).
    [[nodiscard]] bool save(const std::string& path);

private:
    struct Watched
    {
        std::string address;
        std::string host;
        int cell = -1;
        uint64_t fetchedAt = 0;
    };

    [[nodiscard]] Site* find(std::string_view host);
    // The record of host, made (and the least lately read site dropped) when missing; nullptr for
    // a host that cannot be kept.
    [[nodiscard]] Site* touch(std::string_view host);
    void click(const std::string& host, int cell, bool fetchedAhead);
    void judge(size_t count);

    // Keyed case-blind, looked up without a copy of the host (the ranking asks for every entry).
    struct HostHash : ascii::FoldHash
    {
        using is_transparent = void;
    };
    struct HostEqual : ascii::FoldEqual
    {
        using is_transparent = void;
    };
    std::unordered_map<std::string, Site, HostHash, HostEqual> sites_;
    std::deque<Watched> watched_;
    uint64_t reads_ = 0;
    std::string lastPage_;
    std::string currentSite_;
    bool modified_ = false;
};

} // namespace tarvello
