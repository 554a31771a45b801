/*
 * Moves bytes from one loopback connection to another through a SplicePipe, filled from
 * from.server and drained into to.server. fill() raises held() up to capacity() and drain() lowers
 * it. Both answer WouldBlock when nothing can move, so the tests repeat them inside
 * EventLoop::runUntil until the status changes or the time is up.
 */
#include "platform/SplicePipe.h"
#include "platform/EventLoop.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

using tarvello::platform::EventLoop;
using tarvello::platform::SplicePipe;
using tarvello::platform::TcpSocket;
using IoStatus = tarvello::platform::TcpSocket::IoStatus;

namespace
{

// Two connected loopback pairs: bytes sent on from.client arrive at from.server, and what goes to
// to.server arrives at to.client (the relay's origin side and browser side).
struct Pair
{
    int listener = TcpSocket::create();
    int client = TcpSocket::create();
    int server = TcpSocket::Invalid;

    // The client connects before anything is accepted; the connection waits in the listener's
    // queue. connect may answer WouldBlock, so only Failed counts as an error, and accept is tried
    // again for up to two seconds.
    Pair()
    {
        uint32_t loopback = 0;
        EXPECT_TRUE(TcpSocket::parseAddress("127.0.0.1", loopback));
        // Port 0 lets the system choose a free port, which localPort reads back for the client.
        EXPECT_TRUE(TcpSocket::bindLoopback(listener, 0));
        EXPECT_TRUE(TcpSocket::listen(listener, 5));
        EXPECT_NE(TcpSocket::connect(client, loopback, TcpSocket::localPort(listener)), IoStatus::Failed);
        EventLoop::current().runUntil([&] { return (server = TcpSocket::accept(listener)) >= 0; }, 2000);
        EXPECT_GE(server, 0);
    }
    // A copy would close the same three descriptors a second time.
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    ~Pair()
    {
        TcpSocket::close(server);
        TcpSocket::close(client);
        TcpSocket::close(listener);
    }
};

// Reads what fd has until want bytes came (or two seconds passed).
std::string readUpTo(int fd, size_t want)
{
    std::string got;
    char buffer[65536];
    // A pass may bring only part of the bytes, so they are collected. After the time limit the
    // short result is returned, and the caller's comparison fails on it.
    EventLoop::current().runUntil(
        [&]
        {
            const auto r = TcpSocket::receive(fd, buffer, sizeof buffer);
            if (r.status == IoStatus::Done)
            {
                got.append(buffer, static_cast<size_t>(r.bytes));
            }
            return got.size() >= want;
        },
        2000);
    return got;
}

TEST(SplicePipeTest, BytesGoFromSocketToSocketWithinTheLimitAndTheEndIsTold)
{
    Pair from;
    Pair to;
    SplicePipe pipe;
    ASSERT_TRUE(pipe.isOpen());
    EXPECT_GE(pipe.capacity(), 64 * 1024);
    EXPECT_EQ(pipe.fill(from.server, 1000).status, IoStatus::WouldBlock) << "nothing sent yet";
    EXPECT_EQ(pipe.drain(to.server).status, IoStatus::WouldBlock) << "nothing held";

    const std::string sent = "0123456789abcdef";
    ASSERT_EQ(TcpSocket::send(from.client, sent.data(), static_cast<int64_t>(sent.size())).bytes, 16);
    TcpSocket::IoResult in{IoStatus::WouldBlock, 0};
    // Stops at the first status other than WouldBlock, so the limit of 10 is used once and 6 of
    // the 16 bytes stay in the socket.
    EventLoop::current().runUntil([&] { return (in = pipe.fill(from.server, 10)).status != IoStatus::WouldBlock; },
                                  2000);
    ASSERT_EQ(in.status, IoStatus::Done);
    EXPECT_EQ(in.bytes, 10) << "never more than the limit";
    EXPECT_EQ(pipe.held(), 10);
    const auto out = pipe.drain(to.server);
    EXPECT_EQ(out.status, IoStatus::Done);
    EXPECT_EQ(out.bytes, 10);
    EXPECT_EQ(pipe.held(), 0);
    EXPECT_EQ(readUpTo(to.client, 10), sent.substr(0, 10));

    ::shutdown(from.client, SHUT_WR);
    // The 6 bytes still queued come before the end: this call gives Done, and only a later one
    // gives EndOfStream.
    const auto rest = pipe.fill(from.server, 1000);
    EXPECT_EQ(rest.status, IoStatus::Done);
    EXPECT_EQ(rest.bytes, 6);
    TcpSocket::IoResult end{IoStatus::WouldBlock, 0};
    EventLoop::current().runUntil([&] { return (end = pipe.fill(from.server, 1000)).status != IoStatus::WouldBlock; },
                                  2000);
    EXPECT_EQ(end.status, IoStatus::EndOfStream);
}

TEST(SplicePipeTest, AFullPipeTakesNothingMoreAndABrowserGoneFailsWithoutEndingTheProcess)
{
    Pair from;
    Pair to;
    SplicePipe pipe;
    ASSERT_TRUE(pipe.isOpen());
    // 4096 bytes more than the pipe holds, so some stay in the socket and the WouldBlock below can
    // only mean a full pipe, not an empty socket.
    const std::string block(static_cast<size_t>(pipe.capacity()) + 4096, 'x');
    int64_t sent = 0;
    // send may take only part of the block, so each turn goes on from the offset reached.
    while (sent < static_cast<int64_t>(block.size()))
    {
        const auto r = TcpSocket::send(from.client, block.data() + sent, static_cast<int64_t>(block.size()) - sent);
        ASSERT_EQ(r.status, IoStatus::Done);
        sent += r.bytes;
    }
    EventLoop::current().runUntil(
        [&]
        {
            (void)pipe.fill(from.server, static_cast<int64_t>(block.size()));
            return pipe.held() == pipe.capacity();
        },
        2000);
    EXPECT_EQ(pipe.held(), pipe.capacity());
    EXPECT_EQ(pipe.fill(from.server, 4096).status, IoStatus::WouldBlock) << "no room";

    // The browser resets its connection: the send fails (EPIPE or ECONNRESET), no SIGPIPE.
    const linger abort{1, 0};
    ::setsockopt(to.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    // With linger on and a time of zero, close sends a reset in place of an orderly end.
    TcpSocket::close(to.client);
    // Keeps the destructor from closing a number that may belong to another descriptor by then.
    to.client = TcpSocket::Invalid;
    TcpSocket::IoResult out{IoStatus::Done, 0};
    // Sends can still succeed until the reset has arrived, so drain is repeated until it fails.
    EventLoop::current().runUntil([&] { return (out = pipe.drain(to.server)).status == IoStatus::Failed; }, 2000);
    EXPECT_EQ(out.status, IoStatus::Failed);
}

} // namespace
