#include "platform/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

void knock(const std::string& socketPath)
{
    sockaddr_un address{};
    if (!makeAddress(socketPath, address))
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

} // namespace

SingleInstance::SingleInstance(std::string directory, std::string name)
{
    if (!directory.empty() && directory.back() != '/')
    {
        directory += '/';
    }
    lockPath_ = directory + name + ".lock";
    socketPath_ = directory + name + ".raise";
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
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        const bool held = errno == EWOULDBLOCK;
        close(fd);
        if (!held)
        {
            return -1;
        }
        knock(socketPath_);
        return 0;
    }
    lockFd_ = fd;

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
