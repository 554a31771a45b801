#include "foundation/SettingsStore.h"

#include "foundation/AsciiFold.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <unordered_map>

namespace tarvello
{
namespace
{

// Case-blind index from a name to the items of that name, in list order, so that lookups find
// the first of duplicates in constant time. The map key views the name of the bucket's first
// item, which lives on the heap and never changes; it is re-pointed when that item goes.
template <typename Item> class NameIndex
{
public:
    Item* first(std::string_view name) const
    {
        const auto it = map_.find(name);
        return it == map_.end() ? nullptr : it->second.front();
    }

    void append(Item* item) { map_[std::string_view(item->name)].push_back(item); }

    // Inserts item among its namesakes so that `before` of them precede it.
    void insertAt(Item* item, size_t before)
    {
        auto it = map_.find(std::string_view(item->name));
        if (it == map_.end())
        {
            map_.emplace(std::string_view(item->name), std::vector<Item*>{item});
            return;
        }
        auto& bucket = it->second;
        bucket.insert(bucket.begin() + static_cast<std::ptrdiff_t>(std::min(before, bucket.size())), item);
        if (before == 0)
        {
            rekey(it);
        }
    }

    void erase(Item* item)
    {
        auto it = map_.find(std::string_view(item->name));
        if (it == map_.end())
        {
            return;
        }
        auto& bucket = it->second;
        for (size_t i = 0; i < bucket.size(); ++i)
        {
            if (bucket[i] == item)
            {
                bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        if (bucket.empty())
        {
            map_.erase(it);
        }
        else
        {
            rekey(it);
        }
    }

    void clear() { map_.clear(); }

private:
    using Map = std::unordered_map<std::string_view, std::vector<Item*>, ascii::FoldHash, ascii::FoldEqual>;

    void rekey(typename Map::iterator it)
    {
        auto node = map_.extract(it);
        node.key() = std::string_view(node.mapped().front()->name);
        map_.insert(std::move(node));
    }

    Map map_;
};

struct Key
{
    std::string name;
    std::string value;
};

struct Section
{
    std::string name;
    std::vector<std::unique_ptr<Key>> keys;
    NameIndex<Key> index;

    size_t indexOf(const Key* key) const
    {
        for (size_t i = 0; i < keys.size(); ++i)
        {
            if (keys[i].get() == key)
            {
                return i;
            }
        }
        return keys.size();
    }
};

bool isLeadingBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

bool isTrailingBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimLeft(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && isLeadingBlank(s[i]))
    {
        ++i;
    }
    return s.substr(i);
}

std::string_view trimRight(std::string_view s)
{
    size_t n = s.size();
    while (n > 0 && isTrailingBlank(s[n - 1]))
    {
        --n;
    }
    return s.substr(0, n);
}

bool isKeyLine(std::string_view line)
{
    return line.find_first_of(":=") != std::string_view::npos;
}

bool isSectionLine(std::string_view line)
{
    const size_t open = line.find('[');
    return open != std::string_view::npos && line.find(']', open + 1) != std::string_view::npos;
}

bool validName(std::string_view name)
{
    return name.data() != nullptr && name.size() <= static_cast<size_t>(SettingsStore::MaxNameLength);
}

// A stored name or value never holds a line break: one would let a value from outside write
// lines of its own (a section, a key) into the file on the next save.
std::string storedText(std::string_view text)
{
    std::string out(platform::ascii::upToNul(text));
    for (char& c : out)
    {
        if (c == '\r' || c == '\n')
        {
            c = ' ';
        }
    }
    return out;
}

// Splits file content into the lines the settings format reads.
//
// Over-long lines: a line must fit, with its line end and a terminator, in the 32000-byte line
// buffer (31999 bytes including its CR LF or LF). A longer line is dropped whole, as though it
// were not in the file: it is never cut or split, so its tail can never turn into a key or a
// section of its own. Likewise, in the parser, a key line whose name exceeds 1024 bytes or whose
// value exceeds 30720 bytes, and a section header whose name exceeds 1024 bytes, are dropped.
// A NUL byte ends the text of its line (the rest of that line is ignored).
class LineReader
{
public:
    explicit LineReader(std::string_view content) : content_(content) {}

    // The next line that is neither blank nor a comment, leading blanks skipped and trailing
    // blanks removed; nullopt at the end of the content.
    std::optional<std::string_view> next()
    {
        while (position_ < content_.size())
        {
            const size_t end = content_.find('\n', position_);
            const size_t stop = end == std::string_view::npos ? content_.size() : end + 1;
            std::string_view line = content_.substr(position_, stop - position_);
            position_ = stop;
            if (line.size() > static_cast<size_t>(SettingsStore::LineBufferSize) - 1)
            {
                continue;
            }
            line = trimRight(trimLeft(platform::ascii::upToNul(line)));
            if (line.empty() || line.front() == ';')
            {
                continue;
            }
            return line;
        }
        return std::nullopt;
    }

private:
    std::string_view content_;
    size_t position_ = 0;
};

} // namespace

struct SettingsStore::Impl
{
    std::optional<std::string> path;
    bool modified = false;
    std::vector<std::unique_ptr<Section>> sections;
    NameIndex<Section> sectionIndex;
    Section* current = nullptr;
    size_t sectionCursor = 0;

    void discard()
    {
        sectionIndex.clear();
        sections.clear();
        current = nullptr;
        sectionCursor = 0;
        modified = false;
    }

    // Storage ran out half-way through a change: the store is emptied and forgets its file, so
    // that a half-made state can never be saved over the good file. The -5 result to report.
    int outOfMemory()
    {
        discard();
        path.reset();
        return -5;
    }

    Section* find(std::string_view name) const { return sectionIndex.first(name); }

    Section* appendSection(std::string name)
    {
        sections.push_back(std::make_unique<Section>());
        Section* s = sections.back().get();
        s->name = std::move(name);
        sectionIndex.append(s);
        return s;
    }

    static void appendKey(Section& s, std::string name, std::string value)
    {
        s.keys.push_back(std::make_unique<Key>(Key{std::move(name), std::move(value)}));
        s.index.append(s.keys.back().get());
    }

    static void removeKeyAt(Section& s, size_t position)
    {
        s.index.erase(s.keys[position].get());
        s.keys.erase(s.keys.begin() + static_cast<std::ptrdiff_t>(position));
    }

    int parse(std::string_view content);
};

int SettingsStore::Impl::parse(std::string_view content)
{
    LineReader reader(content);
    Section* section = nullptr;
    std::optional<std::string_view> pending;
    for (;;)
    {
        std::optional<std::string_view> line;
        if (pending)
        {
            line = pending;
            pending.reset();
        }
        else
        {
            line = reader.next();
        }
        if (!line)
        {
            return 1;
        }
        if (line->front() == '[')
        {
            std::string_view name = trimLeft(line->substr(1));
            name = trimRight(name.substr(0, name.find(']')));
            if (name.size() <= static_cast<size_t>(MaxNameLength))
            {
                section = appendSection(std::string(name));
            }
            continue;
        }
        const size_t separator = line->find_first_of(":=");
        if (separator == std::string_view::npos)
        {
            continue;
        }
        if (section == nullptr)
        {
            return -5;
        }
        const std::string_view name = trimRight(line->substr(0, separator));
        std::string_view value = trimLeft(line->substr(separator + 1));
        if (value.empty())
        {
            pending = reader.next();
            if (pending && !isSectionLine(*pending) && !isKeyLine(*pending))
            {
                value = *pending;
                pending.reset();
            }
        }
        if (name.size() <= static_cast<size_t>(MaxNameLength) && value.size() <= static_cast<size_t>(MaxValueLength))
        {
            appendKey(*section, std::string(name), std::string(value));
        }
    }
}

SettingsStore::SettingsStore() : impl_(std::make_unique<Impl>()) {}

SettingsStore::~SettingsStore() = default;

int SettingsStore::load(const std::string& path)
{
    impl_->discard();
    impl_->path.reset();
    if (path.empty())
    {
        return 0;
    }
    try
    {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
        {
            return 0;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in)
        {
            return 0;
        }
        std::string content;
        char chunk[65536];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        {
            content.append(chunk, static_cast<size_t>(in.gcount()));
        }
        if (in.bad())
        {
            return 0;
        }
        if (impl_->parse(content) != 1)
        {
            impl_->discard();
            return -5;
        }
        impl_->path = path;
        return 1;
    }
    catch (const std::bad_alloc&)
    {
        return impl_->outOfMemory();
    }
}

int SettingsStore::create(const std::string& path)
{
    if (path.empty())
    {
        return -6;
    }
    impl_->discard();
    impl_->path.reset();
    if (!platform::writeFileAtomically(path, {}))
    {
        return -6;
    }
    return load(path);
}

int SettingsStore::openOrCreate(const std::string& path)
{
    namespace fs = std::filesystem;
    const int loaded = load(path);
    if (loaded == 1)
    {
        return 1;
    }
    // A file that exists but cannot be used is kept beside the new one instead of being
    // truncated, so a damaged or foreign file is never lost. A readable one is copied (through a
    // symbolic link, to its target's content); one that cannot be read is moved aside.
    std::error_code ec;
    const std::string backup = path + ".bak";
    if (loaded == -5)
    {
        fs::copy_file(path, backup, fs::copy_options::overwrite_existing, ec);
        if (ec)
        {
            return -5;
        }
    }
    else if (!path.empty() && fs::exists(fs::symlink_status(path, ec)) && !fs::is_directory(path, ec))
    {
        fs::rename(path, backup, ec);
        if (ec)
        {
            return 0;
        }
    }
    return create(path);
}

bool SettingsStore::save()
{
    if (!impl_->path)
    {
        return false;
    }
    try
    {
        size_t size = 0;
        for (const auto& s : impl_->sections)
        {
            size += s->name.size() + 4;
            for (const auto& k : s->keys)
            {
                size += k->name.size() + k->value.size() + 5;
            }
        }
        std::string out;
        out.reserve(size);
        for (const auto& s : impl_->sections)
        {
            out += '[';
            out += s->name;
            out += "]\r\n";
            for (const auto& k : s->keys)
            {
                out += k->name;
                out += " = ";
                out += k->value;
                out += "\r\n";
            }
        }
        if (!platform::writeFileAtomically(*impl_->path, out))
        {
            return false;
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    impl_->modified = false;
    return true;
}

bool SettingsStore::saveAndClose()
{
    const bool saved = save();
    impl_->discard();
    impl_->path.reset();
    return saved;
}

bool SettingsStore::isModified() const
{
    return impl_->modified;
}

const std::string* SettingsStore::path() const
{
    return impl_->path ? &*impl_->path : nullptr;
}

int SettingsStore::sectionExists(std::string_view name)
{
    if (!validName(name))
    {
        return -2;
    }
    Section* s = impl_->find(name);
    if (s == nullptr)
    {
        return 0;
    }
    impl_->current = s;
    return 1;
}

int SettingsStore::addSection(std::string_view name)
{
    if (!validName(name))
    {
        return -2;
    }
    if (impl_->find(name) != nullptr)
    {
        return -1;
    }
    try
    {
        impl_->current = impl_->appendSection(storedText(name));
    }
    catch (const std::bad_alloc&)
    {
        return impl_->outOfMemory();
    }
    impl_->modified = true;
    return 1;
}

void SettingsStore::deleteSection(std::string_view name)
{
    Section* s = validName(name) ? impl_->find(name) : nullptr;
    if (s == nullptr)
    {
        return;
    }
    auto& sections = impl_->sections;
    size_t position = 0;
    while (sections[position].get() != s)
    {
        ++position;
    }
    if (impl_->current == s)
    {
        impl_->current = nullptr;
    }
    if (position < impl_->sectionCursor)
    {
        --impl_->sectionCursor;
    }
    impl_->sectionIndex.erase(s);
    sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(position));
    impl_->modified = true;
}

bool SettingsStore::firstSection()
{
    impl_->sectionCursor = 0;
    return !impl_->sections.empty();
}

const char* SettingsStore::nextSectionName()
{
    if (impl_->sectionCursor >= impl_->sections.size())
    {
        return nullptr;
    }
    return impl_->sections[impl_->sectionCursor++]->name.c_str();
}

const char* SettingsStore::getString(std::string_view section, std::string_view key) const
{
    const Section* s = validName(section) ? impl_->find(section) : nullptr;
    if (s == nullptr || !validName(key))
    {
        return nullptr;
    }
    const Key* k = s->index.first(key);
    return k == nullptr ? nullptr : k->value.c_str();
}

int SettingsStore::setString(std::string_view section, std::string_view key, std::string_view value)
{
    if (!validName(section) || !validName(key))
    {
        return -2;
    }
    if (value.size() > static_cast<size_t>(MaxValueLength))
    {
        return -3;
    }
    try
    {
        std::string sectionName = storedText(section);
        std::string keyName = storedText(key);
        Section* s = impl_->find(sectionName);
        if (s == nullptr)
        {
            s = impl_->appendSection(std::move(sectionName));
        }
        if (Key* k = s->index.first(keyName))
        {
            k->value = storedText(value);
        }
        else
        {
            Impl::appendKey(*s, std::move(keyName), storedText(value));
        }
    }
    catch (const std::bad_alloc&)
    {
        return impl_->outOfMemory();
    }
    impl_->modified = true;
    return 1;
}

int SettingsStore::parseInt(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    {
        ++i;
    }
    return platform::ascii::leadingInt(text.substr(i));
}

int SettingsStore::getInt(std::string_view section, std::string_view key, int& out) const
{
    const char* value = getString(section, key);
    if (value == nullptr)
    {
        return 0;
    }
    out = parseInt(value);
    return 1;
}

int SettingsStore::setInt(std::string_view section, std::string_view key, int value)
{
    return setString(section, key, std::to_string(value));
}

int SettingsStore::getBool(std::string_view section, std::string_view key, int& out) const
{
    const char* value = getString(section, key);
    if (value == nullptr)
    {
        return 0;
    }
    const std::string_view v(value);
    out = (ascii::equalsFold(v, "TRUE") || ascii::equalsFold(v, "YES") || ascii::equalsFold(v, "VRAI") ||
           parseInt(v) == 1)
              ? 1
              : 0;
    return 1;
}

int SettingsStore::setBool(std::string_view section, std::string_view key, bool value)
{
    return setString(section, key, value ? "TRUE" : "FALSE");
}

int SettingsStore::keyCount(std::string_view section) const
{
    const Section* s = validName(section) ? impl_->find(section) : nullptr;
    return s == nullptr ? 0 : static_cast<int>(s->keys.size());
}

const char* SettingsStore::keyNameAt(std::string_view section, int index) const
{
    const Section* s = validName(section) ? impl_->find(section) : nullptr;
    if (s == nullptr || index < 0 || static_cast<size_t>(index) >= s->keys.size())
    {
        return nullptr;
    }
    return s->keys[static_cast<size_t>(index)]->name.c_str();
}

const char* SettingsStore::valueAt(std::string_view section, int index) const
{
    const Section* s = validName(section) ? impl_->find(section) : nullptr;
    if (s == nullptr || index < 0 || static_cast<size_t>(index) >= s->keys.size())
    {
        return nullptr;
    }
    return s->keys[static_cast<size_t>(index)]->value.c_str();
}

int SettingsStore::insertKeyAt(std::string_view section, int index, std::string_view key, std::string_view value)
{
    if (!validName(section) || !validName(key))
    {
        return -2;
    }
    if (value.size() > static_cast<size_t>(MaxValueLength))
    {
        return -3;
    }
    Section* s = impl_->find(section);
    if (s == nullptr)
    {
        return 0;
    }
    try
    {
        const size_t position = index <= 0 ? 0 : std::min(static_cast<size_t>(index), s->keys.size());
        auto k = std::make_unique<Key>(Key{storedText(key), storedText(value)});
        size_t namesakesBefore = 0;
        for (size_t i = 0; i < position; ++i)
        {
            if (ascii::equalsFold(s->keys[i]->name, k->name))
            {
                ++namesakesBefore;
            }
        }
        Key* raw = k.get();
        s->keys.insert(s->keys.begin() + static_cast<std::ptrdiff_t>(position), std::move(k));
        s->index.insertAt(raw, namesakesBefore);
    }
    catch (const std::bad_alloc&)
    {
        return impl_->outOfMemory();
    }
    impl_->modified = true;
    return 1;
}

void SettingsStore::deleteKeyAt(std::string_view section, int index)
{
    Section* s = validName(section) ? impl_->find(section) : nullptr;
    if (s == nullptr || index < 0 || static_cast<size_t>(index) >= s->keys.size())
    {
        return;
    }
    Impl::removeKeyAt(*s, static_cast<size_t>(index));
    impl_->modified = true;
}

void SettingsStore::deleteKey(std::string_view key)
{
    Section* s = impl_->current;
    if (s == nullptr || s->keys.empty() || !validName(key))
    {
        return;
    }
    const Key* k = s->index.first(key);
    if (k == nullptr)
    {
        return;
    }
    Impl::removeKeyAt(*s, s->indexOf(k));
    impl_->modified = true;
}

} // namespace tarvello
