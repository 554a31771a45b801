/*
 * Turns the IPv4 socket calls into results that a readiness-driven caller can act on: a step is
 * done, has to be tried again, met the end of the stream, or failed. The class keeps no state; the
 * caller owns each descriptor, from create or accept through send and receive to close or abort. A
 * connect that gives WouldBlock is completed by waiting until the descriptor is writable and then
 * asking pendingError. The cause of a failed system call stays in errno, so lastError has to be
 * read before another call overwrites it.
 */
#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace tarvello::platform
{

namespace
{

// EINTR counts as not ready: no bytes were moved, so the caller repeats the call just as it would
// after EAGAIN.
bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

sockaddr_in makeAddress(uint32_t address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    return sa;
}

// One call moves at most this much, so that the byte count always fits the kernel's ssize_t
// limits and a caller's huge length cannot be misread.
constexpr int64_t MaxChunk = std::numeric_limits<int>::max();

} // namespace

namespace
{

// The proxy writes what it has as soon as it has it, a whole head or a reply's next piece: on a
// connection that carries more than one reply, Nagle's rule would hold a reply's last segment
// until the peer acknowledges the one before, which a peer that waits for the rest of the reply
// delays by 40 ms.
int withoutDelay(int fd)
{
    if (fd >= 0)
    {
        const int on = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

} // namespace

int TcpSocket::create()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd < 0 ? Invalid : withoutDelay(fd);
}

void TcpSocket::close(int fd)
{
    if (fd >= 0)
    {
        ::close(fd);
    }
}

void TcpSocket::abort(int fd)
{
    if (fd < 0)
    {
        return;
    }
    const linger reset{1, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

int TcpSocket::lastError()
{
    return errno;
}

bool TcpSocket::bindLoopback(int fd, uint16_t port)
{
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // INADDR_LOOPBACK is a host-order constant, so it needs htonl before makeAddress takes it.
    const sockaddr_in sa = makeAddress(htonl(INADDR_LOOPBACK), port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

bool TcpSocket::listen(int fd, int backlog)
{
    return ::listen(fd, backlog) == 0;
}

int TcpSocket::probeLoopbackListen(uint16_t port)
{
    const int fd = create();
    if (fd == Invalid)
    {
        return errno;
    }
    // errno is kept before close can overwrite it. A failed bind skips listen, so the number
    // belongs to the call that failed.
    const int error = bindLoopback(fd, port) && listen(fd, 1) ? 0 : errno;
    close(fd);
    return error;
}

int TcpSocket::accept(int fd)
{
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so it is
    // asked for here.
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return client < 0 ? Invalid : withoutDelay(client);
}

TcpSocket::IoStatus TcpSocket::connect(int fd, uint32_t address, uint16_t port)
{
    const sockaddr_in sa = makeAddress(address, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
    {
        return IoStatus::Done;
    }
    // After EINTR the kernel goes on connecting in the background, as it does after EINPROGRESS,
    // so both mean waiting for the outcome.
    return errno == EINPROGRESS || errno == EINTR ? IoStatus::WouldBlock : IoStatus::Failed;
}

int TcpSocket::pendingError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so the caller must keep the answer. If getsockopt itself
    // fails, its own errno is returned instead.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    {
        return errno;
    }
    return error;
}

// length must be positive: asking recv for 0 bytes makes it return 0, which is reported as
// EndOfStream.
TcpSocket::IoResult TcpSocket::receive(int fd, char* buffer, int64_t length)
{
    const ssize_t n = ::recv(fd, buffer, static_cast<size_t>(std::clamp<int64_t>(length, 0, MaxChunk)), 0);
    if (n > 0)
    {
        return {IoStatus::Done, n};
    }
    if (n == 0)
    {
        return {IoStatus::EndOfStream, 0};
    }
    return {wouldBlock(errno) ? IoStatus::WouldBlock : IoStatus::Failed, 0};
}

TcpSocket::IoResult TcpSocket::send(int fd, const char* bytes, int64_t length)
{
    if (length <= 0)
    {
        return {IoStatus::Done, 0};
    }
    const ssize_t n = ::send(fd, bytes, static_cast<size_t>(std::min(length, MaxChunk)), MSG_NOSIGNAL);
    if (n >= 0)
    {
        return {IoStatus::Done, n};
    }
    return {wouldBlock(errno) ? IoStatus::WouldBlock : IoStatus::Failed, 0};
}

TcpSocket::IoResult TcpSocket::send(int fd, const char* first, int64_t firstLength, const char* second,
                                    int64_t secondLength)
{
    if (firstLength <= 0 || secondLength <= 0)
    {
        // With both parts empty, the single-part send returns Done with 0 bytes.
        return firstLength > 0 ? send(fd, first, firstLength) : send(fd, second, secondLength);
    }
    // Both parts together stay within MaxChunk, and first takes its share before second: with 200
    // and 3,000,000,000 bytes, second is cut to 2,147,483,447. If first alone fills MaxChunk,
    // second is left out of the message.
    firstLength = std::min(firstLength, MaxChunk);
    iovec parts[2] = {{const_cast<char*>(first), static_cast<size_t>(firstLength)},
                      {const_cast<char*>(second), static_cast<size_t>(std::min(secondLength, MaxChunk - firstLength))}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = parts[1].iov_len > 0 ? 2 : 1;
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n >= 0)
    {
        // The count runs over both parts: 500 with a first part of 200 means that 300 bytes of
        // second went out.
        return {IoStatus::Done, n};
    }
    return {wouldBlock(errno) ? IoStatus::WouldBlock : IoStatus::Failed, 0};
}

std::string TcpSocket::dotted(uint32_t address)
{
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &in, text, sizeof text) == nullptr ? std::string() : std::string(text);
}

bool TcpSocket::peerAddress(int fd, std::string& text)
{
    text.clear();
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0 || sa.sin_family != AF_INET)
    {
        return false;
    }
    char dotted[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &sa.sin_addr, dotted, sizeof dotted) == nullptr)
    {
        return false;
    }
    text = dotted;
    return true;
}

uint16_t TcpSocket::localPort(int fd)
{
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0 || sa.sin_family != AF_INET)
    {
        return 0;
    }
    return ntohs(sa.sin_port);
}

bool TcpSocket::parseAddress(const std::string& text, uint32_t& address)
{
    in_addr parsed{};
    // c_str() ends at the first NUL, so text with more characters after one would otherwise pass
    // as the address before it. On failure address keeps its old value.
    if (text.find('\0') != std::string::npos || ::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
    {
        return false;
    }
    address = parsed.s_addr;
    return true;
}

uint16_t TcpSocket::servicePort(const std::string& service)
{
    if (service.empty() || service.find('\0') != std::string::npos)
    {
        return 0;
    }
    const servent* entry = ::getservbyname(service.c_str(), "tcp");
    return entry == nullptr ? 0 : ntohs(static_cast<uint16_t>(entry->s_port));
}

} // namespace tarvello::platform
