/*
 * Turns the results of saving into log lines only when the state of a path changes: the path
 * enters unsaved_ on its first failure, stays there silently through further ones and leaves it on
 * the next success. save feeds note, and describe lists what is left.
 */
#include "stores/SaveFaults.h"

#include "foundation/SettingsStore.h"

#include <algorithm>

namespace tarvello
{

bool SaveFaults::save(SettingsStore& store, const std::function<void(const std::string& line)>& log)
{
    const bool written = store.save();
    const std::string* path = store.path();
    // A store without a path has no name to note, so its result is only returned.
    if (path != nullptr)
    {
        if (const std::string line = note(*path, written); !line.empty() && log)
        {
            log(line);
        }
    }
    return written;
}

std::string SaveFaults::note(const std::string& path, bool written)
{
    const auto found = std::find(unsaved_.begin(), unsaved_.end(), path);
    if (written)
    {
        if (found == unsaved_.end())
        {
            return {};
        }
        unsaved_.erase(found);
        return "Written again: " + path;
    }
    if (found != unsaved_.end())
    {
        return {};
    }
    unsaved_.push_back(path);
    return "***Cannot write " + path + " (disk full?): kept in memory, tried again later";
}

std::string SaveFaults::describe() const
{
    std::string out;
    for (const std::string& path : unsaved_)
    {
        out.append(out.empty() ? "" : ", ").append(path);
    }
    return out;
}

} // namespace tarvello
