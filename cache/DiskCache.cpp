#include "cache/DiskCache.h"

#include "cache/DiskCacheState.h"
#include "foundation/AsciiFold.h"
#include "foundation/ByteBuffer.h"
#include "foundation/Url.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <queue>
#include <sys/stat.h>

namespace tarvello
{

namespace fs = std::filesystem;

namespace
{

constexpr const char* CounterSection = "CRRREC";
constexpr const char* IndexName = "INDEX.X";
constexpr const char* CounterFileName = "INDEX.INI";

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool removeDirectoryTree(const fs::path& dir)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
    {
        return false;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec))
    {
        if (ec)
        {
            return false;
        }
        const fs::path entry = it->path();
        // symlink_status: a link is removed as itself, never followed into its target.
        if (it->symlink_status(ec).type() == fs::file_type::directory)
        {
            if (!removeDirectoryTree(entry))
            {
                return false;
            }
        }
        else if (!fs::remove(entry, ec))
        {
            return false;
        }
    }
    if (ec)
    {
        return false;
    }
    return fs::remove(dir, ec);
}

std::string decimal(int32_t value)
{
    return std::to_string(value);
}

int64_t sizeOf(const std::string& path)
{
    struct stat status
    {
    };
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? static_cast<int64_t>(status.st_size) : 0;
}

// The entry value a page file's name spells, or -1 for any other name.
int32_t pageValueOf(std::string_view name)
{
    if (name.empty() || name.size() > 10 || name.front() == '0')
    {
        return -1;
    }
    int64_t value = 0;
    for (const char c : name)
    {
        if (c < '0' || c > '9')
        {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value <= INT32_MAX ? static_cast<int32_t>(value) : -1;
}

// The bytes of the regular files in dir and below (links not followed).
int64_t treeSize(const fs::path& dir)
{
    int64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    {
        if (it->symlink_status(ec).type() == fs::file_type::regular)
        {
            total += sizeOf(it->path().string());
        }
    }
    return total;
}

// A page file the eviction may remove.
struct Candidate
{
    bool viewed = false; // read by the user: goes after every page fetched ahead and never read
    int64_t usedNs = 0;  // the file's modification time
    std::string hostDir;
    std::string name;
    int32_t value = 0;
    int64_t size = 0;
};

// The order in which pages go: the look-ahead's unread ones first, the least recently used first.
bool goesBefore(const Candidate& a, const Candidate& b)
{
    return a.viewed != b.viewed ? !a.viewed : a.usedNs < b.usedNs;
}

} // namespace

RecordFile* DiskCache::State::keptIndex(const std::string& hostDir, bool create)
{
    if (const auto found = indexes.find(hostDir); found != indexes.end())
    {
        return found->second.get();
    }
    std::error_code ec;
    if (create)
    {
        fs::create_directory(hostDir, ec);
    }
    if (fs::symlink_status(hostDir, ec).type() != fs::file_type::directory)
    {
        return nullptr;
    }
    // An index made now is not in the total yet; one found was counted when the cache opened.
    const std::string indexPath = hostDir + "/" + IndexName;
    if (!indexBytes.contains(hostDir))
    {
        indexBytes.emplace(hostDir, sizeOf(indexPath));
    }
    auto index = std::make_unique<RecordFile>(indexPath, false);
    if (!index->isOpen())
    {
        return nullptr;
    }
    countIndex(hostDir);
    if (kept && checkedHosts.insert(hostDir).second && !checkHost(hostDir, *index))
    {
        // Nothing of a damaged index is trusted: the host starts again, empty.
        index.reset();
        dropHost(hostDir);
        if (!create || !fs::create_directory(hostDir, ec))
        {
            return nullptr;
        }
        indexBytes.emplace(hostDir, 0);
        index = std::make_unique<RecordFile>(indexPath, false);
        if (!index->isOpen())
        {
            return nullptr;
        }
        countIndex(hostDir);
    }
    if (indexes.size() >= MaxOpenIndexes)
    {
        indexes.erase(indexes.begin()); // any one: reopening costs a few calls, nothing more
    }
    return indexes.emplace(hostDir, std::move(index)).first->second.get();
}

bool DiskCache::State::checkHost(const std::string& hostDir, RecordFile& index)
{
    if (!index.checkStructure().problem.empty() || index.isDamaged())
    {
        return false;
    }
    std::unordered_set<int32_t> named;
    int32_t highest = 1;
    std::string key;
    int32_t value = 0;
    index.startIteration(false);
    while (index.nextEntry(key, value) == 1)
    {
        named.insert(value);
        highest = std::max(highest, value & PageNumberMask);
    }
    if (index.isDamaged())
    {
        return false;
    }
    // A killed run saved no counters: numbers it gave out must not be given again.
    const std::string host = fs::path(hostDir).filename().string();
    int last = 1;
    if (counters.getInt(CounterSection, host, last) != 1 || last < highest)
    {
        counters.setInt(CounterSection, host, highest);
    }
    std::error_code ec;
    for (fs::directory_iterator it(hostDir, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string path = it->path().string();
        const int32_t page = pageValueOf(it->path().filename().string());
        if (page >= 0 && !named.contains(page) && !writing.contains(path))
        {
            total -= sizeOf(path);
            fs::remove(path, ec);
        }
    }
    return true;
}

void DiskCache::State::dropHost(const std::string& hostDir)
{
    indexes.erase(hostDir);
    listing.reset();
    const int64_t held = treeSize(hostDir);
    if (DiskCache::removeTree(hostDir) == 1)
    {
        total -= held;
        indexBytes.erase(hostDir);
    }
}

void DiskCache::State::countIndex(const std::string& hostDir)
{
    const int64_t now = sizeOf(hostDir + "/" + IndexName);
    int64_t& before = indexBytes[hostDir];
    total += now - before;
    before = now;
}

void DiskCache::State::evict(const std::string& keep)
{
    const int64_t target = limit - limit / 10;
    while (limit > 0 && total > target)
    {
        // The batch of pages that go first, kept as a heap whose top is the last of them, no more
        // of them than free what is needed now: one walk does for a pass, however small the pages.
        std::priority_queue<Candidate, std::vector<Candidate>, decltype(&goesBefore)> batch(&goesBefore);
        const int64_t need = total - target;
        int64_t batchBytes = 0;
        int64_t walked = 0;
        std::error_code ec;
        std::error_code hostsError;
        for (fs::directory_iterator hosts(root, hostsError), end; !hostsError && hosts != end;
             hosts.increment(hostsError))
        {
            const std::string hostDir = hosts->path().string();
            if (hosts->symlink_status(ec).type() != fs::file_type::directory)
            {
                walked += sizeOf(hostDir);
                continue;
            }
            std::error_code filesError;
            for (fs::directory_iterator it(hostDir, filesError); !filesError && it != end; it.increment(filesError))
            {
                const std::string path = it->path().string();
                // One stat for the size and the time: the walk meets every file of the cache.
                struct stat status
                {
                };
                const bool regular = ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
                const int64_t bytes = regular ? static_cast<int64_t>(status.st_size) : 0;
                walked += bytes;
                Candidate candidate;
                candidate.name = it->path().filename().string();
                candidate.value = pageValueOf(candidate.name);
                if (!regular || candidate.value < 0 || path == keep || writing.contains(path))
                {
                    continue;
                }
                candidate.viewed = (candidate.value & AnticipatedFlag) == 0;
                candidate.usedNs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
                candidate.hostDir = hostDir;
                candidate.size = bytes;
                if (batch.size() >= EvictionBatch)
                {
                    if (!goesBefore(candidate, batch.top()))
                    {
                        continue;
                    }
                    batchBytes -= batch.top().size;
                    batch.pop();
                }
                batchBytes += candidate.size;
                batch.push(std::move(candidate));
                // The last of the batch goes when the others free enough without it.
                while (batch.size() > 1 && batchBytes - batch.top().size >= need)
                {
                    batchBytes -= batch.top().size;
                    batch.pop();
                }
            }
        }
        total = walked; // the walk is the true figure: it corrects what was counted since
        if (batch.empty())
        {
            return;
        }
        std::vector<Candidate> order;
        order.reserve(batch.size());
        for (; !batch.empty(); batch.pop())
        {
            order.push_back(batch.top());
        }
        std::reverse(order.begin(), order.end());
        size_t going = 0;
        for (int64_t left = total; going < order.size() && left > target; ++going)
        {
            left -= order[going].size;
        }
        order.resize(going);
        // Each host's index is read once for the keys of its pages that go.
        std::sort(order.begin(), order.end(),
                  [](const Candidate& a, const Candidate& b) { return a.hostDir < b.hostDir; });
        listing.reset();
        for (size_t first = 0; first < order.size();)
        {
            const std::string hostDir = order[first].hostDir;
            size_t last = first;
            std::unordered_map<int32_t, std::string> keys;
            for (; last < order.size() && order[last].hostDir == hostDir; ++last)
            {
                keys.emplace(order[last].value, std::string());
            }
            if (RecordFile* index = keptIndex(hostDir, false))
            {
                std::string key;
                int32_t value = 0;
                index->startIteration(false);
                while (index->nextEntry(key, value) == 1)
                {
                    if (const auto found = keys.find(value); found != keys.end())
                    {
                        found->second = key;
                    }
                }
                for (const auto& [value, key] : keys)
                {
                    if (!key.empty())
                    {
                        (void)index->removeKey(key);
                    }
                }
            }
            for (; first < last; ++first)
            {
                const std::string path = hostDir + "/" + order[first].name;
                if (fs::remove(path, ec))
                {
                    total -= order[first].size;
                }
            }
            // A host without pages takes no room with its index.
            if (RecordFile* index = keptIndex(hostDir, false))
            {
                std::string key;
                int32_t value = 0;
                index->startIteration(false);
                if (index->nextEntry(key, value) != 1 && !index->isDamaged())
                {
                    dropHost(hostDir);
                }
            }
        }
    }
}

int32_t DiskCache::State::takeNumber(const std::string& host)
{
    int last = 1;
    if (counters.getInt(CounterSection, host, last) != 1 || last < 1)
    {
        last = 1;
    }
    if (last >= PageNumberMask)
    {
        return 0; // the 24 bits of page numbers are used up for this host
    }
    counters.setInt(CounterSection, host, last + 1);
    return last + 1;
}

int DiskCache::State::commitPage(const std::string& hostDir, const std::string& host, const std::string& key,
                                 const std::string& partialPath, bool anticipated, bool secondary, int32_t directValue)
{
    std::error_code ec;
    RecordFile* kept = keptIndex(hostDir, false);
    if (kept == nullptr)
    {
        fs::remove(partialPath, ec);
        return 0;
    }
    RecordFile& index = *kept;
    const int32_t existing = index.getValue(key);
    if (existing >= 0)
    {
        // Known URL: same number, same flags, new content. The old file goes first: renaming over
        // an existing file makes the file system write the new one out at once (its guard for
        // replace-by-rename), a cost the cache, rebuilt at every start, does not need. Nothing
        // runs between the two steps, so no reader sees the page missing.
        const std::string page = hostDir + "/" + decimal(existing);
        const int64_t before = sizeOf(page);
        fs::remove(page, ec);
        total -= before;
        fs::rename(partialPath, page, ec);
        if (ec)
        {
            fs::remove(partialPath, ec);
            return 0;
        }
        committed(page);
        return 1;
    }
    if (directValue >= 0)
    {
        // Already under its own name, which nothing reads before the index names it.
        if (index.putValue(key, directValue) != 1)
        {
            fs::remove(partialPath, ec);
            return 0;
        }
        countIndex(hostDir);
        committed(partialPath);
        return 1;
    }
    const int32_t number = takeNumber(host);
    if (number == 0)
    {
        fs::remove(partialPath, ec);
        return 0;
    }
    const int32_t value = number + (anticipated ? AnticipatedFlag : 0) + (secondary ? SecondaryFlag : 0);
    const std::string page = hostDir + "/" + decimal(value);
    fs::rename(partialPath, page, ec);
    if (ec)
    {
        fs::remove(partialPath, ec);
        return 0;
    }
    if (index.putValue(key, value) != 1)
    {
        fs::remove(page, ec);
        return 0;
    }
    countIndex(hostDir);
    committed(page);
    return 1;
}

void DiskCache::State::committed(const std::string& page)
{
    total += sizeOf(page);
    if (limit > 0 && total > limit)
    {
        evict(page);
    }
}

DiskCache::DiskCache(std::string root, bool kept, int64_t limitBytes) : state_(std::make_shared<State>())
{
    state_->root = std::move(root);
    state_->kept = kept;
    state_->limit = std::max<int64_t>(limitBytes, 0);
    std::error_code ec;
    fs::create_directories(state_->root, ec);
    // The pages of the user's browsing: other local accounts may not even list them.
    fs::permissions(state_->root, fs::perms::owner_all, ec);
    const std::string counterPath = state_->root + "/" + CounterFileName;
    if (state_->counters.load(counterPath) != 1)
    {
        (void)state_->counters.create(counterPath);
        (void)state_->counters.addSection(CounterSection);
    }
    // What a run left: its size is counted (no file is opened) and its temporary files go.
    for (fs::recursive_directory_iterator it(state_->root, ec), end; !ec && it != end; it.increment(ec))
    {
        if (it->symlink_status(ec).type() != fs::file_type::regular)
        {
            continue;
        }
        const std::string path = it->path().string();
        if (it->path().filename().string().starts_with(".partial-"))
        {
            fs::remove(path, ec);
            continue;
        }
        state_->total += sizeOf(path);
    }
    if (state_->limit > 0 && state_->total > state_->limit)
    {
        state_->evict(std::string());
    }
}

DiskCache::~DiskCache()
{
    state_->listing.reset();
    state_->indexes.clear();
    std::error_code ec;
    if (state_->kept)
    {
        state_->counters.save();
        return;
    }
    if (removeTree(state_->root) == 0 && fs::is_directory(state_->root, ec))
    {
        // Page files survived: keep their numbers taken for the next run that opens this root.
        state_->counters.save();
    }
}

void DiskCache::setKept(bool kept)
{
    state_->kept = kept;
}

void DiskCache::setLimit(int64_t bytes)
{
    state_->limit = std::max<int64_t>(bytes, 0);
    if (state_->limit > 0 && state_->total > state_->limit)
    {
        state_->evict(std::string());
    }
}

int64_t DiskCache::limit() const
{
    return state_->limit;
}

int64_t DiskCache::size() const
{
    return state_->total;
}

void DiskCache::noteUse(const std::string& path, int64_t modifiedNs)
{
    const auto now = std::chrono::system_clock::now();
    const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    if (nowNs - modifiedNs < UseGranularitySeconds * 1000000000)
    {
        return;
    }
    std::error_code ec;
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
}

std::vector<DiskCache::Listed> DiskCache::listPages()
{
    std::vector<Listed> pages;
    std::error_code ec;
    std::vector<std::string> hostDirs;
    for (fs::directory_iterator it(state_->root, ec), end; !ec && it != end; it.increment(ec))
    {
        if (it->symlink_status(ec).type() == fs::file_type::directory)
        {
            hostDirs.push_back(it->path().string());
        }
    }
    for (const std::string& hostDir : hostDirs)
    {
        RecordFile* index = state_->keptIndex(hostDir, false);
        if (index == nullptr)
        {
            continue;
        }
        std::string key;
        int32_t value = 0;
        index->startIteration(false);
        while (index->nextEntry(key, value) == 1)
        {
            pages.push_back({key, hostDir + "/" + decimal(value), (value & AnticipatedFlag) != 0});
        }
    }
    return pages;
}

int DiskCache::removeTree(const std::string& path)
{
    if (path.size() <= 3)
    {
        return 0; // "/", "C:\" and the like
    }
    for (const char* tail : {"/.", "/..", "\\.", "\\.."})
    {
        if (endsWith(path, tail))
        {
            return 0;
        }
    }
    const fs::path p(path);
    if (p.lexically_normal().relative_path().empty())
    {
        return 0; // a root however spelt
    }
    std::error_code ec;
    if (fs::symlink_status(p, ec).type() != fs::file_type::directory)
    {
        return 0;
    }
    return removeDirectoryTree(p) ? 1 : 0;
}

std::string DiskCache::hostDirectoryName(std::string_view host)
{
    if (host.empty() || host == "." || host == "..")
    {
        return {};
    }
    std::string name;
    name.reserve(host.size());
    for (const char c : host)
    {
        if (c >= 'A' && c <= 'Z')
        {
            name.push_back(ascii::lower(c));
        }
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~')
        {
            name.push_back(c);
        }
        else
        {
            return {};
        }
    }
    return name;
}

std::string DiskCache::keyOf(const Url& url)
{
    // Scheme and host are case-blind: "http://A.TEST/x" is the page kept for "http://a.test/x".
    std::string key = url.text();
    const size_t hostEnd = url.scheme().size() + url.host().size();
    for (size_t i = 0; i < hostEnd && i < key.size(); ++i)
    {
        key[i] = ascii::lower(key[i]);
    }
    return key;
}

std::unique_ptr<CacheWriter> DiskCache::beginStore(const Url& url, bool anticipated, bool secondary)
{
    if (!url.isParsed() || url.text().size() > size_t(RecordFile::MaxKeyLength))
    {
        return nullptr;
    }
    const std::string dirName = hostDirectoryName(url.host());
    if (dirName.empty())
    {
        return nullptr;
    }
    auto impl = std::make_unique<CacheWriter::Impl>();
    impl->hostDir = state_->root + "/" + dirName;
    RecordFile* index = state_->keptIndex(impl->hostDir, true);
    if (index == nullptr)
    {
        return nullptr;
    }
    impl->cache = state_;
    impl->host = url.host();
    impl->key = keyOf(url);
    impl->anticipated = anticipated;
    impl->secondary = secondary;
    // A URL new to the index is written straight under a page number of its own (nothing reads
    // that name before commit records it), which saves the rename of a temporary file: the dearest
    // step of a store. A known URL's file is replaced whole at commit, from a temporary file.
    const int32_t number = index->getValue(impl->key) < 0 ? state_->takeNumber(impl->host) : 0;
    if (number != 0)
    {
        impl->directValue = number + (anticipated ? AnticipatedFlag : 0) + (secondary ? SecondaryFlag : 0);
        impl->partialPath = impl->hostDir + "/" + decimal(impl->directValue);
    }
    else
    {
        impl->partialPath = impl->hostDir + "/.partial-" + std::to_string(++state_->partialSerial);
    }
    impl->file = std::fopen(impl->partialPath.c_str(), "wb");
    if (impl->file == nullptr)
    {
        return nullptr;
    }
    state_->writing.insert(impl->partialPath);
    impl->buffer = std::make_unique<char[]>(CacheWriter::Impl::BufferSize);
    std::setvbuf(impl->file, impl->buffer.get(), _IOFBF, CacheWriter::Impl::BufferSize);
    return std::unique_ptr<CacheWriter>(new CacheWriter(std::move(impl)));
}

int DiskCache::store(const Url& url, const ByteBuffer& bytes, bool anticipated, bool secondary)
{
    const auto writer = beginStore(url, anticipated, secondary);
    if (writer == nullptr || writer->append(bytes.data(), bytes.length()) != 1)
    {
        return 0;
    }
    return writer->commit();
}

bool DiskCache::lookup(const Url& url, std::string& path)
{
    if (!url.isParsed() || url.text().size() > size_t(RecordFile::MaxKeyLength))
    {
        return false;
    }
    const std::string dirName = hostDirectoryName(url.host());
    if (dirName.empty())
    {
        return false;
    }
    const std::string hostDir = state_->root + "/" + dirName;
    RecordFile* index = state_->keptIndex(hostDir, false);
    const int32_t value = index == nullptr ? -1 : index->getValue(keyOf(url));
    if (value < 0)
    {
        return false;
    }
    path = hostDir + "/" + decimal(value);
    return true;
}

int DiskCache::remove(const Url& url)
{
    std::string path;
    if (!lookup(url, path))
    {
        return 0;
    }
    // The host's index is the one lookup just used (kept open).
    RecordFile* index = state_->keptIndex(state_->root + "/" + hostDirectoryName(url.host()), false);
    if (index == nullptr || index->removeKey(keyOf(url)) != 1)
    {
        return 0;
    }
    std::error_code ec;
    const int64_t before = sizeOf(path);
    if (fs::remove(path, ec))
    {
        state_->total -= before;
    }
    return 1;
}

std::string DiskCache::markViewed(const Url& url)
{
    if (!url.isParsed() || url.text().size() > size_t(RecordFile::MaxKeyLength))
    {
        return {};
    }
    const std::string dirName = hostDirectoryName(url.host());
    if (dirName.empty())
    {
        return {};
    }
    const std::string hostDir = state_->root + "/" + dirName;
    RecordFile* kept = state_->keptIndex(hostDir, false);
    if (kept == nullptr)
    {
        return {};
    }
    RecordFile& index = *kept;
    const int32_t value = index.getValue(keyOf(url));
    std::error_code ec;
    if (value < 0)
    {
        return {};
    }
    const std::string old = hostDir + "/" + decimal(value);
    if ((value & AnticipatedFlag) == 0)
    {
        return old;
    }
    const int32_t viewed = value & ~AnticipatedFlag;
    const std::string renamed = hostDir + "/" + decimal(viewed);
    // The file moves first: should the rename fail, the index still names the file as it is and
    // the page keeps being served from there (still counted as anticipated).
    fs::rename(old, renamed, ec);
    if (ec)
    {
        return old;
    }
    if (index.putValue(keyOf(url), viewed) != 1)
    {
        // The index cannot follow: put the file back under the name it still records.
        fs::rename(renamed, old, ec);
        return ec ? std::string() : old;
    }
    return renamed;
}

bool DiskCache::isViewedFile(std::string_view path)
{
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    uint32_t number = 0;
    for (const char c : name)
    {
        if (c < '0' || c > '9')
        {
            break;
        }
        number = number * 10 + uint32_t(c - '0');
    }
    return (number & uint32_t(AnticipatedFlag)) == 0;
}

void DiskCache::beginAheadHosts(bool reverse)
{
    state_->hostsReverse = reverse;
    state_->hostIndex = reverse ? state_->counters.keyCount(CounterSection) : -1;
}

bool DiskCache::nextAheadHost(std::string& host)
{
    State& s = *state_;
    const int count = s.counters.keyCount(CounterSection);
    for (;;)
    {
        s.hostIndex += s.hostsReverse ? -1 : 1;
        if (s.hostIndex < 0 || s.hostIndex >= count)
        {
            s.hostIndex = s.hostsReverse ? -1 : count;
            return false;
        }
        const char* name = s.counters.keyNameAt(CounterSection, s.hostIndex);
        if (name == nullptr)
        {
            continue;
        }
        const std::string candidate(name);
        beginAheadUrls(candidate, false);
        std::string url;
        const bool listed = nextAheadUrl(url);
        s.listing.reset();
        if (listed)
        {
            host = candidate;
            return true;
        }
    }
}

void DiskCache::beginAheadUrls(std::string_view host, bool backwards)
{
    State& s = *state_;
    s.listing.reset();
    const std::string dirName = hostDirectoryName(host);
    if (dirName.empty())
    {
        return;
    }
    const std::string hostDir = s.root + "/" + dirName;
    std::error_code ec;
    if (!fs::is_directory(hostDir, ec))
    {
        return;
    }
    auto index = std::make_unique<RecordFile>(hostDir + "/" + IndexName, false);
    if (!index->isOpen())
    {
        return;
    }
    index->startIteration(backwards);
    s.listing = std::move(index);
}

bool DiskCache::nextAheadUrl(std::string& url)
{
    State& s = *state_;
    if (s.listing == nullptr)
    {
        return false;
    }
    std::string key;
    int32_t value = 0;
    while (s.listing->nextEntry(key, value) == 1)
    {
        if ((value & AnticipatedFlag) != 0 && (value & SecondaryFlag) == 0)
        {
            url = std::move(key);
            return true;
        }
    }
    s.listing.reset();
    return false;
}

} // namespace tarvello
