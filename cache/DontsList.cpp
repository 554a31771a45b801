/*
 * Opens the don'ts list, emptying it when the last run's end, its size or a failed structure check
 * tells against keeping it.
 */
#include "cache/DontsList.h"

#include <filesystem>

namespace tarvello
{

bool dontsListNeedsRebuild(const std::string& path, bool closedCleanly)
{
    if (!closedCleanly)
    {
        return true;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A missing file gives an error here, hence false: opening creates it anyway.
    return !ec && size > uint64_t(DontsRebuildSize);
}

RecordFile openDontsList(const std::string& path, bool closedCleanly)
{
    const bool rebuild = dontsListNeedsRebuild(path, closedCleanly);
    RecordFile list(path, rebuild);
    if (!rebuild && list.isOpen() && !list.checkStructure().problem.empty())
    {
        list.open(path, true);
    }
    return list;
}

} // namespace tarvello
