#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

// A sectioned key/value text file held entirely in memory (TTAR.INI, AHEADSET.INI, EMAIL.MEM,
// ALIAS.MEM, INDEX.INI).
//
// File syntax: one item per line; lines end with CR LF when written, LF alone (an optional CR
// before it dropped) when read. "[name]" opens a section; "name = value" (or "name: value") is a
// key line, split at the first ":" or "="; ";" starts a comment; an empty value continues on the
// next line when that line is neither a section nor a key line. Written back as "[name]" and
// "name = value" lines only: comments and blank lines are not kept.
//
// Result codes: 1 success; 0 not found, nothing done, or file not readable; -1 section already
// exists; -2 name missing or longer than 1024 bytes; -3 value longer than 30720 bytes; -5 out of
// memory or a malformed file on load; -6 the file cannot be created.
//
// Names keep their letter case; every lookup of section and key names is ASCII case-blind and
// finds the first of duplicates (through an index, so lookups cost constant time and loads and
// saves are linear in the file).
//
// Damaged files: a physical line longer than 31999 bytes (line end included: it must fit, with
// a terminator, in the 32000-byte line buffer) is dropped whole, as though it were not in the
// file; so are a section header whose name exceeds 1024 bytes and a key line whose name exceeds
// 1024 or whose value exceeds 30720 bytes. Nothing is ever cut or split, so no part of a damaged
// line can turn into a key or section of its own. A NUL byte ends the text of its line. Any
// other content loads (at worst as skipped lines) or fails with -5.
//
// Stored names and values never hold a line break: setString and friends replace CR and LF by
// spaces, so that a value from outside cannot add lines (sections, keys) to the file. They are
// also cut at a NUL byte, as a C text would be. An empty name is a valid name (the format can
// hold it); -2 is for a missing (null) or over-long one.
class SettingsStore
{
public:
    static constexpr int MaxNameLength = 1024;
    static constexpr int MaxValueLength = 30720;
    static constexpr int LineBufferSize = 32000;

    SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    virtual ~SettingsStore();

    // File operations.
    [[nodiscard]] int load(const std::string& path);   // 1, 0 or -5
    [[nodiscard]] int create(const std::string& path); // as load, or -6
    // Replaces the file atomically and clears the modified flag; true when written. When the file
    // cannot be written (or there is no path) nothing is written, the content stays in memory and
    // the modified flag stays set.
    bool save();
    bool saveAndClose(); // save, then discard the content and forget the path (even when save fails)
    [[nodiscard]] bool isModified() const;
    [[nodiscard]] const std::string* path() const; // nullptr when there is none
    // How every owner opens its file: load, and when that does not give 1, create. A file that
    // exists but is malformed (-5) is first kept beside itself as path + ".bak".
    [[nodiscard]] int openOrCreate(const std::string& path);

    // Sections.
    [[nodiscard]] int sectionExists(std::string_view name); // 1 (becomes current), 0 or -2
    [[nodiscard]] int addSection(std::string_view name);    // 1, -1, -2 or -5
    void deleteSection(std::string_view name);
    [[nodiscard]] bool firstSection();
    [[nodiscard]] const char* nextSectionName(); // nullptr at the end

    // Keys.
    [[nodiscard]] const char* getString(std::string_view section, std::string_view key) const; // nullptr when absent
    int setString(std::string_view section, std::string_view key, std::string_view value);     // 1, -2, -3 or -5
    [[nodiscard]] int getInt(std::string_view section, std::string_view key, int& out) const;  // 1 or 0
    int setInt(std::string_view section, std::string_view key, int value);
    [[nodiscard]] int getBool(std::string_view section, std::string_view key, int& out) const; // 1 or 0
    int setBool(std::string_view section, std::string_view key, bool value);
    [[nodiscard]] int keyCount(std::string_view section) const;
    [[nodiscard]] const char* keyNameAt(std::string_view section, int index) const;
    [[nodiscard]] const char* valueAt(std::string_view section, int index) const;
    int insertKeyAt(std::string_view section, int index, std::string_view key, std::string_view value);
    void deleteKeyAt(std::string_view section, int index);
    void deleteKey(std::string_view key); // in the current section

    // The decimal reading used by getInt: optional leading blanks and sign, digits up to the
    // first non-digit; no digits read as 0.
    [[nodiscard]] static int parseInt(std::string_view text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarvello
