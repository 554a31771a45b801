#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarvello
{

class SettingsStore;

// The data files that could not be written lately (a full disk, a folder gone read-only). What
// failed stays in memory and is tried again by its schedule; the user hears of it once in the log
// and sees it on the pages until the file is written again. Holds at most one entry per file the
// program keeps, a handful.
class SaveFaults
{
public:
    // Saves store and notes the result; a first failure, and the recovery after one, is told
    // through log (a line of the diagnostics).
    bool save(SettingsStore& store, const std::function<void(const std::string& line)>& log);
    // Notes the result of writing path (its text as the log and the pages show it): the line to
    // log when this changes what is known, else empty.
    [[nodiscard]] std::string note(const std::string& path, bool written);
    // The files not written, for the pages ("" when none).
    [[nodiscard]] std::string describe() const;
    [[nodiscard]] bool any() const { return !unsaved_.empty(); }

private:
    std::vector<std::string> unsaved_;
};

} // namespace tarvello
