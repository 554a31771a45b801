#include "platform/PrivateProfile.h"

#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace tarvello::platform
{
namespace
{

std::optional<std::string> readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One physical line: its text without the line end, and the line end as found.
struct Line
{
    std::string_view text;
    std::string_view end;
};

std::vector<Line> splitLines(std::string_view content)
{
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < content.size())
    {
        const size_t lf = content.find('\n', pos);
        if (lf == std::string_view::npos)
        {
            lines.push_back({content.substr(pos), {}});
            break;
        }
        size_t textEnd = lf;
        if (textEnd > pos && content[textEnd - 1] == '\r')
        {
            --textEnd;
        }
        lines.push_back({content.substr(pos, textEnd - pos), content.substr(textEnd, lf + 1 - textEnd)});
        pos = lf + 1;
    }
    return lines;
}

std::optional<std::string_view> sectionName(std::string_view text)
{
    const std::string_view t = ascii::trimmed(text);
    if (t.empty() || t.front() != '[')
    {
        return std::nullopt;
    }
    const std::string_view inner = t.substr(1);
    return ascii::trimmed(inner.substr(0, inner.find(']')));
}

struct Entry
{
    std::string_view key;
    size_t valueStart; // offset in the line's text where the value's text begins
};

std::optional<Entry> entryOf(std::string_view text)
{
    const std::string_view t = ascii::trimmed(text);
    if (t.empty() || t.front() == ';' || t.front() == '[')
    {
        return std::nullopt;
    }
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
    {
        return std::nullopt;
    }
    size_t valueStart = eq + 1;
    while (valueStart < text.size() && (text[valueStart] == ' ' || text[valueStart] == '\t'))
    {
        ++valueStart;
    }
    return Entry{ascii::trimmed(text.substr(0, eq)), valueStart};
}

std::string_view valueOf(std::string_view text, const Entry& entry)
{
    std::string_view v = ascii::trimmed(text.substr(entry.valueStart));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    {
        v = v.substr(1, v.size() - 2);
    }
    return v;
}

// Where a section's lines are: the header, and one past its last line.
struct Located
{
    std::optional<size_t> header;
    size_t end = 0;
    std::optional<size_t> keyLine;
};

Located locate(const std::vector<Line>& lines, std::string_view section, std::string_view key)
{
    Located found;
    const std::string_view wantedSection = ascii::trimmed(section);
    const std::string_view wantedKey = ascii::trimmed(key);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto name = sectionName(lines[i].text);
        if (!found.header)
        {
            if (name && ascii::equalsFold(*name, wantedSection))
            {
                found.header = i;
                found.end = i + 1;
            }
            continue;
        }
        if (name)
        {
            break;
        }
        found.end = i + 1;
        if (!found.keyLine)
        {
            const auto entry = entryOf(lines[i].text);
            if (entry && ascii::equalsFold(entry->key, wantedKey))
            {
                found.keyLine = i;
            }
        }
    }
    return found;
}

std::optional<std::string> lookup(const std::string& path, std::string_view section, std::string_view key)
{
    const auto content = readWhole(path);
    if (!content)
    {
        return std::nullopt;
    }
    const auto lines = splitLines(*content);
    const Located at = locate(lines, section, key);
    if (!at.keyLine)
    {
        return std::nullopt;
    }
    const Line& line = lines[*at.keyLine];
    return std::string(valueOf(line.text, *entryOf(line.text)));
}

bool hasLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool acceptableNames(std::string_view section, std::string_view key)
{
    const std::string_view s = ascii::trimmed(section);
    const std::string_view k = ascii::trimmed(key);
    return !s.empty() && !k.empty() && !hasLineBreak(section) && !hasLineBreak(key) &&
           s.find(']') == std::string_view::npos && k.find('=') == std::string_view::npos && k.front() != '[' &&
           k.front() != ';' && section.find('\0') == std::string_view::npos && key.find('\0') == std::string_view::npos;
}

// Rewrites the file with one line replaced, inserted or removed. value nullopt removes the key.
bool update(const std::string& path, std::string_view section, std::string_view key,
            std::optional<std::string_view> value)
{
    if (!acceptableNames(section, key) ||
        (value && (hasLineBreak(*value) || value->find('\0') != std::string_view::npos)))
    {
        return false;
    }
    const std::string content = readWhole(path).value_or(std::string());
    const auto lines = splitLines(content);
    const Located at = locate(lines, section, key);

    std::string_view eol = "\r\n";
    for (const Line& line : lines)
    {
        if (!line.end.empty())
        {
            eol = line.end;
            break;
        }
    }

    std::string out;
    out.reserve(content.size() + section.size() + key.size() + (value ? value->size() : 0) + 8);
    auto emit = [&out](const Line& line) { out.append(line.text).append(line.end); };
    const std::string newEntry = value ? std::string(ascii::trimmed(key)) + "=" + std::string(*value) : std::string();

    if (!at.header)
    {
        if (!value)
        {
            return true; // nothing to remove
        }
        out = content;
        if (!lines.empty() && lines.back().end.empty())
        {
            out.append(eol);
        }
        out.append("[").append(ascii::trimmed(section)).append("]").append(eol).append(newEntry).append(eol);
    }
    else if (at.keyLine)
    {
        for (size_t i = 0; i < lines.size(); ++i)
        {
            if (i != *at.keyLine)
            {
                emit(lines[i]);
            }
            else if (value)
            {
                const Line& line = lines[i];
                const Entry entry = *entryOf(line.text);
                out.append(line.text.substr(0, entry.valueStart)).append(*value).append(line.end);
            }
        }
    }
    else
    {
        if (!value)
        {
            return true;
        }
        // After the section's last line that is neither blank nor a comment, so that blank
        // lines and a comment introducing the next section stay where they are.
        size_t last = *at.header;
        for (size_t i = *at.header + 1; i < at.end; ++i)
        {
            const std::string_view t = ascii::trimmed(lines[i].text);
            if (!t.empty() && t.front() != ';')
            {
                last = i;
            }
        }
        for (size_t i = 0; i < lines.size(); ++i)
        {
            emit(lines[i]);
            if (i == last)
            {
                if (lines[i].end.empty())
                {
                    out.append(eol);
                }
                out.append(newEntry).append(eol);
            }
        }
    }
    if (out == content && readWhole(path))
    {
        return true;
    }
    return writeFileAtomically(path, out);
}

} // namespace

int PrivateProfile::readString(const std::string& path, std::string_view section, std::string_view key,
                               std::string_view defaultValue, char* out, int size)
{
    if (out == nullptr || size <= 0)
    {
        return 0;
    }
    const auto value = lookup(path, section, key);
    std::string_view text = value ? std::string_view(*value) : defaultValue;
    if (!value)
    {
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        {
            text.remove_suffix(1);
        }
    }
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}

int PrivateProfile::readInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue)
{
    const auto value = lookup(path, section, key);
    if (!value || value->empty())
    {
        return defaultValue;
    }
    return ascii::leadingInt(*value);
}

bool PrivateProfile::writeString(const std::string& path, std::string_view section, std::string_view key,
                                 std::string_view value)
{
    return update(path, section, key, value);
}

bool PrivateProfile::deleteKey(const std::string& path, std::string_view section, std::string_view key)
{
    return update(path, section, key, std::nullopt);
}

} // namespace tarvello::platform
