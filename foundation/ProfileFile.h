#pragma once

#include <string>

namespace tarvello
{

// A thin wrapper over the private-profile (INI) functions, for files that belong to other
// programs (browser settings) and for the window placement. Section and key matching follow the
// platform layer: ASCII case-blind; writing changes only the one key line and keeps every other
// line, comment and the order of the file.
class ProfileFile
{
public:
    explicit ProfileFile(std::string path, std::string section = "DEFAULT");

    [[nodiscard]] std::string getString(const std::string& key) const; // "" when absent
    [[nodiscard]] int getInt(const std::string& key, int defaultValue) const;
    bool setString(const std::string& key, const std::string& value);
    bool setInt(const std::string& key, int value);

    [[nodiscard]] const std::string& section() const { return section_; }

private:
    std::string path_;
    std::string section_;
};

} // namespace tarvello
