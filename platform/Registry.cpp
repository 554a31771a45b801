#include "platform/Registry.h"

#include "platform/AppPaths.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"

#include <cstdlib>
#include <fstream>

namespace tarvello::platform
{

namespace
{

struct Value
{
    std::string name;
    std::string data; // "sz:...", "dword:...", "hex:..."
};

struct Section
{
    std::string name;
    std::vector<Value> values;
};

const char* rootName(RegistryRoot root)
{
    switch (root)
    {
    case RegistryRoot::CurrentUser:
        return "HKEY_CURRENT_USER";
    case RegistryRoot::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    case RegistryRoot::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    }
    return "HKEY_CURRENT_USER";
}

// The registry file in memory. Parsing follows the settings-file rules that matter for values
// written by this class or by hand; it never fails: what it cannot read is skipped.
std::vector<Section> load(const std::string& path)
{
    std::vector<Section> sections;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line))
    {
        const std::string_view text = ascii::trimmed(line);
        if (text.empty() || text.front() == ';')
        {
            continue;
        }
        if (text.front() == '[')
        {
            std::string_view name = text.substr(1);
            const size_t close = name.find(']');
            if (close != std::string_view::npos)
            {
                name = name.substr(0, close);
            }
            sections.push_back(Section{std::string(ascii::trimmed(name)), {}});
            continue;
        }
        const size_t separator = text.find_first_of(":=");
        if (separator == std::string_view::npos || sections.empty())
        {
            continue;
        }
        sections.back().values.push_back(Value{std::string(ascii::trimmed(text.substr(0, separator))),
                                               std::string(ascii::trimmed(text.substr(separator + 1)))});
    }
    return sections;
}

bool saveAtomically(const std::string& path, const std::vector<Section>& sections)
{
    std::string text;
    for (const Section& section : sections)
    {
        text += "[" + section.name + "]\r\n";
        for (const Value& value : section.values)
        {
            text += value.name + " = " + value.data + "\r\n";
        }
    }
    return writeFileAtomically(path, text);
}

Section* findSection(std::vector<Section>& sections, std::string_view name)
{
    for (Section& section : sections)
    {
        if (ascii::equalsFold(section.name, name))
        {
            return &section;
        }
    }
    return nullptr;
}

bool keyExists(const std::vector<Section>& sections, const std::string& name)
{
    const std::string below = name + "\\";
    for (const Section& section : sections)
    {
        if (ascii::equalsFold(section.name, name) || ascii::startsWithFold(section.name, below))
        {
            return true;
        }
    }
    return false;
}

bool parseHex(std::string_view text, std::vector<uint8_t>& out)
{
    if (text.size() % 2 != 0)
    {
        return false;
    }
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2)
    {
        const int high = ascii::hexDigit(text[i]);
        const int low = ascii::hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
        {
            return false;
        }
        out.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

bool parseDword(std::string_view text, uint32_t& out)
{
    if (text.empty() || text.size() > 10)
    {
        return false;
    }
    uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFull)
    {
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// The bytes of a numeric value: "hex:" as written, "dword:" as 4 little-endian bytes.
bool numericBytes(const std::string& data, std::vector<uint8_t>& out)
{
    const std::string_view text = data;
    if (ascii::startsWithFold(text, "hex:"))
    {
        return parseHex(ascii::trimmed(text.substr(4)), out);
    }
    uint32_t number = 0;
    if (ascii::startsWithFold(text, "dword:") && parseDword(ascii::trimmed(text.substr(6)), number))
    {
        out = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number >> 16),
               static_cast<uint8_t>(number >> 24)};
        return true;
    }
    return false;
}

bool validName(std::string_view name)
{
    return name.find_first_of(":=\r\n") == std::string_view::npos && ascii::trimmed(name).size() == name.size() &&
           (name.empty() || name.front() != '[');
}

} // namespace

std::string RegistryKey::filePath()
{
    const char* file = std::getenv("TARVELLO_REGISTRY");
    if (file != nullptr && *file != '\0')
    {
        return file;
    }
    return applicationDirectory() + "/REGISTRY.INI";
}

int RegistryKey::open(RegistryRoot root, std::string_view path, bool forWriting)
{
    close();
    while (!path.empty() && path.front() == '\\')
    {
        path.remove_prefix(1);
    }
    while (!path.empty() && path.back() == '\\')
    {
        path.remove_suffix(1);
    }
    std::string name = rootName(root);
    if (!path.empty())
    {
        name += "\\";
        name += path;
    }
    if (name.find_first_of("[]\r\n") != std::string::npos)
    {
        return 0;
    }
    const std::string file = filePath();
    std::vector<Section> sections = load(file);
    if (!keyExists(sections, name))
    {
        if (!forWriting)
        {
            return 0;
        }
        sections.push_back(Section{name, {}});
        if (!saveAtomically(file, sections))
        {
            return 0;
        }
    }
    section_ = std::move(name);
    open_ = true;
    return 1;
}

void RegistryKey::close()
{
    open_ = false;
    section_.clear();
}

bool RegistryKey::readData(std::string_view name, std::string& data) const
{
    if (!open_)
    {
        return false;
    }
    std::vector<Section> sections = load(filePath());
    const Section* section = findSection(sections, section_);
    if (section == nullptr)
    {
        return false;
    }
    for (const Value& value : section->values)
    {
        if (ascii::equalsFold(value.name, ascii::trimmed(name)))
        {
            data = value.data;
            return true;
        }
    }
    return false;
}

int RegistryKey::readString(std::string_view name, std::string& out, size_t bufferSize) const
{
    std::string data;
    if (!readData(name, data) || !ascii::startsWithFold(data, "sz:"))
    {
        return 0;
    }
    const std::string_view text = ascii::trimmed(std::string_view(data).substr(3));
    if (text.size() + 1 > bufferSize)
    {
        return 0;
    }
    out = std::string(text);
    return 1;
}

int RegistryKey::readDword(std::string_view name, uint32_t& out) const
{
    std::string data;
    std::vector<uint8_t> bytes;
    if (!readData(name, data) || !numericBytes(data, bytes) || bytes.size() != 4)
    {
        return 0;
    }
    out = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return 1;
}

int RegistryKey::readBinary(std::string_view name, std::vector<uint8_t>& out, size_t bufferSize) const
{
    std::string data;
    std::vector<uint8_t> bytes;
    if (!readData(name, data) || !numericBytes(data, bytes) || bytes.size() > bufferSize)
    {
        return 0;
    }
    out = std::move(bytes);
    return 1;
}

int RegistryKey::writeData(std::string_view name, const std::string& data)
{
    if (!open_ || !validName(name) || data.find_first_of("\r\n") != std::string::npos)
    {
        return 0;
    }
    const std::string file = filePath();
    std::vector<Section> sections = load(file);
    Section* section = findSection(sections, section_);
    if (section == nullptr)
    {
        sections.push_back(Section{section_, {}});
        section = &sections.back();
    }
    bool replaced = false;
    for (Value& value : section->values)
    {
        if (ascii::equalsFold(value.name, name))
        {
            value.data = data;
            replaced = true;
            break;
        }
    }
    if (!replaced)
    {
        section->values.push_back(Value{std::string(name), data});
    }
    return saveAtomically(file, sections) ? 1 : 0;
}

int RegistryKey::writeString(std::string_view name, std::string_view value)
{
    return writeData(name, "sz:" + std::string(value));
}

int RegistryKey::writeDword(std::string_view name, uint32_t value)
{
    return writeData(name, "dword:" + std::to_string(value));
}

int RegistryKey::writeBinary(std::string_view name, const std::vector<uint8_t>& value)
{
    static const char digits[] = "0123456789abcdef";
    std::string data = "hex:";
    for (const uint8_t byte : value)
    {
        data += digits[byte >> 4];
        data += digits[byte & 15];
    }
    return writeData(name, data);
}

} // namespace tarvello::platform
