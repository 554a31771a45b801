#pragma once

#include <string>
#include <string_view>

namespace tarvello::platform
{

// Replaces the file at path with bytes so that a crash at any moment leaves either the old
// content or the new one, never a truncated file: the bytes go to a temporary file in the same
// folder (named path + ".tmp.<pid>.<n>"), which is flushed to disk and then renamed over path.
// An existing file keeps its permission bits; a new one gets 0666 less the umask. When path is a
// symbolic link, the file it points to is replaced and the link stays. Returns true when the new
// content is in place; on false the old file is untouched and no temporary file is left.
[[nodiscard]] bool writeFileAtomically(const std::string& path, std::string_view bytes);

} // namespace tarvello::platform
