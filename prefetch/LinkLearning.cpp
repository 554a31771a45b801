/*
 * Counts for each site how often links of a given kind and position were offered and clicked, and
 * turns the rates into a bonus for a link. Pages fetched ahead are watched: one that is requested
 * raises its site's budget, one left waiting too long lowers it. Time is measured in pages read,
 * and eviction, judging and ageing all go by that count. The counts are saved as text with one
 * line for each site; the watched pages are not saved.
 */
#include "prefetch/LinkLearning.h"

#include "foundation/AsciiFold.h"
#include "platform/AtomicFile.h"
#include "prefetch/PrefetchEntry.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

namespace tarvello
{

namespace
{

constexpr std::string_view Header = "TARVELLO LINKS 1";
// A cell with few offers leans on its site's overall rate, as if it had had this many offers at
// that rate: one lucky click on a rare kind of link does not make it a favourite.
constexpr uint64_t PriorOffers = 20;

std::string foldedHost(std::string_view host)
{
    std::string folded(host);
    for (char& c : folded)
    {
        c = ascii::lower(c);
    }
    return folded;
}

// The host is written as one word of a blank-separated line, so a blank or line break in it would
// break the saved text.
bool isKeptHost(std::string_view host)
{
    return !host.empty() && host.size() <= LinkLearning::MaxHostLength &&
           std::all_of(host.begin(), host.end(), [](char c) { return c >= '!' && c <= '~'; });
}

// Halving all cells of a site together keeps their rates about the same and lets newer clicks
// weigh more. Rounding down keeps clicks within offers: 3 of 5 becomes 1 of 2.
void halveCells(LinkLearning::Site& site)
{
    for (LinkLearning::Cell& cell : site.cells)
    {
        cell.offers /= 2;
        cell.clicks /= 2;
    }
}

void countPage(uint32_t& counter, LinkLearning::Site& site)
{
    if (++counter >= LinkLearning::HalveAt)
    {
        site.fetched /= 2;
        site.read /= 2;
        site.unread /= 2;
    }
}

// The blank-separated words of a line, at most limit + 1 of them (more means a bad line).
std::vector<std::string_view> words(std::string_view line, size_t limit)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size() && out.size() <= limit)
    {
        const size_t end = std::min(line.find(' ', at), line.size());
        out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// A plain decimal (digits only) at most maximum.
bool readNumber(std::string_view text, uint64_t maximum, uint64_t& out)
{
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text.front() == '0'))
    {
        return false;
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && out <= maximum;
}

} // namespace

// Link 25 in the main part is kind 2, band 2, so cell 2 * Bands + 2. Bands must exceed 4 or kinds
// would overlap, and as serialize writes cells by index, renumbering would hand saved counts to
// other kinds. Callers must test for -1 before indexing.
int LinkLearning::cellOf(const LinkPlace& place)
{
    if (!place.scanned())
    {
        return -1;
    }
    int kind = 3;
    if (place.next)
    {
        kind = 0;
    }
    else if (place.region == LinkPlace::Region::Navigation)
    {
        kind = 1;
    }
    else if (place.region == LinkPlace::Region::Main)
    {
        kind = 2;
    }
    const int band = place.index <= 10 ? 0 : place.index <= 20 ? 1 : place.index <= 40 ? 2 : place.index <= 80 ? 3 : 4;
    return kind * Bands + band;
}

LinkLearning::Site* LinkLearning::find(std::string_view host)
{
    const auto found = sites_.find(host);
    return found == sites_.end() ? nullptr : &found->second;
}

const LinkLearning::Site* LinkLearning::site(std::string_view host) const
{
    const auto found = sites_.find(host);
    return found == sites_.end() ? nullptr : &found->second;
}

// Finds or creates the site and stamps it with the current read count. Creating may erase the site
// with the oldest stamp, so a Site pointer taken earlier must not be used afterwards.
LinkLearning::Site* LinkLearning::touch(std::string_view host)
{
    if (!isKeptHost(host))
    {
        return nullptr;
    }
    std::string key = foldedHost(host);
    auto found = sites_.find(key);
    if (found == sites_.end())
    {
        if (sites_.size() >= MaxSites)
        {
            sites_.erase(std::min_element(sites_.begin(), sites_.end(),
                                          [](const auto& a, const auto& b)
                                          { return a.second.lastRead < b.second.lastRead; }));
        }
        found = sites_.emplace(std::move(key), Site{}).first;
    }
    found->second.lastRead = reads_;
    modified_ = true;
    return &found->second;
}

int64_t LinkLearning::currentBudget() const
{
    const Site* current = site(currentSite_);
    return current != nullptr ? current->budget : StartBudget;
}

void LinkLearning::notePageRead(const Url& page)
{
    // The same address twice in a row, as on a reload, is one read; A, B, A counts three.
    if (!page.isParsed() || page.text() == lastPage_)
    {
        return;
    }
    lastPage_ = page.text();
    reads_ += reads_ < static_cast<uint64_t>(INT64_MAX) ? 1 : 0; // the file's bound
    currentSite_ = foldedHost(page.host());
    (void)touch(page.host());
    modified_ = true;
    size_t stale = 0;
    // Entries are appended with the current count, which does not fall while they wait, so the
    // oldest stand in front. A page fetched at read 10 becomes stale at read 11 + ReadsToJudge.
    while (stale < watched_.size() && reads_ - watched_[stale].fetchedAt > ReadsToJudge)
    {
        ++stale;
    }
    judge(stale);
}

// Takes the oldest count watched pages off as unread; count must not exceed the size of watched_.
// A site erased in the meantime is not charged.
void LinkLearning::judge(size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (Site* owner = find(watched_.front().host))
        {
            countPage(owner->unread, *owner);
            // A miss costs a 64th and a hit in click adds a quarter, so about fourteen misses undo
            // one hit: 64000 falls to 63000 or rises to 80000, as far as the bounds allow.
            owner->budget = std::max(MinBudget, owner->budget - owner->budget / 64);
        }
        watched_.pop_front();
    }
}

void LinkLearning::noteOffered(const Url& page, const LinkPlace& place)
{
    const int cell = cellOf(place);
    if (cell < 0 || !page.isParsed())
    {
        return;
    }
    // A known site is looked up without touch, so offers alone do not renew its stamp.
    Site* owner = find(page.host());
    if (owner == nullptr)
    {
        owner = touch(page.host());
        if (owner == nullptr)
        {
            return;
        }
    }
    if (++owner->cells[static_cast<size_t>(cell)].offers >= HalveAt)
    {
        halveCells(*owner);
    }
    modified_ = true;
}

void LinkLearning::click(const std::string& host, int cell, bool fetchedAhead)
{
    Site* owner = find(host);
    if (owner == nullptr)
    {
        return;
    }
    if (cell >= 0)
    {
        Cell& counts = owner->cells[static_cast<size_t>(cell)];
        // The offer may have been halved away or dropped with an erased site, hence the cap. It
        // keeps the rate at 1 or below and the saved line acceptable to parse.
        counts.clicks = std::min(counts.offers, counts.clicks + 1);
    }
    if (fetchedAhead)
    {
        countPage(owner->read, *owner);
        owner->budget = std::min(MaxBudget, owner->budget + owner->budget / 4);
    }
    modified_ = true;
}

// Tells three cases apart: a watched address is a hit for fetching ahead, a queued link is a
// click, and a bare navigation is just a page read. Credit goes to the site of the entry's page,
// not of the requested address.
void LinkLearning::noteRequest(const Url& requested, const PrefetchEntry* entry, bool navigation)
{
    const auto watched = std::find_if(watched_.begin(), watched_.end(),
                                      [&requested](const Watched& w) { return w.address == requested.text(); });
    const bool queuedLink = entry != nullptr && entry->context.place().scanned() && entry->page.isParsed();
    if (watched == watched_.end() && !queuedLink && !navigation)
    {
        return; // a part of a page, or the browser's own traffic: no page read
    }
    if (watched != watched_.end())
    {
        // Copied and erased before notePageRead, which could otherwise judge this very page as
        // unread and remove the entry.
        const Watched hit = *watched;
        watched_.erase(watched);
        notePageRead(requested);
        click(hit.host, hit.cell, true);
        return;
    }
    notePageRead(requested);
    if (queuedLink)
    {
        click(foldedHost(entry->page.host()), cellOf(entry->context.place()), entry->inProgress != 0);
    }
}

void LinkLearning::noteFetchedAhead(const PrefetchEntry& entry)
{
    if (!entry.page.isParsed())
    {
        return;
    }
    Site* owner = touch(entry.page.host());
    if (owner == nullptr)
    {
        return;
    }
    countPage(owner->fetched, *owner);
    // A full list judges its oldest page early, as unread, to make room.
    if (watched_.size() >= MaxWatched)
    {
        judge(1);
    }
    watched_.push_back(Watched{entry.url.text(), foldedHost(entry.page.host()), cellOf(entry.context.place()), reads_});
}

int LinkLearning::bonus(const Url& page, const LinkPlace& place, uint64_t offeredAt) const
{
    const int cell = cellOf(place);
    const Site* owner = cell < 0 ? nullptr : site(page.host());
    if (owner == nullptr)
    {
        return 0;
    }
    uint64_t offers = 0;
    uint64_t clicks = 0;
    for (const Cell& counts : owner->cells)
    {
        offers += counts.offers;
        clicks += counts.clicks;
    }
    // This also keeps the division below from zero offers, since clicks do not exceed offers.
    if (clicks == 0)
    {
        return 0;
    }
    // (clicks + prior * site rate) / (offers + prior), in whole parts of MaxBonus.
    const Cell& counts = owner->cells[static_cast<size_t>(cell)];
    const double siteRate = static_cast<double>(clicks) / static_cast<double>(offers);
    // At a site rate of 10 / 100 = 0.1, a cell with one click in one offer gets (1 + 2) / 21,
    // about 0.14, instead of 1, and a cell without offers gets 2 / 20 = 0.1.
    const double chance = (counts.clicks + PriorOffers * siteRate) / static_cast<double>(counts.offers + PriorOffers);
    const uint64_t age = reads_ > offeredAt ? reads_ - offeredAt : 0;
    // Each page read since the offer halves the bonus: 24 is 6 after two reads. The cap at 16
    // matters because shifting an int by its width or more is undefined.
    return static_cast<int>(MaxBonus * chance + 0.5) >> std::min<uint64_t>(age, 16);
}

bool LinkLearning::hasLearned(const Url& page) const
{
    const Site* owner = site(page.host());
    return owner != nullptr &&
           std::any_of(owner->cells.begin(), owner->cells.end(), [](const Cell& cell) { return cell.clicks > 0; });
}

void LinkLearning::reset()
{
    sites_.clear();
    watched_.clear();
    reads_ = 0;
    lastPage_.clear();
    currentSite_.clear();
    modified_ = true;
}

std::string LinkLearning::serialize() const
{
    std::vector<const std::pair<const std::string, Site>*> sorted;
    sorted.reserve(sites_.size());
    for (const auto& entry : sites_)
    {
        sorted.push_back(&entry);
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string out(Header);
    out += ' ' + std::to_string(reads_) + '\n';
    for (const auto* entry : sorted)
    {
        const Site& s = entry->second;
        out += "S " + entry->first + ' ' + std::to_string(s.lastRead) + ' ' + std::to_string(s.budget) + ' ' +
               std::to_string(s.fetched) + ' ' + std::to_string(s.read) + ' ' + std::to_string(s.unread);
        for (const Cell& cell : s.cells)
        {
            out += ' ' + std::to_string(cell.offers) + ' ' + std::to_string(cell.clicks);
        }
        out += '\n';
    }
    // The closing count lets parse notice a text that was cut off or lost lines.
    out += "END " + std::to_string(sorted.size()) + '\n';
    return out;
}

// Reads into locals and moves them in at the end, so a failure at any line leaves the memory empty
// instead of half filled.
bool LinkLearning::parse(std::string_view text)
{
    reset();
    modified_ = false;
    constexpr uint64_t Counter = std::numeric_limits<uint32_t>::max();
    constexpr uint64_t Clock = std::numeric_limits<int64_t>::max();
    // The seven are the S, the host, the stamp, the budget and the three page counts; two more
    // follow for each cell.
    constexpr size_t SiteWords = 7 + 2 * CellCount;
    decltype(sites_) sites;
    uint64_t reads = 0;
    bool ended = false;
    bool headed = false;
    size_t at = 0;
    // With a final line break required here, the search for one in the loop cannot miss.
    bool good = text.size() <= MaxFileBytes && !text.empty() && text.back() == '\n';
    while (good && at < text.size())
    {
        const size_t end = text.find('\n', at);
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (ended)
        {
            good = false;
        }
        else if (!headed)
        {
            headed = line.size() > Header.size() && line.substr(0, Header.size()) == Header &&
                     line[Header.size()] == ' ' && readNumber(line.substr(Header.size() + 1), Clock, reads);
            good = headed;
        }
        else if (line.substr(0, 4) == "END ")
        {
            uint64_t count = 0;
            ended = true;
            good = readNumber(line.substr(4), MaxSites, count) && count == sites.size();
        }
        else
        {
            const std::vector<std::string_view> parts = words(line, SiteWords);
            Site site;
            uint64_t values[5] = {};
            // The word count is tested first, as the later tests index into parts. The first line
            // has already set reads, and a stamp beyond it is refused.
            good = parts.size() == SiteWords && parts[0] == "S" && isKeptHost(parts[1]) &&
                   foldedHost(parts[1]) == parts[1] && sites.size() < MaxSites && !sites.count(std::string(parts[1])) &&
                   readNumber(parts[2], reads, values[0]) && readNumber(parts[3], MaxBudget, values[1]) &&
                   values[1] >= static_cast<uint64_t>(MinBudget) && readNumber(parts[4], Counter, values[2]) &&
                   readNumber(parts[5], Counter, values[3]) && readNumber(parts[6], Counter, values[4]);
            for (int i = 0; good && i < CellCount; ++i)
            {
                uint64_t offers = 0;
                uint64_t clicks = 0;
                good = readNumber(parts[7 + 2 * static_cast<size_t>(i)], Counter, offers) &&
                       readNumber(parts[8 + 2 * static_cast<size_t>(i)], offers, clicks);
                site.cells[static_cast<size_t>(i)] = Cell{static_cast<uint32_t>(offers), static_cast<uint32_t>(clicks)};
            }
            if (good)
            {
                site.lastRead = values[0];
                site.budget = static_cast<int64_t>(values[1]);
                site.fetched = static_cast<uint32_t>(values[2]);
                site.read = static_cast<uint32_t>(values[3]);
                site.unread = static_cast<uint32_t>(values[4]);
                sites.emplace(std::string(parts[1]), site);
            }
        }
    }
    if (!good || !ended)
    {
        return false;
    }
    sites_ = std::move(sites);
    reads_ = reads;
    return true;
}

LinkLearning::Load LinkLearning::load(const std::string& path)
{
    reset();
    modified_ = false;
    std::error_code error;
    // A file counts as fresh when it is surely absent; if the question itself fails, the size
    // check below decides.
    if (!std::filesystem::exists(path, error) && !error)
    {
        return Load::Fresh;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > MaxFileBytes)
    {
        return Load::Damaged;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!in || in.gcount() != static_cast<std::streamsize>(text.size()) || !parse(text))
    {
        reset();
        return Load::Damaged;
    }
    return Load::Loaded;
}

bool LinkLearning::save(const std::string& path)
{
    if (!platform::writeFileAtomically(path, serialize()))
    {
        return false;
    }
    // Cleared after the write has succeeded, so a failed save leaves the changes marked.
    modified_ = false;
    return true;
}

} // namespace tarvello
