#include "engine/DocumentsFolder.h"

#include "InstallPaths.h"
#include "platform/AppPaths.h"

#include <system_error>
#include <vector>

namespace tarvello
{

std::filesystem::path shippedDocumentsDirectory()
{
    return shippedDocumentsDirectoryFor(platform::executablePath());
}

std::filesystem::path shippedDocumentsDirectoryFor(const std::filesystem::path& executable)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    if (!executable.empty())
    {
        const fs::path folder = executable.parent_path();
        candidates.push_back(folder / "DOC");
        candidates.push_back(folder.parent_path() / "share" / "tarvello" / "DOC");
    }
    candidates.push_back(fs::path(TARVELLO_INSTALL_DATA_DIR) / "DOC");
    for (const fs::path& candidate : candidates)
    {
        std::error_code error;
        if (fs::is_directory(candidate, error))
        {
            return candidate;
        }
    }
    return {};
}

int ensureDocuments(const std::filesystem::path& applicationDirectory, const std::filesystem::path& shipped)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path target = applicationDirectory / "DOC";
    if (fs::exists(fs::symlink_status(target, error)) || shipped.empty() || !fs::is_directory(shipped, error))
    {
        return 0;
    }
    if (fs::equivalent(shipped, target, error))
    {
        return 0;
    }
    // Copied under a temporary name and renamed at the end, so that a "DOC" is either whole or
    // absent.
    const fs::path partial = applicationDirectory / "DOC.partial";
    fs::remove_all(partial, error);
    error.clear();
    fs::copy(shipped, partial, fs::copy_options::recursive | fs::copy_options::skip_symlinks, error);
    if (!error)
    {
        fs::rename(partial, target, error);
    }
    if (error)
    {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return -1;
    }
    return 1;
}

} // namespace tarvello
