#include "platform/SplicePipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace tarvello::platform
{

namespace
{

// A pipe without a size asked for holds 16 pages.
constexpr int64_t DefaultCapacity = 64 * 1024;

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// splice(2) has no MSG_NOSIGNAL: a browser gone in the middle of a transfer would raise SIGPIPE,
// which ends a process by default. Every other send here asks for the error instead, so the
// signal is of no use to this process; a handler someone installed is left alone.
void ignoreBrokenPipes()
{
    static const bool done = []
    {
        struct sigaction current
        {
        };
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        {
            struct sigaction ignore
            {
            };
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            (void)::sigaction(SIGPIPE, &ignore, nullptr);
        }
        return true;
    }();
    (void)done;
}

} // namespace

SplicePipe::SplicePipe()
{
    ignoreBrokenPipes();
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
    {
        return;
    }
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    const int given = ::fcntl(writeEnd_, F_SETPIPE_SZ, static_cast<int>(WantedCapacity));
    capacity_ = given > 0 ? given : DefaultCapacity;
}

SplicePipe::~SplicePipe()
{
    if (readEnd_ >= 0)
    {
        ::close(readEnd_);
        ::close(writeEnd_);
    }
}

TcpSocket::IoResult SplicePipe::fill(int fd, int64_t limit)
{
    const int64_t room = std::min(limit, capacity_ - held_);
    if (!isOpen() || room <= 0)
    {
        return {TcpSocket::IoStatus::WouldBlock, 0};
    }
    const ssize_t n =
        ::splice(fd, nullptr, writeEnd_, nullptr, static_cast<size_t>(room), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0)
    {
        held_ += n;
        return {TcpSocket::IoStatus::Done, n};
    }
    if (n == 0)
    {
        return {TcpSocket::IoStatus::EndOfStream, 0};
    }
    return {wouldBlock(errno) ? TcpSocket::IoStatus::WouldBlock : TcpSocket::IoStatus::Failed, 0};
}

TcpSocket::IoResult SplicePipe::drain(int fd)
{
    if (!isOpen() || held_ == 0)
    {
        return {TcpSocket::IoStatus::WouldBlock, 0};
    }
    const ssize_t n =
        ::splice(readEnd_, nullptr, fd, nullptr, static_cast<size_t>(held_), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0)
    {
        held_ -= n;
        return {TcpSocket::IoStatus::Done, n};
    }
    return {n < 0 && wouldBlock(errno) ? TcpSocket::IoStatus::WouldBlock : TcpSocket::IoStatus::Failed, 0};
}

} // namespace tarvello::platform
