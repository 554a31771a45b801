/*
 * Tests the socket helpers of TcpSocket and the readiness callbacks of PollWatcher on real
 * loopback connections. The sockets do not block, so a step that depends on the other end is
 * repeated inside EventLoop::runUntil until its status changes or the time is up; the same loop
 * calls the watchers. Pair owns three descriptors, and a test that closes one of them sets it to
 * Invalid so that the destructor does not close it again. Running the loop with a condition that
 * is never true gives unwanted callbacks time to show up.
 */
#include "platform/TcpSocket.h"
#include "platform/EventLoop.h"
#include "platform/PollWatcher.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>

#include <memory>
#include <string>
#include <vector>

using tarvello::platform::EventLoop;
using tarvello::platform::PollWatcher;
using tarvello::platform::TcpSocket;
using IoStatus = tarvello::platform::TcpSocket::IoStatus;

namespace
{

// Turns a literal address into the form connect takes. Text that does not parse is recorded as a
// test failure, and the test goes on.
uint32_t address(const char* text)
{
    uint32_t a = 0;
    EXPECT_TRUE(TcpSocket::parseAddress(text, a)) << text;
    return a;
}

// Closes fd with a reset instead of an orderly end.
void resetAndClose(int& fd)
{
    TcpSocket::abort(fd);
    fd = TcpSocket::Invalid;
}

// A connected pair on loopback: a listener, a client connected to it, the accepted end.
struct Pair
{
    int listener = TcpSocket::create();
    int client = TcpSocket::create();
    int server = TcpSocket::Invalid;

    // Port 0 takes any free port, so tests do not collide. The client connects first and waits in
    // the listener's queue until accept picks it up, which is tried for up to two seconds.
    Pair()
    {
        EXPECT_TRUE(TcpSocket::bindLoopback(listener, 0));
        EXPECT_TRUE(TcpSocket::listen(listener, 5));
        // WouldBlock is a normal answer here, as the connection may still be under way.
        EXPECT_NE(TcpSocket::connect(client, address("127.0.0.1"), TcpSocket::localPort(listener)), IoStatus::Failed);
        EventLoop::current().runUntil([&] { return (server = TcpSocket::accept(listener)) >= 0; }, 2000);
        EXPECT_GE(server, 0);
    }
    ~Pair()
    {
        TcpSocket::close(server);
        TcpSocket::close(client);
        TcpSocket::close(listener);
    }
};

} // namespace

TEST(TcpSocket, ParsesOnlyDottedQuads)
{
    struct Case
    {
        const char* text;
        bool ok;
        uint32_t hostOrder;
    };
    // The C library's inet_aton would take "127.1" and "0x7f.0.0.1"; here only four plain decimal
    // parts pass.
    const Case cases[] = {
        {"127.0.0.2", true, 0x7f000002},
        {"255.255.255.255", true, 0xffffffff},
        {"0.0.0.0", true, 0},
        {"127.1", false, 0},
        {"256.0.0.1", false, 0},
        {"1.2.3.4.5", false, 0},
        {"www.example.invalid", false, 0},
        {"", false, 0},
        {" 1.2.3.4", false, 0},
        {"0x7f.0.0.1", false, 0},
    };
    for (const Case& c : cases)
    {
        uint32_t a = 0;
        EXPECT_EQ(TcpSocket::parseAddress(c.text, a), c.ok) << c.text;
        if (c.ok)
        {
            // Looks at the bytes as they lie in memory, so the check holds on any machine: the
            // first part must be the first byte, which is network order.
            const auto* b = reinterpret_cast<const unsigned char*>(&a);
            EXPECT_EQ((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3], c.hostOrder)
                << c.text;
        }
    }
    uint32_t a = 0;
    EXPECT_FALSE(TcpSocket::parseAddress(std::string("1.2.3.4\0junk", 12), a));
}

TEST(TcpSocket, MovesBytesBothWaysAndReportsEndOfStream)
{
    Pair p;
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return TcpSocket::pendingError(p.client) == 0; }, 1000));
    const std::string message = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(TcpSocket::send(p.client, message.data(), message.size()).bytes, int64_t(message.size()));
    char buffer[64];
    TcpSocket::IoResult r{};
    ASSERT_TRUE(EventLoop::current().runUntil(
        [&] { return (r = TcpSocket::receive(p.server, buffer, sizeof buffer)).status != IoStatus::WouldBlock; },
        1000));
    EXPECT_EQ(r.status, IoStatus::Done);
    EXPECT_EQ(std::string(buffer, r.bytes), message);
    // Everything has been read but the peer is still open, so this is WouldBlock and not
    // EndOfStream.
    EXPECT_EQ(TcpSocket::receive(p.server, buffer, sizeof buffer).status, IoStatus::WouldBlock);

    std::string peer;
    EXPECT_TRUE(TcpSocket::peerAddress(p.server, peer));
    EXPECT_EQ(peer, "127.0.0.1");
    peer = "stale";
    // A listening socket has no peer. The failed call also empties the string, so old text cannot
    // be mistaken for an answer.
    EXPECT_FALSE(TcpSocket::peerAddress(p.listener, peer));
    EXPECT_EQ(peer, "");

    // The client has nothing unread, so this close is an orderly one and the server sees
    // EndOfStream.
    TcpSocket::close(p.client);
    p.client = TcpSocket::Invalid;
    ASSERT_TRUE(EventLoop::current().runUntil(
        [&] { return (r = TcpSocket::receive(p.server, buffer, sizeof buffer)).status != IoStatus::WouldBlock; },
        1000));
    EXPECT_EQ(r.status, IoStatus::EndOfStream);
    // The peer is gone: sending fails (without SIGPIPE ending the test) once the reset is back.
    std::vector<char> big(1 << 20, 'x');
    // The first send can succeed, because the system learns that the peer is gone only from the
    // reset that comes back.
    EXPECT_TRUE(EventLoop::current().runUntil(
        [&] { return TcpSocket::send(p.server, big.data(), big.size()).status == IoStatus::Failed; }, 1000));
}

TEST(TcpSocket, AnAbortIsSeenAsAFailureAfterTheBytesSentBefore)
{
    Pair p;
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return TcpSocket::pendingError(p.client) == 0; }, 1000));
    const std::string part = "HTTP/1.0 200 OK\r\n\r\npart of a body";
    ASSERT_EQ(TcpSocket::send(p.server, part.data(), part.size()).bytes, int64_t(part.size()));
    // Let the bytes reach the peer before the reset follows them.
    char buffer[256];
    // MSG_PEEK looks at the bytes without taking them, so they are still there for the receive
    // loop below.
    ASSERT_TRUE(EventLoop::current().runUntil(
        [&] { return ::recv(p.client, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT) == int64_t(part.size()); },
        1000));
    resetAndClose(p.server);
    TcpSocket::IoResult r{};
    std::string got;
    ASSERT_TRUE(EventLoop::current().runUntil(
        [&]
        {
            r = TcpSocket::receive(p.client, buffer, sizeof buffer);
            if (r.status == IoStatus::Done)
            {
                got.append(buffer, r.bytes);
            }
            // Stops on either kind of end, so a wrong one fails at the check of the status below
            // and not as a timeout.
            return r.status == IoStatus::Failed || r.status == IoStatus::EndOfStream;
        },
        1000));
    EXPECT_EQ(got, part);
    EXPECT_EQ(r.status, IoStatus::Failed) << "a clean end would pass the part off as the whole";
    EXPECT_EQ(TcpSocket::lastError(), ECONNRESET);
}

TEST(TcpSocket, ConnectToAClosedPortFails)
{
    const int probe = TcpSocket::create();
    ASSERT_TRUE(TcpSocket::bindLoopback(probe, 0));
    const uint16_t port = TcpSocket::localPort(probe);
    TcpSocket::close(probe); // bound once, never listening: nobody answers there
    const int fd = TcpSocket::create();
    // A refusal on loopback may come at once or later, so both courses are accepted.
    const IoStatus started = TcpSocket::connect(fd, address("127.0.0.1"), port);
    if (started == IoStatus::WouldBlock)
    {
        int error = 0;
        PollWatcher watcher(fd, [&](int, bool) { error = TcpSocket::pendingError(fd); });
        // A connect that has finished, well or badly, makes the socket writable, and pendingError
        // then gives the result. The watcher ends with this block, before fd is closed.
        watcher.setEvents(PollWatcher::Writable);
        ASSERT_TRUE(EventLoop::current().runUntil([&] { return error != 0; }, 2000));
    }
    else
    {
        EXPECT_EQ(started, IoStatus::Failed);
    }
    TcpSocket::close(fd);
}

TEST(TcpSocket, BindingATakenPortFails)
{
    const int first = TcpSocket::create();
    ASSERT_TRUE(TcpSocket::bindLoopback(first, 0));
    // On Linux two sockets with SO_REUSEADDR may share a port while neither listens; listening
    // makes the port taken in either case.
    ASSERT_TRUE(TcpSocket::listen(first, 5));
    const int second = TcpSocket::create();
    EXPECT_FALSE(TcpSocket::bindLoopback(second, TcpSocket::localPort(first)));
    TcpSocket::close(second);
    TcpSocket::close(first);
}

TEST(TcpSocket, ServicePortsComeFromTheServiceTable)
{
    EXPECT_EQ(TcpSocket::servicePort("http"), 80);
    // 0 stands for "not found", for an unknown name as for an empty one.
    EXPECT_EQ(TcpSocket::servicePort("no-such-service-here"), 0);
    EXPECT_EQ(TcpSocket::servicePort(""), 0);
}

TEST(PollWatcher, ReportsReadinessLevelTriggeredUntilConsumed)
{
    Pair p;
    int calls = 0;
    PollWatcher watcher(p.server,
                        [&](int events, bool)
                        {
                            if ((events & PollWatcher::Readable) != 0)
                            {
                                ++calls;
                            }
                        });
    watcher.setEvents(PollWatcher::Readable);
    ASSERT_EQ(TcpSocket::send(p.client, "abc", 3).bytes, 3);
    // Nothing is read, so the readiness is reported again and again.
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return calls >= 3; }, 1000));
    char buffer[8];
    EXPECT_EQ(TcpSocket::receive(p.server, buffer, sizeof buffer).bytes, 3);
    const int before = calls;
    EventLoop::current().runUntil([] { return false; }, 30);
    // Once the three bytes are read, at most one more report is tolerated.
    EXPECT_LE(calls, before + 1);
    watcher.setEvents(0);
    // This byte is never read, so the socket stays readable, and only the empty interest keeps the
    // callback quiet.
    ASSERT_EQ(TcpSocket::send(p.client, "d", 1).bytes, 1);
    const int stopped = calls;
    EventLoop::current().runUntil([] { return false; }, 30);
    EXPECT_EQ(calls, stopped);
}

TEST(PollWatcher, EventsForAWatcherDestroyedInTheSamePassAreDropped)
{
    // Two descriptors ready at once; whichever callback runs first destroys both watchers and
    // closes both descriptors. The other callback must never run.
    Pair a;
    Pair b;
    // Declared before the callback that captures them by reference and created after it. They also
    // come after the pairs, so they are destroyed before the descriptors they watch.
    std::unique_ptr<PollWatcher> wa;
    std::unique_ptr<PollWatcher> wb;
    int calls = 0;
    auto destroyBoth = [&](int, bool)
    {
        ++calls;
        // One of these two is the watcher now calling, and the callback goes on using its captures
        // afterwards. Both watchers go before their descriptors are closed.
        wa.reset();
        wb.reset();
        TcpSocket::close(a.server);
        TcpSocket::close(b.server);
        a.server = b.server = TcpSocket::Invalid;
    };
    wa = std::make_unique<PollWatcher>(a.server, destroyBoth);
    wb = std::make_unique<PollWatcher>(b.server, destroyBoth);
    ASSERT_EQ(TcpSocket::send(a.client, "x", 1).bytes, 1);
    ASSERT_EQ(TcpSocket::send(b.client, "y", 1).bytes, 1);
    // Both bytes were sent before either interest is set, so that both descriptors are ready when
    // the loop first looks.
    wa->setEvents(PollWatcher::Readable);
    wb->setEvents(PollWatcher::Readable);
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return calls > 0; }, 1000));
    EventLoop::current().runUntil([] { return false; }, 30);
    // A second call would mean that an event already collected was delivered to a destroyed
    // watcher.
    EXPECT_EQ(calls, 1);
}

TEST(PollWatcher, AnErrorIsReportedOnceAndWatchingStopsUntilAskedAgain)
{
    // A reset leaves a condition that reading never clears: reported on every pass, it would
    // spin the loop. Watchers asking for nothing must not hear of it at all.
    Pair p;
    Pair quietPair;
    int errors = 0;
    int other = 0;
    int quietCalls = 0;
    // Counts failures apart from ordinary readiness, since a reset must be reported as the first
    // and not as the second.
    PollWatcher watcher(p.server, [&](int, bool failed) { failed ? ++errors : ++other; });
    PollWatcher quiet(quietPair.server, [&](int, bool) { ++quietCalls; });
    watcher.setEvents(PollWatcher::Readable);
    quiet.setEvents(PollWatcher::Readable);
    // Asked for and then withdrawn, so this covers a watcher that was active before and not only
    // one that never was.
    quiet.setEvents(0);
    resetAndClose(p.client);
    resetAndClose(quietPair.client);
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return errors + other > 0; }, 1000));
    EventLoop::current().runUntil([] { return false; }, 30);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(quietCalls, 0);
    // The same interest again watches again; the receive then tells what happened.
    watcher.setEvents(PollWatcher::Readable);
    // The first report made the sum 1, so more than 1 needs a new one after setEvents.
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return errors + other > 1; }, 1000));
    char buffer[4];
    EXPECT_EQ(TcpSocket::receive(p.server, buffer, sizeof buffer).status, IoStatus::Failed);
}

TEST(PollWatcher, InterestChangesInPlace)
{
    // Writable only while asked for, readable reported once the interest says so.
    Pair p;
    int readable = 0;
    int writable = 0;
    PollWatcher watcher(p.server,
                        [&](int events, bool)
                        {
                            readable += (events & PollWatcher::Readable) != 0 ? 1 : 0;
                            writable += (events & PollWatcher::Writable) != 0 ? 1 : 0;
                        });
    // The bytes sent next make the socket readable as well, but readable must stay 0 because only
    // Writable was asked for.
    watcher.setEvents(PollWatcher::Writable);
    ASSERT_EQ(TcpSocket::send(p.client, "abc", 3).bytes, 3);
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return writable > 0; }, 1000));
    EXPECT_EQ(readable, 0);
    // Replaces the interest and does not add to it. The socket is still writable, so a leftover
    // Writable would raise the count compared below. The bytes sent earlier are still unread and
    // bring the readable report without another send.
    watcher.setEvents(PollWatcher::Readable);
    const int writableBefore = writable;
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return readable > 0; }, 1000));
    EXPECT_EQ(writable, writableBefore);
}
