#pragma once

// Peers for the look-ahead tests: an origin that trickles its reply and holds the connection,
// and a partial store in memory.

#include "lookahead/ReplyStore.h"
#include "net/SocketEventSink.h"
#include "support/LoopbackPeers.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvello::test
{

// An origin on 127.0.0.2 that answers one connection with pieces, pausing between them, and
// keeps the connection open until release() (or its time-out).
class TrickleOrigin
{
public:
    explicit TrickleOrigin(std::vector<std::string> pieces, int pauseMs)
    {
        listenFd_ = listenOn("127.0.0.2", port_, 4);
        EXPECT_GE(listenFd_, 0);
        thread_ = std::thread(
            [this, pieces = std::move(pieces), pauseMs]
            {
                pollfd p{listenFd_, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0)
                {
                    return;
                }
                const int fd = ::accept(listenFd_, nullptr, nullptr);
                char buffer[4096];
                (void)::recv(fd, buffer, sizeof buffer, 0);
                for (const std::string& piece : pieces)
                {
                    (void)::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                }
                for (int i = 0; i < 100 && !released_; ++i)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                ::close(fd);
            });
    }
    ~TrickleOrigin()
    {
        release();
        thread_.join();
        ::close(listenFd_);
    }
    void release() { released_ = true; }
    [[nodiscard]] int port() const { return port_; }

private:
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> released_{false};
    std::thread thread_;
};

// A partial store in memory; lookup hands out a file with the stored bytes, as the disk cache does.
class MemoryStore : public ReplyStore
{
public:
    explicit MemoryStore(const TempDir& dir) : dir_(dir) {}
    bool lookup(const Url& url, std::string& path) override
    {
        const auto found = replies.find(url.text());
        if (found == replies.end())
        {
            return false;
        }
        path = dir_.file("held" + std::to_string(++files_));
        TempDir::write(path, found->second);
        return true;
    }
    int store(const Url& url, const ByteBuffer& reply, bool anticipated, bool secondary) override
    {
        replies[url.text()] = std::string(reply.data(), static_cast<size_t>(reply.length()));
        flags[url.text()] = {anticipated, secondary};
        return 1;
    }
    std::map<std::string, std::string> replies;
    std::map<std::string, std::pair<bool, bool>> flags;

private:
    const TempDir& dir_;
    int files_ = 0;
};

// A socket owner that ignores everything.
struct NullSink : SocketEventSink
{
    void onTick(AsyncSocket&) override {}
    void onAcceptedEvent(AsyncSocket&, SocketEvent, SocketHandle) override {}
    void onSocketEvent(AsyncSocket&, SocketEvent) override {}
    void onAcceptedData(AsyncSocket&, const char*, int, SocketHandle) override {}
    void onSocketData(AsyncSocket&, const char*, int) override {}
};

} // namespace tarvello::test
