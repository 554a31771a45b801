#include "platform/AppPaths.h"

#include <pwd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace tarvello::platform
{

namespace
{

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    return path;
}

// XDG variables: unset, empty or relative means the default.
std::string xdgDirectory(const char* variable, const char* homeRelativeDefault)
{
    std::string value = environment(variable);
    if (!value.empty() && value.front() == '/')
    {
        return withoutTrailingSlash(value);
    }
    const std::string home = environment("HOME");
    if (home.empty() || home.front() != '/')
    {
        return {};
    }
    return withoutTrailingSlash(home) + "/" + homeRelativeDefault;
}

bool isPrivateDirectory(const std::string& path)
{
    struct stat info
    {
    };
    if (lstat(path.c_str(), &info) != 0)
    {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The application directory holds the user's browsing (cache, e-mail book, shortcuts, the CA
// key): it is made owner-only, and one that exists with access for others (an older run, a
// umask of 022) is narrowed, as long as it is this user's own.
void makeOwnerOnly(const std::string& directory)
{
    std::error_code error;
    const std::filesystem::path path(directory);
    if (path.has_parent_path())
    {
        std::filesystem::create_directories(path.parent_path(), error);
    }
    (void)mkdir(directory.c_str(), 0700);
    struct stat info
    {
    };
    if (stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    {
        (void)chmod(directory.c_str(), info.st_mode & S_IRWXU);
    }
}

} // namespace

bool prepareApplicationDirectory(const std::string& directory, const std::string& executable)
{
    const bool portable =
        !executable.empty() && std::filesystem::path(executable).parent_path() == std::filesystem::path(directory);
    std::error_code error;
    if (portable)
    {
        // The program's own folder: others may need to run it from there.
        return std::filesystem::is_directory(directory, error);
    }
    makeOwnerOnly(directory);
    return std::filesystem::is_directory(directory, error);
}

std::string executablePath()
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::string applicationDirectory()
{
    return applicationDirectoryFor(executablePath());
}

std::string applicationDirectoryFor(const std::string& executable)
{
    const std::string home = environment("TARVELLO_HOME");
    if (!home.empty())
    {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(home, error);
        return withoutTrailingSlash(error ? home : absolute.string());
    }
    // A portable copy (the build tree is one) keeps its files beside the program; an installed
    // program's folder (/usr/bin) is never taken for one, however writable it is.
    if (!executable.empty())
    {
        const std::filesystem::path directory = std::filesystem::path(executable).parent_path();
        std::error_code error;
        if (!directory.empty() && (std::filesystem::exists(directory / "TTAR.INI", error) ||
                                   std::filesystem::is_directory(directory / "DOC", error)))
        {
            return withoutTrailingSlash(directory.string());
        }
    }
    const std::string data = xdgDirectory("XDG_DATA_HOME", ".local/share");
    if (data.empty())
    {
        return {};
    }
    return data + "/tarvello";
}

std::string windowsDirectory()
{
    const std::string windows = environment("TARVELLO_WINDIR");
    if (!windows.empty())
    {
        return withoutTrailingSlash(windows);
    }
    return applicationDirectory();
}

std::string runtimeDirectory()
{
    const std::string runtime = environment("TARVELLO_RUNTIME_DIR");
    if (!runtime.empty())
    {
        return withoutTrailingSlash(runtime);
    }
    const std::string xdg = environment("XDG_RUNTIME_DIR");
    if (!xdg.empty() && xdg.front() == '/')
    {
        return withoutTrailingSlash(xdg);
    }
    // A fixed name, so that every process of this user finds the same service sockets; it is
    // trusted only when nobody else could have made or changed it.
    const std::string fallback = "/tmp/tarvello-" + std::to_string(geteuid());
    if (mkdir(fallback.c_str(), 0700) != 0 && !isPrivateDirectory(fallback))
    {
        return {};
    }
    return isPrivateDirectory(fallback) ? fallback : std::string();
}

std::string userName()
{
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr)
    {
        return entry->pw_name;
    }
    return {};
}

std::string machineName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
    {
        return {};
    }
    return name;
}

} // namespace tarvello::platform
