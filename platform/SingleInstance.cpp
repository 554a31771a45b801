#include "platform/SingleInstance.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace tarvello::platform
{

namespace
{

// false when path does not fit a socket address.
bool makeAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
    {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

void SingleInstance::knock() const
{
    sockaddr_un address{};
    if (socketPath_.empty() || !makeAddress(socketPath_, address))
    {
        return;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return;
    }
    // The first instance only counts connections; a failed knock (it is still starting, or it
    // is ending) changes nothing for us.
    (void)connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(fd);
}

SingleInstance::SingleInstance(std::string lockPath, std::string socketPath)
    : lockPath_(std::move(lockPath)), socketPath_(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    if (listenFd_ >= 0)
    {
        close(listenFd_);
        unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0)
    {
        close(lockFd_); // releases the lock
    }
}

int SingleInstance::acquire()
{
    if (lockFd_ >= 0)
    {
        return 1;
    }
    const int fd = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
    {
        error_ = errno;
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        error_ = errno;
        close(fd);
        return error_ == EWOULDBLOCK ? 0 : -1;
    }
    lockFd_ = fd;
    if (socketPath_.empty())
    {
        return 1;
    }

    // Holding the lock, any socket file left here belongs to an instance that has ended.
    sockaddr_un address{};
    if (!makeAddress(socketPath_, address))
    {
        return 1;
    }
    unlink(socketPath_.c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
    {
        return 1;
    }
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0)
    {
        close(listener);
        return 1;
    }
    listenFd_ = listener;
    return 1;
}

void SingleInstance::publish(int port, bool windowed)
{
    if (lockFd_ < 0)
    {
        return;
    }
    // "<pid> <port>", and " headless" for an instance without a window (older readers take the
    // first two fields only).
    char text[48];
    const int length =
        std::snprintf(text, sizeof text, "%ld %d%s\n", static_cast<long>(getpid()), port, windowed ? "" : " headless");
    // Written in place at the start and cut to its length: a reader sees the old line or the new.
    if (length <= 0 || pwrite(lockFd_, text, static_cast<size_t>(length), 0) != length)
    {
        return;
    }
    // Should the cut fail, a longer old line's tail stays behind the new line's break, and the
    // reader takes only the first line.
    (void)!ftruncate(lockFd_, length);
}

namespace
{

// The first line of the lock file at path ("" when it cannot be read).
std::string recordedLine(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
    {
        return {};
    }
    char text[48] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
    {
        return {};
    }
    const std::string line(text, static_cast<size_t>(got));
    return line.substr(0, line.find('\n'));
}

} // namespace

int SingleInstance::runningPort() const
{
    long pid = 0;
    int port = 0;
    if (std::sscanf(recordedLine(lockPath_).c_str(), "%ld %d", &pid, &port) != 2 || port < 0 || port > 65535)
    {
        return 0;
    }
    return port;
}

bool SingleInstance::runningHeadless() const
{
    long pid = 0;
    int port = 0;
    char mode[16] = {};
    return std::sscanf(recordedLine(lockPath_).c_str(), "%ld %d %15s", &pid, &port, mode) == 3 &&
           std::string_view(mode) == "headless";
}

int SingleInstance::takeRaiseRequests()
{
    int count = 0;
    if (listenFd_ < 0)
    {
        return 0;
    }
    for (;;)
    {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            break;
        }
        close(fd);
        ++count;
    }
    return count;
}

} // namespace tarvello::platform
