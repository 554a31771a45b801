#include "platform/ProcessWatch.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvello::platform
{

namespace
{

bool alive(int pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

ProcessWatch::ProcessWatch(int pid) : pid_(pid)
{
#if defined(SYS_pidfd_open)
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    cancelFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ProcessWatch::~ProcessWatch()
{
    if (pidFd_ >= 0)
    {
        close(pidFd_);
    }
    if (cancelFd_ >= 0)
    {
        close(cancelFd_);
    }
}

bool ProcessWatch::waitForExit()
{
    while (!cancelled_)
    {
        if (pidFd_ < 0 && !alive(pid_))
        {
            return true;
        }
        pollfd fds[2] = {{cancelFd_, POLLIN, 0}, {pidFd_, POLLIN, 0}};
        // Without the descriptors (old kernels) the process is looked at twice a second; poll()
        // skips a negative descriptor.
        const int rc = poll(fds, 2, pidFd_ >= 0 && cancelFd_ >= 0 ? -1 : 500);
        if (rc < 0 && errno != EINTR)
        {
            return !alive(pid_);
        }
        if (pidFd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            return true;
        }
    }
    return false;
}

void ProcessWatch::cancel()
{
    cancelled_ = true;
    if (cancelFd_ >= 0)
    {
        const uint64_t one = 1;
        (void)!write(cancelFd_, &one, sizeof one);
    }
}

} // namespace tarvello::platform
