#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello::platform
{

// The three registry roots the browsers of the Windows era keep their settings under.
enum class RegistryRoot
{
    CurrentUser,
    LocalMachine,
    ClassesRoot,
};

// A small file-backed stand-in for the system registry.
//
// The file is TARVELLO_REGISTRY when set and non-empty, else "REGISTRY.INI" in the application
// directory. A missing file is an empty registry. Every open and read looks at the file as it is
// now; every write reads it, changes the one value and replaces the file atomically (a temporary
// file beside it, renamed over it), so that a user or a test can read and seed it by hand.
//
// File format (the settings-file syntax):
//   [HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\App Paths\OPERA.EXE]
//    = sz:/opt/opera/OPERA.EXE
//   ProxyEnable = hex:01000000
//   HTTP_ProxyPort = dword:8080
// One section per key, named by its root ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
// "HKEY_CLASSES_ROOT") and its path joined with "\"; sections and value names are matched ASCII
// case-blind and the first of duplicates wins. One line per value: the value's name (empty for the
// default value), "=", then the type and the data: "sz:" and the text, "dword:" and an unsigned
// decimal number (0..4294967295), "hex:" and the bytes as pairs of hexadecimal digits. Blank lines
// and lines starting with ";" are comments. Leading and trailing blanks of names and texts are not
// kept; a value whose data does not parse is treated as missing. Value names cannot contain ":"
// or "=", and texts cannot contain line breaks (writing one is refused).
//
// A key exists when its section exists or when a section lies below it. Opening for writing creates
// the key. Result codes: 1 success, 0 failure (missing key or value, wrong type, data larger than
// the caller's buffer, file not writable).
class RegistryKey
{
public:
    RegistryKey() = default;

    // The registry file in use now.
    [[nodiscard]] static std::string filePath();

    [[nodiscard]] int open(RegistryRoot root, std::string_view path, bool forWriting);
    void close();

    // Reads a text value; fails unless its length plus a terminator fits in bufferSize bytes.
    [[nodiscard]] int readString(std::string_view name, std::string& out, size_t bufferSize) const;
    // Reads a 32-bit number: a dword value, or a binary value of exactly 4 bytes (little-endian).
    [[nodiscard]] int readDword(std::string_view name, uint32_t& out) const;
    // Reads the bytes of a binary value (a dword gives its 4 little-endian bytes); fails when they
    // do not fit in bufferSize.
    [[nodiscard]] int readBinary(std::string_view name, std::vector<uint8_t>& out, size_t bufferSize) const;

    [[nodiscard]] int writeString(std::string_view name, std::string_view value);
    [[nodiscard]] int writeDword(std::string_view name, uint32_t value);
    [[nodiscard]] int writeBinary(std::string_view name, const std::vector<uint8_t>& value);

private:
    [[nodiscard]] bool readData(std::string_view name, std::string& data) const;
    [[nodiscard]] int writeData(std::string_view name, const std::string& data);

    std::string section_;
    bool open_ = false;
};

} // namespace tarvello::platform
