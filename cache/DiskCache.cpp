#include "cache/DiskCache.h"

#include "cache/DiskCacheState.h"
#include "foundation/AsciiFold.h"
#include "foundation/ByteBuffer.h"
#include "foundation/Url.h"

#include <cstdio>
#include <filesystem>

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
    auto index = std::make_unique<RecordFile>(hostDir + "/" + IndexName, false);
    if (!index->isOpen())
    {
        return nullptr;
    }
    if (indexes.size() >= MaxOpenIndexes)
    {
        indexes.erase(indexes.begin()); // any one: reopening costs a few calls, nothing more
    }
    return indexes.emplace(hostDir, std::move(index)).first->second.get();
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
        fs::remove(page, ec);
        fs::rename(partialPath, page, ec);
        if (ec)
        {
            fs::remove(partialPath, ec);
            return 0;
        }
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
        return 1;
    }
    const int32_t number = takeNumber(host);
    if (number == 0)
    {
        fs::remove(partialPath, ec);
        return 0;
    }
    const int32_t value = number + (anticipated ? AnticipatedFlag : 0) + (secondary ? SecondaryFlag : 0);
    fs::rename(partialPath, hostDir + "/" + decimal(value), ec);
    if (ec)
    {
        fs::remove(partialPath, ec);
        return 0;
    }
    return index.putValue(key, value);
}

DiskCache::DiskCache(std::string root) : state_(std::make_shared<State>())
{
    state_->root = std::move(root);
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
}

DiskCache::~DiskCache()
{
    state_->listing.reset();
    state_->indexes.clear();
    std::error_code ec;
    if (removeTree(state_->root) == 0 && fs::is_directory(state_->root, ec))
    {
        // Page files survived: keep their numbers taken for the next run that opens this root.
        state_->counters.save();
    }
}

const std::string& DiskCache::root() const
{
    return state_->root;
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
    fs::remove(path, ec);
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
