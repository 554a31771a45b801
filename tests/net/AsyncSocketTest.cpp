#include "net/AsyncSocket.h"

#include "platform/EventLoop.h"
#include "platform/LoopbackNamespace.h"
#include "platform/TcpSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using tarvello::AsyncSocket;
using tarvello::InvalidSocket;
using tarvello::SocketEvent;
using tarvello::SocketEventSink;
using tarvello::SocketHandle;
using tarvello::platform::EventLoop;
using tarvello::platform::TcpSocket;

namespace
{

bool runUntil(const std::function<bool()>& pred, int timeoutMs = 3000)
{
    return EventLoop::current().runUntil(pred, timeoutMs);
}

void runFor(int ms)
{
    EventLoop::current().runUntil([] { return false; }, ms);
}

// Records every callback; an optional reaction runs after each record (it may destroy the
// socket).
struct Recorder : SocketEventSink
{
    enum Kind
    {
        Tick,
        AcceptedEvent,
        OwnEvent,
        AcceptedData,
        OwnData
    };
    struct Record
    {
        Kind kind;
        SocketEvent event;
        SocketHandle handle;
        std::string data;
        int readSizeAfter; // the socket's read size at delivery
    };
    std::vector<Record> records;
    std::function<void(AsyncSocket&, const Record&)> react;
    int ticks = 0;

    void add(AsyncSocket& s, Record r)
    {
        r.readSizeAfter = s.readSize();
        records.push_back(r);
        if (react)
        {
            react(s, records.back());
        }
    }
    void onTick(AsyncSocket& s) override
    {
        ++ticks;
        if (react)
        {
            Record r{Tick, SocketEvent::Connecting, InvalidSocket, {}, s.readSize()};
            react(s, r);
        }
    }
    void onAcceptedEvent(AsyncSocket& s, SocketEvent e, SocketHandle h) override
    {
        add(s, {AcceptedEvent, e, h, {}, 0});
    }
    void onSocketEvent(AsyncSocket& s, SocketEvent e) override { add(s, {OwnEvent, e, InvalidSocket, {}, 0}); }
    void onAcceptedData(AsyncSocket& s, const char* b, int n, SocketHandle h) override
    {
        add(s, {AcceptedData, SocketEvent::Connecting, h, std::string(b, n), 0});
    }
    void onSocketData(AsyncSocket& s, const char* b, int n) override
    {
        add(s, {OwnData, SocketEvent::Connecting, InvalidSocket, std::string(b, n), 0});
    }

    std::vector<SocketEvent> ownEvents() const
    {
        std::vector<SocketEvent> out;
        for (const Record& r : records)
        {
            if (r.kind == OwnEvent)
            {
                out.push_back(r.event);
            }
        }
        return out;
    }
    int count(Kind kind, SocketEvent event) const
    {
        return static_cast<int>(std::count_if(records.begin(), records.end(),
                                              [&](const Record& r) { return r.kind == kind && r.event == event; }));
    }
    bool has(Kind kind, SocketEvent event) const { return count(kind, event) > 0; }
    std::string ownData() const
    {
        std::string out;
        for (const Record& r : records)
        {
            if (r.kind == OwnData)
            {
                out += r.data;
            }
        }
        return out;
    }
    std::string acceptedData(SocketHandle h) const
    {
        std::string out;
        for (const Record& r : records)
        {
            if (r.kind == AcceptedData && r.handle == h)
            {
                out += r.data;
            }
        }
        return out;
    }
    std::vector<SocketHandle> acceptedHandles() const
    {
        std::vector<SocketHandle> out;
        for (const Record& r : records)
        {
            if (r.kind == AcceptedEvent && r.event == SocketEvent::Accepted)
            {
                out.push_back(r.handle);
            }
        }
        return out;
    }
};

// A listener on a free port, already listening.
std::unique_ptr<AsyncSocket> listen(Recorder& sink, int maxAccepted = 64)
{
    auto listener = std::make_unique<AsyncSocket>(&sink, "", 0, maxAccepted);
    EXPECT_TRUE(listener->isValid());
    EXPECT_TRUE(runUntil([&] { return listener->localPort() != 0; }));
    return listener;
}

std::unique_ptr<AsyncSocket> connectTo(Recorder& sink, uint32_t port, const std::string& host = "127.0.0.1",
                                       uint32_t timeoutSeconds = 0)
{
    return std::make_unique<AsyncSocket>(&sink, host, "", port, timeoutSeconds);
}

// A listener socket of our own that never accepts by itself, for peers the test controls.
struct RawServer
{
    int fd = TcpSocket::create();
    std::vector<int> peers;
    explicit RawServer(int backlog = 5)
    {
        EXPECT_TRUE(TcpSocket::bindLoopback(fd, 0));
        EXPECT_TRUE(TcpSocket::listen(fd, backlog));
    }
    ~RawServer()
    {
        for (int p : peers)
        {
            TcpSocket::close(p);
        }
        TcpSocket::close(fd);
    }
    uint16_t port() const { return TcpSocket::localPort(fd); }
    int acceptOne()
    {
        int peer = TcpSocket::Invalid;
        EXPECT_TRUE(runUntil([&] { return (peer = TcpSocket::accept(fd)) >= 0; }));
        peers.push_back(peer);
        return peer;
    }
};

} // namespace

TEST(AsyncSocket, ClientAndListenerExchangeDataAndSeeTheClose)
{
    Recorder serverSink;
    Recorder clientSink;
    auto listener = listen(serverSink);
    auto client = connectTo(clientSink, listener->localPort());
    EXPECT_TRUE(clientSink.records.empty()) << "nothing may happen inside the constructor";

    ASSERT_TRUE(runUntil([&] { return clientSink.has(Recorder::OwnEvent, SocketEvent::Writable); }));
    EXPECT_EQ(clientSink.ownEvents(),
              (std::vector<SocketEvent>{SocketEvent::Connecting, SocketEvent::Connected, SocketEvent::Writable}));
    ASSERT_TRUE(runUntil([&] { return serverSink.acceptedHandles().size() == 1; }));
    const SocketHandle accepted = serverSink.acceptedHandles()[0];
    EXPECT_EQ(listener->acceptedCount(), 1);
    std::string peer;
    EXPECT_EQ(listener->peerAddress(accepted, peer), 1);
    EXPECT_EQ(peer, "127.0.0.1");

    EXPECT_EQ(client->send(client->handle(), "hello", 5), 5);
    ASSERT_TRUE(runUntil([&] { return serverSink.acceptedData(accepted) == "hello"; }));
    EXPECT_EQ(listener->send(accepted, "world!", 6), 6);
    ASSERT_TRUE(runUntil([&] { return clientSink.ownData() == "world!"; }));

    client.reset();
    ASSERT_TRUE(runUntil([&] { return serverSink.has(Recorder::AcceptedEvent, SocketEvent::Closed); }));
    // The owner did not release it, so the listener did.
    EXPECT_EQ(listener->acceptedCount(), 0);
    EXPECT_EQ(listener->peerAddress(accepted, peer), 0);
    EXPECT_EQ(peer, "");
}

TEST(AsyncSocket, ClientSeesTheServerCloseOnceAfterTheLastBytes)
{
    RawServer server;
    Recorder sink;
    auto client = connectTo(sink, server.port());
    const int peer = server.acceptOne();
    ASSERT_EQ(TcpSocket::send(peer, "last words", 10).bytes, 10);
    TcpSocket::close(peer);
    server.peers.clear();
    ASSERT_TRUE(runUntil([&] { return sink.has(Recorder::OwnEvent, SocketEvent::Closed); }));
    EXPECT_EQ(sink.ownData(), "last words");
    // Kept alive by its owner, a closed socket does not report the end again.
    runFor(50);
    EXPECT_EQ(sink.count(Recorder::OwnEvent, SocketEvent::Closed), 1);
}

TEST(AsyncSocket, AResetConnectionEndsWithOneClosed)
{
    // A peer that closes with unread data resets the connection. The receive then fails, and
    // that is the end of the connection too: reported once, never repeated.
    RawServer server;
    Recorder sink;
    auto client = connectTo(sink, server.port());
    const int peer = server.acceptOne();
    ASSERT_TRUE(runUntil([&] { return sink.has(Recorder::OwnEvent, SocketEvent::Connected); }));
    ASSERT_EQ(client->send(client->handle(), "unread", 6), 6);
    runFor(20);
    TcpSocket::close(peer);
    server.peers.clear();
    ASSERT_TRUE(runUntil([&] { return sink.has(Recorder::OwnEvent, SocketEvent::Closed); }));
    const size_t records = sink.records.size();
    runFor(50);
    EXPECT_EQ(sink.records.size(), records);
}

TEST(AsyncSocket, NumericHostIsConnectingBeforeTheConnectIsIssued)
{
    RawServer server;
    Recorder sink;
    bool connectedDuringConnecting = true;
    sink.react = [&](AsyncSocket& s, const Recorder::Record& r)
    {
        if (r.kind == Recorder::OwnEvent && r.event == SocketEvent::Connecting)
        {
            std::string peer;
            connectedDuringConnecting = s.peerAddress(s.handle(), peer) == 1;
        }
    };
    auto client = connectTo(sink, server.port(), "127.0.0.1");
    ASSERT_TRUE(runUntil([&] { return sink.has(Recorder::OwnEvent, SocketEvent::Connected); }));
    EXPECT_FALSE(connectedDuringConnecting);
}

TEST(AsyncSocket, BroadcastLiteralIsUsedAsAnAddressNotLookedUp)
{
    Recorder sink;
    auto client = connectTo(sink, 80, "255.255.255.255");
    ASSERT_TRUE(runUntil([&] { return sink.ownEvents().size() >= 2; }));
    EXPECT_EQ(sink.ownEvents(), (std::vector<SocketEvent>{SocketEvent::Connecting, SocketEvent::Failed}));
}

TEST(AsyncSocket, HostNameIsLookedUpThenConnected)
{
    Recorder serverSink;
    Recorder sink;
    auto listener = listen(serverSink);
    auto client = connectTo(sink, listener->localPort(), "localhost");
    ASSERT_TRUE(runUntil([&] { return sink.has(Recorder::OwnEvent, SocketEvent::Writable); }));
    EXPECT_EQ(sink.ownEvents(),
              (std::vector<SocketEvent>{SocketEvent::Connecting, SocketEvent::Connected, SocketEvent::Writable}));
}

TEST(AsyncSocket, UnknownHostNameGivesLookupFailed)
{
    TARVELLO_RUN_IN_LOOPBACK_NAMESPACE();
    Recorder sink;
    auto client = connectTo(sink, 80, "no-such-origin.invalid", 30);
    ASSERT_TRUE(runUntil([&] { return !sink.ownEvents().empty(); }, 10000));
    EXPECT_EQ(sink.ownEvents(), (std::vector<SocketEvent>{SocketEvent::LookupFailed}));
}

TEST(AsyncSocket, ConnectFailuresAreReportedAsFailed)
{
    const int probe = TcpSocket::create();
    ASSERT_TRUE(TcpSocket::bindLoopback(probe, 0));
    const uint16_t closedPort = TcpSocket::localPort(probe);
    TcpSocket::close(probe);

    Recorder refusedSink;
    auto refused = connectTo(refusedSink, closedPort, "127.0.0.2");
    Recorder badPortSink;
    auto badPort = connectTo(badPortSink, 70000);
    Recorder unknownServiceSink;
    auto unknownService = std::make_unique<AsyncSocket>(&unknownServiceSink, "127.0.0.1", "no-such-service", 0, 0);
    ASSERT_TRUE(runUntil(
        [&]
        {
            return refusedSink.has(Recorder::OwnEvent, SocketEvent::Failed) &&
                   badPortSink.has(Recorder::OwnEvent, SocketEvent::Failed) &&
                   unknownServiceSink.has(Recorder::OwnEvent, SocketEvent::Failed);
        }));
    EXPECT_EQ(refusedSink.ownEvents(), (std::vector<SocketEvent>{SocketEvent::Connecting, SocketEvent::Failed}));
    EXPECT_EQ(badPortSink.ownEvents(), (std::vector<SocketEvent>{SocketEvent::Failed}));
}

TEST(AsyncSocket, ListenerOnATakenPortFails)
{
    Recorder firstSink;
    auto first = listen(firstSink);
    Recorder sink;
    auto second = std::make_unique<AsyncSocket>(&sink, "", first->localPort(), 64);
    ASSERT_TRUE(runUntil([&] { return !sink.ownEvents().empty(); }));
    EXPECT_EQ(sink.ownEvents(), (std::vector<SocketEvent>{SocketEvent::Failed}));
}

TEST(AsyncSocket, ConnectTimeOutFiresOnceAndOnlyBeforeTheConnection)
{
    // A listener whose queue is full drops further connection requests: the connect hangs.
    RawServer full(0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i)
    {
        fillers.push_back(TcpSocket::create());
        uint32_t loopback = 0;
        ASSERT_TRUE(TcpSocket::parseAddress("127.0.0.1", loopback));
        (void)TcpSocket::connect(fillers.back(), loopback, full.port());
    }
    runFor(50);
    Recorder hangingSink;
    auto hanging = connectTo(hangingSink, full.port(), "127.0.0.1", 1);
    Recorder serverSink;
    auto listener = listen(serverSink);
    Recorder quickSink;
    auto quick = connectTo(quickSink, listener->localPort(), "127.0.0.1", 1);
    Recorder patientSink;
    auto patient = connectTo(patientSink, full.port(), "127.0.0.1", 0);

    ASSERT_TRUE(runUntil([&] { return hangingSink.has(Recorder::OwnEvent, SocketEvent::Failed); }, 5000));
    const int ticksAtFailure = hangingSink.ticks;
    runFor(400);
    EXPECT_EQ(hangingSink.count(Recorder::OwnEvent, SocketEvent::Failed), 1);
    EXPECT_GT(hangingSink.ticks, ticksAtFailure) << "ticks go on after the time-out";
    EXPECT_EQ(hangingSink.ownEvents(), (std::vector<SocketEvent>{SocketEvent::Connecting, SocketEvent::Failed}));
    EXPECT_FALSE(quickSink.has(Recorder::OwnEvent, SocketEvent::Failed)) << "Connected disarms the time-out";
    EXPECT_TRUE(quickSink.has(Recorder::OwnEvent, SocketEvent::Connected));
    EXPECT_FALSE(patientSink.has(Recorder::OwnEvent, SocketEvent::Failed)) << "0 means no time-out";
    EXPECT_GT(patientSink.ticks, 50);
    for (int fd : fillers)
    {
        TcpSocket::close(fd);
    }
}

TEST(AsyncSocket, ReadSizesDoubleFromTheInitialSizeUpToTheCeiling)
{
    struct Case
    {
        int initial;
        int maximum;
        std::vector<int> sizes; // read size asked for by the first reads
        bool gathers;           // a full read at the classic ceiling is followed at once by more
    };
    const Case cases[] = {
        {AsyncSocket::InitialReadSize, AsyncSocket::MaxReadSize, {1024, 2048, 4096, 8192, 16384, 16384}, true},
        {1024, 2048, {1024, 2048, 2048, 2048}, false}, // look-ahead fetches: never more than 2048
        {100000, 100000, {16384, 16384}, true},        // both capped
    };
    for (const Case& c : cases)
    {
        RawServer server;
        Recorder sink;
        auto client = connectTo(sink, server.port());
        client->setReadSizes(c.initial, c.maximum);
        const int peer = server.acceptOne();
        std::string reply(100000, 'r');
        for (size_t i = 0; i < reply.size(); ++i)
        {
            reply[i] = static_cast<char>('a' + i % 26);
        }
        ASSERT_EQ(TcpSocket::send(peer, reply.data(), reply.size()).bytes, int64_t(reply.size()));
        std::vector<int> seen{client->readSize()};
        int largest = 0;
        sink.react = [&](AsyncSocket& s, const Recorder::Record& r)
        {
            if (r.kind == Recorder::OwnData)
            {
                const int length = static_cast<int>(r.data.size());
                EXPECT_LE(length, seen.back() == AsyncSocket::MaxReadSize ? AsyncSocket::GatherLimit : seen.back());
                largest = std::max(largest, length);
                seen.push_back(s.readSize());
            }
        };
        ASSERT_TRUE(runUntil([&] { return sink.ownData().size() == reply.size(); }));
        EXPECT_EQ(sink.ownData(), reply);
        seen.resize(c.sizes.size());
        EXPECT_EQ(seen, c.sizes) << "initial " << c.initial << ", maximum " << c.maximum;
        if (c.gathers)
        {
            EXPECT_GT(largest, AsyncSocket::MaxReadSize) << "bulk data arrives in large blocks";
        }
        else
        {
            EXPECT_LE(largest, c.maximum);
        }
    }
}

TEST(AsyncSocket, ListenerReadSizeIsSharedByItsConnections)
{
    Recorder serverSink;
    auto listener = listen(serverSink);
    Recorder aSink;
    Recorder bSink;
    auto a = connectTo(aSink, listener->localPort());
    ASSERT_TRUE(runUntil([&] { return serverSink.acceptedHandles().size() == 1; }));
    const SocketHandle first = serverSink.acceptedHandles()[0];
    ASSERT_TRUE(runUntil([&] { return aSink.has(Recorder::OwnEvent, SocketEvent::Connected); }));
    // Three reads on the first connection, one message at a time.
    std::string expected;
    for (int i = 0; i < 3; ++i)
    {
        expected += "chunk";
        ASSERT_EQ(a->send(a->handle(), "chunk", 5), 5);
        ASSERT_TRUE(runUntil([&] { return serverSink.acceptedData(first) == expected; }));
    }
    EXPECT_EQ(listener->readSize(), 8192);

    auto b = connectTo(bSink, listener->localPort());
    ASSERT_TRUE(runUntil([&] { return serverSink.acceptedHandles().size() == 2; }));
    const SocketHandle second = serverSink.acceptedHandles()[1];
    ASSERT_TRUE(runUntil([&] { return bSink.has(Recorder::OwnEvent, SocketEvent::Connected); }));
    const std::string request(6000, 'q');
    ASSERT_EQ(b->send(b->handle(), request.data(), request.size()), int64_t(request.size()));
    ASSERT_TRUE(runUntil([&] { return serverSink.acceptedData(second) == request; }));
    int firstRead = 0;
    for (const auto& r : serverSink.records)
    {
        if (r.kind == Recorder::AcceptedData && r.handle == second)
        {
            firstRead = static_cast<int>(r.data.size());
            break;
        }
    }
    EXPECT_EQ(firstRead, 6000) << "the second connection's first read asks for the grown size";
}

TEST(AsyncSocket, WritableComesOnlyAfterTheConnectAndAfterAShortSend)
{
    RawServer server;
    Recorder sink;
    auto client = connectTo(sink, server.port());
    const int peer = server.acceptOne();
    ASSERT_TRUE(runUntil([&] { return sink.has(Recorder::OwnEvent, SocketEvent::Writable); }));
    runFor(50);
    EXPECT_EQ(sink.count(Recorder::OwnEvent, SocketEvent::Writable), 1) << "no Writable while nothing waits";

    // Fill the connection until a send is taken only in part.
    const std::string block(1 << 20, 'b');
    int64_t sent = 0;
    for (int i = 0; i < 256; ++i)
    {
        const int64_t n = client->send(client->handle(), block.data(), block.size());
        sent += n;
        if (n < int64_t(block.size()))
        {
            break;
        }
    }
    runFor(50);
    EXPECT_EQ(sink.count(Recorder::OwnEvent, SocketEvent::Writable), 1) << "the peer has not read yet";

    // The peer drains: one Writable, then none until the next short send.
    std::vector<char> buffer(1 << 16);
    int64_t drained = 0;
    ASSERT_TRUE(runUntil(
        [&]
        {
            for (;;)
            {
                const auto r = TcpSocket::receive(peer, buffer.data(), buffer.size());
                if (r.status != TcpSocket::IoStatus::Done)
                {
                    break;
                }
                drained += r.bytes;
            }
            return drained == sent && sink.count(Recorder::OwnEvent, SocketEvent::Writable) == 2;
        }));
    runFor(50);
    EXPECT_EQ(sink.count(Recorder::OwnEvent, SocketEvent::Writable), 2);
}

TEST(AsyncSocket, AcceptingPausesAtTheLimitAndResumesWhenOneIsReleased)
{
    constexpr int Limit = 64;
    Recorder serverSink;
    auto listener = listen(serverSink, Limit);
    Recorder clientSink;
    std::vector<std::unique_ptr<AsyncSocket>> clients;
    for (int i = 0; i < Limit + 2; ++i)
    {
        clients.push_back(connectTo(clientSink, listener->localPort()));
    }
    ASSERT_TRUE(runUntil([&] { return listener->acceptedCount() == Limit; }));
    runFor(100);
    EXPECT_EQ(listener->acceptedCount(), Limit) << "the 64th is accepted, then accepting pauses";
    EXPECT_EQ(serverSink.acceptedHandles().size(), size_t(Limit));

    listener->closeAccepted(serverSink.acceptedHandles()[0]);
    EXPECT_EQ(listener->acceptedCount(), Limit - 1);
    ASSERT_TRUE(runUntil([&] { return serverSink.acceptedHandles().size() == size_t(Limit + 1); }));
    runFor(50);
    EXPECT_EQ(listener->acceptedCount(), Limit);

    // A connection ended by its peer frees its place too, even when the owner keeps quiet.
    clients[5].reset();
    ASSERT_TRUE(runUntil([&] { return serverSink.acceptedHandles().size() == size_t(Limit + 2); }));
    EXPECT_EQ(listener->acceptedCount(), Limit);
    listener->closeAccepted(12345); // unknown handles are ignored
    EXPECT_EQ(listener->acceptedCount(), Limit);
}

TEST(AsyncSocket, EveryLiveSocketGetsTicks)
{
    Recorder serverSink;
    auto listener = listen(serverSink);
    Recorder clientSink;
    auto client = connectTo(clientSink, listener->localPort());
    const int baseListener = serverSink.ticks;
    const int baseClient = clientSink.ticks;
    ASSERT_TRUE(runUntil([&] { return serverSink.ticks >= baseListener + 5 && clientSink.ticks >= baseClient + 5; }));
    const int before = AsyncSocket::liveCount();
    client.reset();
    EXPECT_EQ(AsyncSocket::liveCount(), before - 1);
}

// Each case destroys the socket inside one kind of callback; afterwards nothing may reach the
// owner and nothing may touch the freed object (AddressSanitizer watches the second part).
TEST(AsyncSocket, ClientMayBeDestroyedInsideAnyCallback)
{
    struct Case
    {
        const char* name;
        std::function<bool(const Recorder::Record&)> when;
        bool useClosedPort;
    };
    const Case cases[] = {
        {"Connecting", [](const auto& r) { return r.kind == Recorder::OwnEvent && r.event == SocketEvent::Connecting; },
         false},
        {"Connected", [](const auto& r) { return r.kind == Recorder::OwnEvent && r.event == SocketEvent::Connected; },
         false},
        {"Writable", [](const auto& r) { return r.kind == Recorder::OwnEvent && r.event == SocketEvent::Writable; },
         false},
        {"data", [](const auto& r) { return r.kind == Recorder::OwnData; }, false},
        {"Closed", [](const auto& r) { return r.kind == Recorder::OwnEvent && r.event == SocketEvent::Closed; }, false},
        {"tick", [](const auto& r) { return r.kind == Recorder::Tick; }, false},
        {"Failed", [](const auto& r) { return r.kind == Recorder::OwnEvent && r.event == SocketEvent::Failed; }, true},
    };
    for (const Case& c : cases)
    {
        RawServer server;
        const uint16_t port = server.port();
        Recorder sink;
        std::unique_ptr<AsyncSocket> client;
        size_t recordsAtDestruction = 0;
        sink.react = [&](AsyncSocket&, const Recorder::Record& r)
        {
            if (client && c.when(r))
            {
                client.reset();
                recordsAtDestruction = sink.records.size();
            }
        };
        if (c.useClosedPort)
        {
            TcpSocket::close(server.fd);
            server.fd = TcpSocket::Invalid;
        }
        client = connectTo(sink, port);
        int peer = TcpSocket::Invalid;
        ASSERT_TRUE(runUntil(
            [&]
            {
                if (server.fd >= 0 && peer < 0 && (peer = TcpSocket::accept(server.fd)) >= 0)
                {
                    server.peers.push_back(peer);
                    (void)TcpSocket::send(peer, "reply", 5);
                    TcpSocket::close(peer);
                    server.peers.clear();
                }
                return client == nullptr;
            }))
            << c.name;
        runFor(30);
        EXPECT_EQ(sink.records.size(), recordsAtDestruction) << c.name;
    }
}

TEST(AsyncSocket, LookupFailedOwnerMayDestroyTheSocket)
{
    TARVELLO_RUN_IN_LOOPBACK_NAMESPACE();
    Recorder sink;
    std::unique_ptr<AsyncSocket> client;
    sink.react = [&](AsyncSocket&, const Recorder::Record& r)
    {
        if (r.kind == Recorder::OwnEvent)
        {
            client.reset();
        }
    };
    client = connectTo(sink, 80, "gone.invalid");
    ASSERT_TRUE(runUntil([&] { return client == nullptr; }, 10000));
    runFor(30);
    EXPECT_EQ(sink.records.size(), 1u);
}

TEST(AsyncSocket, ListenerMayBeDestroyedInsideAnyCallback)
{
    struct Case
    {
        const char* name;
        std::function<bool(const Recorder::Record&)> when;
    };
    const Case cases[] = {
        {"Accepted",
         [](const auto& r) { return r.kind == Recorder::AcceptedEvent && r.event == SocketEvent::Accepted; }},
        {"data", [](const auto& r) { return r.kind == Recorder::AcceptedData; }},
        {"Closed", [](const auto& r) { return r.kind == Recorder::AcceptedEvent && r.event == SocketEvent::Closed; }},
        {"tick", [](const auto& r) { return r.kind == Recorder::Tick; }},
    };
    for (const Case& c : cases)
    {
        Recorder sink;
        std::unique_ptr<AsyncSocket> listener = listen(sink);
        size_t recordsAtDestruction = 0;
        sink.react = [&](AsyncSocket&, const Recorder::Record& r)
        {
            if (listener && c.when(r))
            {
                listener.reset();
                recordsAtDestruction = sink.records.size();
            }
        };
        const uint16_t port = listener->localPort();
        // Two clients, so that events of a second connection are pending when the listener goes.
        Recorder clientSink;
        auto first = connectTo(clientSink, port);
        auto second = connectTo(clientSink, port);
        // The listener may go before the second connection is accepted: it then fails or closes.
        ASSERT_TRUE(runUntil([&] { return clientSink.ownEvents().size() >= 4; }));
        (void)first->send(first->handle(), "one", 3);
        (void)second->send(second->handle(), "two", 3);
        first.reset();
        second.reset();
        ASSERT_TRUE(runUntil([&] { return listener == nullptr; })) << c.name;
        runFor(30);
        EXPECT_EQ(sink.records.size(), recordsAtDestruction) << c.name;
    }
}

TEST(AsyncSocket, AnOwnerMayDestroyAnotherSocketInsideATick)
{
    Recorder sink;
    std::vector<std::unique_ptr<AsyncSocket>> sockets;
    Recorder serverSink;
    auto listener = listen(serverSink);
    for (int i = 0; i < 10; ++i)
    {
        sockets.push_back(connectTo(sink, listener->localPort()));
    }
    int ticksAfterClear = 0;
    bool cleared = false;
    sink.react = [&](AsyncSocket&, const Recorder::Record& r)
    {
        if (r.kind != Recorder::Tick)
        {
            return;
        }
        if (cleared)
        {
            ++ticksAfterClear;
            return;
        }
        cleared = true;
        sockets.clear(); // the caller among them, and others later in the same walk
    };
    ASSERT_TRUE(runUntil([&] { return cleared; }));
    runFor(50);
    EXPECT_EQ(ticksAfterClear, 0);
}

TEST(AsyncSocket, SendOnAnInvalidOrUnknownHandleTakesNothing)
{
    Recorder sink;
    auto client = connectTo(sink, 9, "127.0.0.1");
    EXPECT_EQ(client->send(client->handle(), "x", 0), 0);
    EXPECT_EQ(client->send(client->handle(), nullptr, 5), 0);
    EXPECT_EQ(client->send(-1, "x", 1), 0);
}
