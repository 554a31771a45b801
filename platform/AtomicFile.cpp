#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvello::platform
{
namespace
{

// The file a save must replace: the target of a symbolic link, so the link itself survives.
std::string resolveTarget(const std::string& path)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
    {
        return path;
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr)
    {
        return resolved;
    }
    return path; // a dangling link is replaced by the new file
}

bool writeAll(int fd, std::string_view bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0)
    {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void syncDirectory(const std::string& target)
{
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        (void)::fsync(fd); // best effort: the rename is already visible
        ::close(fd);
    }
}

} // namespace

bool writeFileAtomically(const std::string& path, std::string_view bytes, bool flushToDisk, int mode)
{
    if (path.empty())
    {
        return false;
    }
    const std::string target = resolveTarget(path);

    struct stat old
    {
    };
    const bool hadFile = ::stat(target.c_str(), &old) == 0;
    if (hadFile && S_ISDIR(old.st_mode))
    {
        return false;
    }

    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temp = target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        // Owner-only until it is known to replace a file with other bits: the data files hold
        // the user's browsing, and other local accounts must not read them.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
        {
            return false;
        }
    }
    if (fd < 0)
    {
        return false;
    }

    // The bits are set before any byte is written: the umask could only have narrowed them.
    bool ok = true;
    if (mode >= 0)
    {
        ok = ::fchmod(fd, static_cast<mode_t>(mode & 0777)) == 0;
    }
    else if (hadFile)
    {
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    }
    ok = ok && writeAll(fd, bytes);
    ok = ok && (!flushToDisk || ::fsync(fd) == 0);
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
    {
        ::unlink(temp.c_str());
        return false;
    }
    if (flushToDisk)
    {
        syncDirectory(target);
    }
    return true;
}

} // namespace tarvello::platform
