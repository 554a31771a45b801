#pragma once

#include <string>
#include <string_view>

namespace tarvello::platform
{

// Private-profile (INI) files with the Windows semantics, for files that belong to other programs
// (the browsers' "MOSAIC.INI", "OPERA.INI") and for the window placement.
//
// File layout as read: "[name]" lines open sections; "key=value" lines inside a section are
// entries; lines starting with ";" are comments; anything else is kept but ignored. Section and
// key names are matched ASCII case-blind, after removing surrounding blanks; the first section
// and the first key of a name win. A value is the text after the first "=", surrounding blanks
// removed, and one pair of enclosing double or single quotes removed. LF and CR LF line ends are
// both read.
//
// Writing changes exactly one line (or adds one, or a section header and one line) and keeps
// every other byte of the file: comments, blank lines, unknown lines, order, line ends. A new
// section goes at the end of the file; a new key goes after the last line of its section that
// is neither blank nor a comment. New lines use the line end the file already uses (CR LF for a new file). The file is
// replaced atomically. Names and values that would change the file's structure (a line break
// anywhere, "=" or a leading "[" or ";" in a key, "]" in a section name, an empty name) are
// refused and nothing is written.
class PrivateProfile
{
public:
    // Copies the value (or defaultValue, trailing blanks removed, when the key is absent) into
    // out, cut to size - 1 bytes and NUL-terminated; returns the number of bytes copied. A cut
    // value gives size - 1, which is how callers see that a larger buffer is needed. size <= 0
    // copies nothing and gives 0.
    static int readString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view defaultValue, char* out, int size);

    // The value read as a decimal integer (optional sign, digits up to the first non-digit; no
    // digits give 0); defaultValue when the key is absent or its value is empty.
    [[nodiscard]] static int readInt(const std::string& path, std::string_view section, std::string_view key,
                                     int defaultValue);

    // Sets key to value, creating the file, the section or the key as needed. False when the
    // names or the value are refused (see above) or the file cannot be written.
    [[nodiscard]] static bool writeString(const std::string& path, std::string_view section, std::string_view key,
                                          std::string_view value);

    // Removes the first line of key in the section; true when the file is as asked afterwards
    // (also when there was no such key).
    [[nodiscard]] static bool deleteKey(const std::string& path, std::string_view section, std::string_view key);
};

} // namespace tarvello::platform
