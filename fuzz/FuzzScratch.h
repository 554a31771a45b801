#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

namespace tarvello::fuzz
{

// A file or folder name in the temporary directory that belongs to this fuzzing process alone
// ("tarvello-fuzz-<pid>-<name>"), so that parallel fuzzing jobs never share their files.
[[nodiscard]] inline std::filesystem::path scratchPath(std::string_view name)
{
    return std::filesystem::temp_directory_path() /
           ("tarvello-fuzz-" + std::to_string(::getpid()) + "-" + std::string(name));
}

} // namespace tarvello::fuzz
