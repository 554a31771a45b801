/*
 * Plays both ends of a proxied exchange over loopback with blocking sockets, each peer on a thread
 * of its own. The origin's thread accepts one connection at a time, reads a request, records it
 * under a mutex and sends back what the reply function makes of it. The client's thread connects,
 * sends its pieces, collects the answer and then raises an atomic flag. Waits for incoming data
 * are short polls in a loop, so a stop flag or deadline is noticed soon; both destructors join
 * their thread.
 */
#include "LoopbackPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tarvello::test
{

namespace
{

// True also when the peer has hung up or the socket has an error, since poll reports those
// unasked; the recv that follows then returns 0 or less and ends the caller's loop. A time-out and
// a failed poll both give false.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

// Reads one request: the header, then as many body bytes as its Content-Length announces.
std::string readRequest(int fd)
{
    std::string request;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        const size_t end = request.find("\r\n\r\n");
        if (end != std::string::npos)
        {
            size_t wanted = 0;
            const size_t field = request.find("Content-Length:");
            if (field != std::string::npos && field < end)
            {
                wanted = std::stoul(request.substr(field + 15));
            }
            // The 4 is the blank line's "\r\n\r\n". With end at 40 and a Content-Length of 5, the
            // request is complete at 49 bytes; without that field, at 44.
            if (request.size() >= end + 4 + wanted)
            {
                break;
            }
        }
        if (!waitReadable(fd, 100))
        {
            continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
        {
            break;
        }
        request.append(buffer, static_cast<size_t>(got));
    }
    return request;
}

void sendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; otherwise SIGPIPE would end the whole test
        // process.
        const ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (put <= 0)
        {
            return;
        }
        done += static_cast<size_t>(put);
    }
}

} // namespace

int listenOn(const char* address, int& port, int backlog)
{
    // Below the ephemeral range (32768 and up by default); tests running side by side may hold
    // some of these ports, so a taken one is skipped.
    constexpr int First = 10000;
    constexpr int Count = 22000;
    static std::atomic<int> next{First + static_cast<int>(::getpid() * 7919 % Count)};
    for (int tried = 0; tried < 200; ++tried)
    {
        // Wraps within 10000 to 31999: a counter of 31999 gives port 31999, 32000 gives 10000
        // again. The counter is shared by all calls in the process and atomic, so calls on several
        // threads start from different ports.
        const int candidate = First + (next++ - First) % Count;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<uint16_t>(candidate));
        ::inet_pton(AF_INET, address, &in.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && ::listen(fd, backlog) == 0)
        {
            port = candidate;
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

int closedPort(const char* address)
{
    int port = 0;
    const int fd = listenOn(address, port);
    if (fd < 0)
    {
        throw std::runtime_error("cannot listen on test address");
    }
    ::close(fd);
    return port;
}

ScriptedOrigin::ScriptedOrigin(Reply reply, const char* address, int requestsPerConnection)
    : reply_(std::move(reply)), perConnection_(requestsPerConnection)
{
    listenFd_ = listenOn(address, port_);
    if (listenFd_ < 0)
    {
        throw std::runtime_error("cannot listen on test address");
    }
    thread_ = std::thread([this] { serve(); });
}

ScriptedOrigin::~ScriptedOrigin()
{
    // The flag must be set before the join, or serve() would never return. The descriptor is
    // closed only after the join, as the thread polls it until then.
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
}

std::vector<std::string> ScriptedOrigin::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void ScriptedOrigin::serve()
{
    while (!stop_)
    {
        if (!waitReadable(listenFd_, 50))
        {
            continue;
        }
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
        {
            continue;
        }
        for (int i = 0; i < perConnection_; ++i)
        {
            const std::string request = readRequest(fd);
            if (request.empty())
            {
                break;
            }
            {
                // Recorded before the reply goes out, so a client holding its answer finds its
                // request in requests(). The lock is released before reply_ runs, which may
                // therefore call requests() itself.
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            sendAll(fd, reply_(request));
        }
        ::close(fd);
    }
}

BrowserClient::BrowserClient(int port, std::string request, int timeoutMs)
    : BrowserClient(port, std::vector<std::string>{std::move(request)}, 0, timeoutMs)
{
}

BrowserClient::BrowserClient(int port, std::vector<std::string> pieces, int pauseMs, int timeoutMs, size_t closeAfter,
                             int readPauseMs)
{
    thread_ = std::thread(
        [this, port, pieces = std::move(pieces), pauseMs, timeoutMs, closeAfter, readPauseMs]
        {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in in{};
            in.sin_family = AF_INET;
            in.sin_port = htons(static_cast<uint16_t>(port));
            ::inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0)
            {
                for (size_t i = 0; i < pieces.size(); ++i)
                {
                    if (i > 0)
                    {
                        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                    }
                    sendAll(fd, pieces[i]);
                }
                char buffer[65536];
                // Counted from the last piece sent, so the pauses between pieces don't use it up.
                // It limits the whole answer, not the gap between two receives.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
                while (std::chrono::steady_clock::now() < deadline)
                {
                    if (!waitReadable(fd, 50))
                    {
                        continue;
                    }
                    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                    if (got <= 0)
                    {
                        break;
                    }
                    answer_.append(buffer, static_cast<size_t>(got));
                    if (closeAfter > 0 && answer_.size() >= closeAfter)
                    {
                        break;
                    }
                    if (readPauseMs > 0)
                    {
                        std::this_thread::sleep_for(std::chrono::milliseconds(readPauseMs));
                    }
                }
            }
            ::close(fd);
            // Set last, also after a failed connect, which leaves the answer empty. Nothing
            // touches answer_ afterwards, so whoever sees done() true can read it without a lock.
            done_ = true;
        });
}

BrowserClient::~BrowserClient()
{
    thread_.join();
}

} // namespace tarvello::test
