#pragma once

#include <string>
#include <string_view>

namespace tarvello::platform
{

// Replaces the file at path with bytes so that a crash at any moment leaves either the old
// content or the new one, never a truncated file: the bytes go to a temporary file in the same
// folder (named path + ".tmp.<pid>.<n>"), which is flushed to disk and then renamed over path.
// An existing file keeps its permission bits; a new one is owner-only (0600). When path is a
// symbolic link, the file it points to is replaced and the link stays. Returns true when the new
// content is in place; on false the old file is untouched and no temporary file is left.
//
// flushToDisk false skips the two fsync calls: the replacement is still atomic for a crash of
// the process, but not for one of the system. Meant for files that are rebuilt at every start
// anyway (cache pages), where a flush per file would cost more than the file is worth.
//
// mode 0 or more: the new file has exactly these permission bits, whatever the old file had (a
// secret written over a file others could read becomes owner-only; it is never wider while
// being written).
[[nodiscard]] bool writeFileAtomically(const std::string& path, std::string_view bytes, bool flushToDisk = true,
                                       int mode = -1);

} // namespace tarvello::platform
