#include "front/Tunnel.h"
#include "foundation/HttpHead.h"
#include "foundation/SettingsStore.h"
#include "front/RequestRules.h"
#include "net/AsyncSocket.h"
#include "origin/HostTable.h"
#include "platform/EventLoop.h"
#include "support/LoopbackPeers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvello::test
{
namespace
{

using platform::EventLoop;
using Verdict = Tunnel::Verdict;

bool runUntil(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    return EventLoop::current().runUntil(pred, timeoutMs);
}

// --- blocking loopback peers, each on its own thread --------------------------------------------

int connectTo(const char* address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &in.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

bool sendAll(int fd, const char* bytes, size_t length)
{
    size_t done = 0;
    while (done < length)
    {
        const ssize_t put = ::send(fd, bytes + done, length - done, MSG_NOSIGNAL);
        if (put <= 0)
        {
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool sendAll(int fd, const std::string& bytes)
{
    return sendAll(fd, bytes.data(), bytes.size());
}

// Reads until count bytes are in, the peer closes, or timeoutMs of silence.
std::string receive(int fd, size_t count, int timeoutMs = 10000)
{
    std::string data;
    std::vector<char> buffer(1 << 16);
    while (data.size() < count && waitReadable(fd, timeoutMs))
    {
        const ssize_t got = ::recv(fd, buffer.data(), std::min(buffer.size(), count - data.size()), 0);
        if (got <= 0)
        {
            break;
        }
        data.append(buffer.data(), static_cast<size_t>(got));
    }
    return data;
}

std::string receiveUntilClose(int fd, int timeoutMs = 10000)
{
    return receive(fd, static_cast<size_t>(-1), timeoutMs);
}

// Reads up to and including the first blank line.
std::string receiveHeader(int fd)
{
    std::string header;
    while (header.find("\r\n\r\n") == std::string::npos && header.size() < 65536)
    {
        const std::string one = receive(fd, 1, 10000);
        if (one.empty())
        {
            break;
        }
        header += one;
    }
    return header;
}

// Every byte value, position-dependent, so a lost, doubled or reordered block shows.
std::string pattern(size_t size, unsigned seed = 0)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>((i * 131 + i / 4096 + seed) & 0xff);
    }
    return bytes;
}

// A server on a 127.x address that runs handler(fd) for each connection, one at a time.
class ThreadServer
{
public:
    using Handler = std::function<void(int fd)>;

    explicit ThreadServer(Handler handler, const char* address = "127.0.0.2") : handler_(std::move(handler))
    {
        listenFd_ = listenOn(address, port_);
        thread_ = std::thread(
            [this]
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
                    ++connections_;
                    handler_(fd);
                    ::close(fd);
                }
            });
    }
    ThreadServer(const ThreadServer&) = delete;
    ThreadServer& operator=(const ThreadServer&) = delete;
    ~ThreadServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listenFd_);
    }

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] int connections() const { return connections_; }
    [[nodiscard]] bool stopping() const { return stop_; }

private:
    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

void echo(int fd)
{
    std::vector<char> buffer(1 << 16);
    while (waitReadable(fd, 10000))
    {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0 || !sendAll(fd, buffer.data(), static_cast<size_t>(got)))
        {
            return;
        }
    }
}

// --- the wiring the Engine does, reduced to what a tunnel needs ---------------------------------

class TunnelHarness : public SocketEventSink, public TunnelOwner
{
public:
    explicit TunnelHarness(TunnelSettings settings) : settings(std::move(settings))
    {
        listener = std::make_unique<AsyncSocket>(this, std::string(), 0, 64);
        EXPECT_TRUE(runUntil([&] { return listener->localPort() != 0; }));
    }
    ~TunnelHarness() override
    {
        connections.clear();
        listener.reset();
    }

    [[nodiscard]] int port() const { return listener->localPort(); }

    // Runs client(fd), connected to the listener, on its own thread while the loop runs, until
    // it returns.
    void drive(const std::function<void(int fd)>& client, int timeoutMs = 30000)
    {
        std::atomic<bool> finished{false};
        std::thread thread(
            [&]
            {
                const int fd = connectTo("127.0.0.1", port());
                if (fd >= 0)
                {
                    client(fd);
                    ::close(fd);
                }
                finished = true;
            });
        const bool inTime = runUntil([&] { return finished.load(); }, timeoutMs);
        thread.join();
        EXPECT_TRUE(inTime) << "the client did not finish in time";
        // Let the proxy side see the close.
        runUntil([&] { return connections.empty(); }, 2000);
    }

    [[nodiscard]] Tunnel* only()
    {
        return connections.size() == 1 ? connections.begin()->second.tunnel.get() : nullptr;
    }

    void sample()
    {
        for (const auto& [handle, c] : connections)
        {
            if (c.tunnel)
            {
                maxToBrowser = std::max(maxToBrowser, c.tunnel->pendingToBrowser());
                maxToOrigin = std::max(maxToOrigin, c.tunnel->pendingToOrigin());
            }
        }
    }

    // SocketEventSink, for the listener.
    void onTick(AsyncSocket&) override { sample(); }
    void onSocketEvent(AsyncSocket&, SocketEvent) override {}
    void onSocketData(AsyncSocket&, const char*, int) override {}
    void onAcceptedEvent(AsyncSocket&, SocketEvent event, SocketHandle handle) override
    {
        if (event == SocketEvent::Accepted)
        {
            connections[handle];
            return;
        }
        const auto it = connections.find(handle);
        if (it == connections.end())
        {
            return;
        }
        if (!it->second.tunnel)
        {
            if (event == SocketEvent::Closed)
            {
                connections.erase(it);
            }
            return;
        }
        sample();
        if (event == SocketEvent::Writable)
        {
            it->second.tunnel->onBrowserWritable();
        }
        else if (event == SocketEvent::Closed)
        {
            it->second.tunnel->onBrowserClosed();
        }
    }
    void onAcceptedData(AsyncSocket&, const char* bytes, int length, SocketHandle handle) override
    {
        const auto it = connections.find(handle);
        if (it == connections.end())
        {
            return;
        }
        Connection& c = it->second;
        if (c.tunnel)
        {
            c.tunnel->onBrowserData(bytes, length);
            sample();
            return;
        }
        c.request.append(bytes, static_cast<size_t>(length));
        const size_t end = c.request.find("\r\n\r\n");
        if (end == std::string::npos)
        {
            return;
        }
        std::string target;
        ASSERT_TRUE(Tunnel::parseConnect(HttpHead::parse(c.request, HttpHead::Kind::Request), target));
        Tunnel::Endpoint endpoint;
        const Verdict verdict =
            forced ? Verdict::Allowed : Tunnel::check(target, settings.tunnelPorts, port(), endpoint);
        if (forced)
        {
            endpoint = *forced;
        }
        if (verdict != Verdict::Allowed)
        {
            const std::string page = verdict == Verdict::BadTarget ? std::string(RequestRules::BadRequestReply)
                                                                   : Tunnel::refusalPage(verdict, settings.tunnelPorts);
            (void)listener->send(handle, page.data(), static_cast<int64_t>(page.size()));
            connections.erase(it);
            listener->closeAccepted(handle);
            return;
        }
        c.tunnel = std::make_unique<Tunnel>(*this, *listener, handle, endpoint, settings, hostTable);
        ++tunnelsMade;
        if (c.tunnel->start(std::string_view(c.request).substr(end + 4)) == 0)
        {
            ADD_FAILURE() << "no socket";
        }
    }

    // TunnelOwner.
    void onTunnelRelayed(Tunnel&, int64_t bytes) override { relayed += bytes; }
    void onTunnelReceived(Tunnel& tunnel, int64_t bytes) override
    {
        received += bytes;
        maxToBrowser = std::max(maxToBrowser, tunnel.pendingToBrowser() + bytes);
    }
    void onTunnelActivity(Tunnel&) override { ++activity; }
    void onTunnelDone(BrowserTunnel& ended) override
    {
        auto& tunnel = static_cast<Tunnel&>(ended);
        ++done;
        attemptsOfLast = tunnel.attemptsMade();
        const SocketHandle handle = tunnel.browser();
        connections.erase(handle); // destroys the tunnel
        listener->closeAccepted(handle);
    }

    struct Connection
    {
        std::string request;
        std::unique_ptr<Tunnel> tunnel;
    };

    TunnelSettings settings;
    HostTable hostTable;
    std::unique_ptr<AsyncSocket> listener;
    std::map<SocketHandle, Connection> connections;
    // When set, every CONNECT goes there without the check (to test what the tunnel itself does).
    std::optional<Tunnel::Endpoint> forced;
    int64_t relayed = 0;
    int64_t received = 0;
    int activity = 0;
    int done = 0;
    int tunnelsMade = 0;
    int attemptsOfLast = 0;
    int64_t maxToBrowser = 0;
    int64_t maxToOrigin = 0;
};

TunnelSettings settingsFor(int port)
{
    TunnelSettings s;
    s.tunnelPorts = "443, " + std::to_string(port);
    s.timeoutSeconds = 5;
    return s;
}

std::string connectRequest(const std::string& target)
{
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nUser-Agent: TestBrowser\r\n\r\n";
}

// --- rules --------------------------------------------------------------------------------------

TEST(TunnelRules, TargetsPortsAndOwnAddress)
{
    constexpr uint32_t own = 1998;
    const std::string ports = "443, 8443";
    struct Case
    {
        const char* target;
        Verdict verdict;
        const char* host;
        uint32_t port;
    };
    const Case cases[] = {
        {"example.com:443", Verdict::Allowed, "example.com", 443},
        {"127.0.0.2:8443", Verdict::Allowed, "127.0.0.2", 8443},
        {"localhost:443", Verdict::Allowed, "localhost", 443}, // a local service, not the proxy
        {"[2001:db8::1]:443", Verdict::Allowed, "2001:db8::1", 443},
        {"example.com:25", Verdict::PortNotAllowed, "", 0},
        {"example.com:80", Verdict::PortNotAllowed, "", 0},
        // Every spelling of the proxy's own address, at its own port.
        {"127.0.0.1:1998", Verdict::OwnAddress, "", 0},
        {"localhost:1998", Verdict::OwnAddress, "", 0},
        {"LocalHost.:1998", Verdict::OwnAddress, "", 0},
        {"app.localhost:1998", Verdict::OwnAddress, "", 0},
        {"127.1:1998", Verdict::OwnAddress, "", 0},
        {"2130706433:1998", Verdict::OwnAddress, "", 0},
        {"0x7f.0.0.1:1998", Verdict::OwnAddress, "", 0},
        {"0177.0.0.1:1998", Verdict::OwnAddress, "", 0},
        {"127.200.3.4:1998", Verdict::OwnAddress, "", 0},
        {"0.0.0.0:1998", Verdict::OwnAddress, "", 0},
        {"0:1998", Verdict::OwnAddress, "", 0},
        {"[::1]:1998", Verdict::OwnAddress, "", 0},
        {"[::ffff:127.0.0.1]:1998", Verdict::OwnAddress, "", 0},
        {"example.com:1998", Verdict::PortNotAllowed, "", 0},
        // Not host:port.
        {"example.com", Verdict::BadTarget, "", 0},
        {"example.com:", Verdict::BadTarget, "", 0},
        {":443", Verdict::BadTarget, "", 0},
        {"example.com:0", Verdict::BadTarget, "", 0},
        {"example.com:65536", Verdict::BadTarget, "", 0},
        {"example.com:4x3", Verdict::BadTarget, "", 0},
        {"example.com:+443", Verdict::BadTarget, "", 0},
        {"user@example.com:443", Verdict::BadTarget, "", 0},
        {"example.com/a:443", Verdict::BadTarget, "", 0},
        {"::1:443", Verdict::BadTarget, "", 0},
        {"[::1]443", Verdict::BadTarget, "", 0},
        {"[::1]", Verdict::BadTarget, "", 0},
        {"[example.com]:443", Verdict::BadTarget, "", 0},
        {"", Verdict::BadTarget, "", 0},
    };
    for (const Case& c : cases)
    {
        Tunnel::Endpoint endpoint;
        EXPECT_EQ(Tunnel::check(c.target, ports, own, endpoint), c.verdict) << c.target;
        if (c.verdict == Verdict::Allowed)
        {
            EXPECT_EQ(endpoint.host, c.host) << c.target;
            EXPECT_EQ(endpoint.port, c.port) << c.target;
        }
    }
    const std::string longHost(300, 'a');
    Tunnel::Endpoint endpoint;
    EXPECT_EQ(Tunnel::check(longHost + ":443", ports, own, endpoint), Verdict::BadTarget);
    EXPECT_EQ((Tunnel::Endpoint{"2001:db8::1", 443}.text()), "[2001:db8::1]:443");
}

TEST(TunnelRules, PortListsAndRefusalPages)
{
    EXPECT_EQ(Tunnel::parsePorts("443"), (std::vector<uint32_t>{443}));
    EXPECT_EQ(Tunnel::parsePorts(" 443,8443;9000\t443 junk 70000 0 -5 22x"), (std::vector<uint32_t>{443, 8443, 9000}));
    EXPECT_TRUE(Tunnel::parsePorts("").empty());
    Tunnel::Endpoint endpoint;
    EXPECT_EQ(Tunnel::check("example.com:443", "", 1998, endpoint), Verdict::PortNotAllowed);

    const std::string port = Tunnel::refusalPage(Verdict::PortNotAllowed, "443,<b>8443");
    EXPECT_EQ(port.rfind("HTTP/1.0 403 ", 0), 0u);
    EXPECT_NE(port.find("\r\n\r\n<HTML>"), std::string::npos);
    EXPECT_NE(port.find("el puerto 443."), std::string::npos);
    EXPECT_EQ(port.find("<b>"), std::string::npos); // the setting's text is never echoed
    EXPECT_NE(Tunnel::refusalPage(Verdict::PortNotAllowed, "443 8443").find("los puertos 443, 8443."),
              std::string::npos);
    const std::string own = Tunnel::refusalPage(Verdict::OwnAddress, "443");
    EXPECT_EQ(own.rfind("HTTP/1.0 403 ", 0), 0u);
    EXPECT_NE(own.find("s&iacute; mismo"), std::string::npos);
}

bool parseConnect(const char* request, std::string& target)
{
    return Tunnel::parseConnect(HttpHead::parse(request, HttpHead::Kind::Request), target);
}

TEST(TunnelRules, ConnectRequestLine)
{
    std::string target;
    EXPECT_TRUE(parseConnect("CONNECT example.com:443 HTTP/1.1\r\nHost: x\r\n\r\n", target));
    EXPECT_EQ(target, "example.com:443");
    EXPECT_TRUE(parseConnect("connect a:1 HTTP/1.0\r\n\r\n", target));
    EXPECT_EQ(target, "a:1");
    // A request line without a target is no head at all: the frame answers it with a 400 first.
    EXPECT_FALSE(parseConnect("CONNECT \r\n\r\n", target));
    EXPECT_FALSE(parseConnect("GET http://a/ HTTP/1.0\r\n\r\n", target));
    EXPECT_FALSE(parseConnect("CONNECTED a:1 HTTP/1.0\r\n\r\n", target));
    EXPECT_FALSE(parseConnect("GET / HTTP/1.0\r\nCONNECT a:1 HTTP/1.0\r\n\r\n", target));
}

TEST(TunnelRules, SettingsAndTheirDefaults)
{
    SettingsStore store;
    TunnelSettings::writeDefaults(store);
    ASSERT_NE(store.getString("BASE", "_TUNNELPORTS"), nullptr);
    EXPECT_STREQ(store.getString("BASE", "_TUNNELPORTS"), "443");
    store.setString("BASE", "_TUNNELPORTS", "443,8443");
    TunnelSettings::writeDefaults(store); // an existing value stays
    store.setBool("BASE", "_USEPROXY", true);
    store.setString("BASE", "_PROXYNAME", "proxy.example");
    store.setString("BASE", "_PROXYPORT", "3128");
    store.setString("BASE", "_TIMEOUT", "0");
    store.setString("BASE", "_RETRY", "5");
    const TunnelSettings s = TunnelSettings::read(store);
    EXPECT_TRUE(s.useProxy);
    EXPECT_EQ(s.proxyName, "proxy.example");
    EXPECT_EQ(s.proxyPort, 3128u);
    EXPECT_EQ(s.timeoutSeconds, 30u); // 0 would mean no time-out at all
    EXPECT_EQ(s.attempts, 5);
    EXPECT_EQ(s.tunnelPorts, "443,8443");
    const TunnelSettings empty = TunnelSettings::read(SettingsStore());
    EXPECT_FALSE(empty.useProxy);
    EXPECT_EQ(empty.proxyPort, 80u);
    EXPECT_EQ(empty.attempts, 3);
    EXPECT_EQ(empty.tunnelPorts, "443");
}

// --- tunnels on the loop ------------------------------------------------------------------------

TEST(Tunnel, RelaysBothWaysDirectlyIncludingBytesSentWithTheRequest)
{
    ThreadServer origin(echo);
    TunnelHarness harness(settingsFor(origin.port()));
    const std::string target = "127.0.0.2:" + std::to_string(origin.port());
    const std::string big = pattern(3 * 1024 * 1024 + 7);
    std::string header, early, back;
    harness.drive(
        [&](int fd)
        {
            // A client that does not wait for the answer before its first bytes.
            sendAll(fd, connectRequest(target) + "early");
            header = receive(fd, Tunnel::EstablishedReply.size());
            early = receive(fd, 5);
            std::thread writer([&] { sendAll(fd, big); });
            back = receive(fd, big.size());
            writer.join();
        });
    EXPECT_EQ(header, Tunnel::EstablishedReply);
    EXPECT_EQ(early, "early");
    EXPECT_TRUE(back == big) << "received " << back.size() << " of " << big.size() << " bytes, or different ones";
    EXPECT_EQ(harness.done, 1);
    EXPECT_TRUE(harness.connections.empty());
    // Counted: what came from the network and went to the browser; not the tunnel's own line.
    EXPECT_EQ(harness.received, static_cast<int64_t>(big.size() + 5));
    EXPECT_EQ(harness.relayed, static_cast<int64_t>(big.size() + 5));
    EXPECT_GT(harness.activity, 0);
    std::string credentials;
    EXPECT_EQ(harness.hostTable.lookup("127.0.0.2", credentials), "127.0.0.2");
}

TEST(Tunnel, OriginCloseFlushesWhatIsPendingToTheBrowser)
{
    const std::string reply = pattern(2 * 1024 * 1024, 3);
    ThreadServer origin([&](int fd) { sendAll(fd, "server speaks first:" + reply); });
    TunnelHarness harness(settingsFor(origin.port()));
    std::string answer;
    harness.drive(
        [&](int fd)
        {
            sendAll(fd, connectRequest("127.0.0.2:" + std::to_string(origin.port())));
            // Slow to start reading: the origin has long closed by then.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            answer = receiveUntilClose(fd);
        });
    EXPECT_TRUE(answer == std::string(Tunnel::EstablishedReply) + "server speaks first:" + reply)
        << answer.size() << " bytes";
    EXPECT_EQ(harness.done, 1);
}

// A fake upstream proxy: records the request header it got, answers with answer, then echoes
// when the answer is 2xx.
struct UpstreamProxy
{
    explicit UpstreamProxy(std::string answer, bool silent = false)
        : answer(std::move(answer)), server(
                                         [this, silent](int fd)
                                         {
                                             const std::string header = receiveHeader(fd);
                                             {
                                                 std::lock_guard<std::mutex> lock(mutex);
                                                 headers.push_back(header);
                                             }
                                             if (silent)
                                             {
                                                 receiveUntilClose(fd, 3000);
                                                 return;
                                             }
                                             sendAll(fd, this->answer);
                                             if (this->answer.find(" 200 ") != std::string::npos)
                                             {
                                                 echo(fd);
                                                 return;
                                             }
                                             // After a refusal, nothing more may come: the
                                             // browser's bytes would read as a new request.
                                             const std::string more = receiveUntilClose(fd, 2000);
                                             std::lock_guard<std::mutex> lock(mutex);
                                             afterRefusal += more;
                                             refusalsHeard = refusalsHeard + 1;
                                         },
                                         "127.0.0.3")
    {
    }
    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return headers;
    }

    std::string answer;
    std::mutex mutex;
    std::vector<std::string> headers;
    std::string afterRefusal;
    std::atomic<int> refusalsHeard{0};
    ThreadServer server;
};

TEST(Tunnel, GoesThroughTheUpstreamProxyWithAConnectOfItsOwn)
{
    struct Case
    {
        std::string answer;
        std::string expected; // what the browser gets before its own bytes come back
        bool echoes;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\n", std::string(Tunnel::EstablishedReply),
         true},
        {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", std::string(RequestRules::SiteNotFoundReply), false},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", std::string(RequestRules::SiteNotFoundReply), false},
    };
    for (const Case& c : cases)
    {
        UpstreamProxy proxy(c.answer);
        TunnelSettings settings = settingsFor(443);
        settings.useProxy = true;
        settings.proxyName = "127.0.0.3";
        settings.proxyPort = static_cast<uint32_t>(proxy.server.port());
        TunnelHarness harness(settings);
        std::string answer;
        harness.drive(
            [&](int fd)
            {
                // The first bytes come with the request, before any answer.
                sendAll(fd, connectRequest("origin.example:443") + "early");
                answer = receive(fd, c.expected.size());
                if (c.echoes)
                {
                    answer += receive(fd, 5);
                    sendAll(fd, "ping");
                    answer += receive(fd, 4);
                }
                else
                {
                    answer += receiveUntilClose(fd);
                }
            });
        EXPECT_EQ(answer, c.echoes ? c.expected + "earlyping" : c.expected) << c.answer;
        ASSERT_EQ(proxy.received().size(), 1u) << "a refusal is not retried: " << c.answer;
        EXPECT_EQ(proxy.received()[0], "CONNECT origin.example:443 HTTP/1.0\r\nHost: origin.example:443\r\n\r\n");
        EXPECT_EQ(harness.done, 1);
        // The proxy's answer header is received from the network, but is not relayed.
        EXPECT_EQ(harness.relayed, c.echoes ? 9 : 0);
        EXPECT_EQ(harness.received, static_cast<int64_t>(c.answer.size() + (c.echoes ? 9 : 0)));
        if (!c.echoes)
        {
            for (int i = 0; i < 300 && proxy.refusalsHeard == 0; ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::lock_guard<std::mutex> lock(proxy.mutex);
            EXPECT_EQ(proxy.refusalsHeard, 1);
            EXPECT_EQ(proxy.afterRefusal, "") << c.answer;
        }
    }
}

TEST(Tunnel, FailedAttemptsEndWithSiteNotFound)
{
    // Refused connections, and an upstream proxy that never answers its CONNECT.
    {
        TunnelSettings settings = settingsFor(443);
        settings.attempts = 3;
        TunnelHarness harness(settings);
        harness.forced = Tunnel::Endpoint{"127.0.0.2", static_cast<uint32_t>(closedPort("127.0.0.2"))};
        std::string answer;
        harness.drive(
            [&](int fd)
            {
                sendAll(fd, connectRequest("refused.example:443"));
                answer = receiveUntilClose(fd);
            });
        EXPECT_EQ(answer, RequestRules::SiteNotFoundReply);
        EXPECT_EQ(harness.attemptsOfLast, 3);
    }
    {
        UpstreamProxy proxy("", true);
        TunnelSettings settings = settingsFor(443);
        settings.useProxy = true;
        settings.proxyName = "127.0.0.3";
        settings.proxyPort = static_cast<uint32_t>(proxy.server.port());
        settings.timeoutSeconds = 1;
        settings.attempts = 2;
        TunnelHarness harness(settings);
        std::string answer;
        harness.drive(
            [&](int fd)
            {
                sendAll(fd, connectRequest("slow.example:443"));
                answer = receiveUntilClose(fd, 10000);
            });
        EXPECT_EQ(answer, RequestRules::SiteNotFoundReply);
        EXPECT_EQ(harness.attemptsOfLast, 2);
        EXPECT_EQ(proxy.received().size(), 2u);
    }
}

TEST(Tunnel, RefusedTargetsGetTheirPageAndTheConnectionEnds)
{
    ThreadServer origin(echo);
    TunnelHarness harness(settingsFor(origin.port()));
    const std::string own = "127.0.0.1:" + std::to_string(harness.port());
    struct Case
    {
        std::string target;
        std::string status;
    };
    const Case cases[] = {
        {"127.0.0.2:25", "HTTP/1.0 403 "},
        {own, "HTTP/1.0 403 "},
        {"localhost:" + std::to_string(harness.port()), "HTTP/1.0 403 "},
        {"127.0.0.2", "HTTP/1.0 400 "},
    };
    for (const Case& c : cases)
    {
        std::string answer;
        harness.drive(
            [&](int fd)
            {
                sendAll(fd, connectRequest(c.target));
                answer = receiveUntilClose(fd);
            });
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.target << ": " << answer;
    }
    EXPECT_EQ(harness.tunnelsMade, 0);
    EXPECT_EQ(origin.connections(), 0);
}

TEST(Tunnel, AnAddressThatTurnsOutToBeTheProxyItselfIsRefusedOnceConnected)
{
    TunnelHarness harness(settingsFor(443));
    // As a name that resolved to 127.0.0.1 would arrive: past the check, at the proxy's port.
    harness.forced = Tunnel::Endpoint{"127.0.0.1", static_cast<uint32_t>(harness.port())};
    std::string answer;
    harness.drive(
        [&](int fd)
        {
            sendAll(fd, connectRequest("innocent.example:443"));
            answer = receiveUntilClose(fd);
        });
    EXPECT_EQ(answer.rfind("HTTP/1.0 403 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("s&iacute; mismo"), std::string::npos);
    EXPECT_EQ(harness.tunnelsMade, 1); // the self-connection was not turned into a second tunnel
    EXPECT_TRUE(runUntil([&] { return harness.connections.empty(); }, 2000));
}

TEST(Tunnel, AReaderThatStallsMakesTheOtherSideWait)
{
    constexpr size_t Total = 50 * 1024 * 1024;
    // The highest backlog a direction may reach: the limit plus one delivery.
    constexpr int64_t Bound = Tunnel::PendingLimit + AsyncSocket::GatherLimit;

    // Origin to browser: the origin sends 50 MB, the browser reads nothing for a while.
    {
        std::atomic<size_t> originSent{0};
        ThreadServer origin(
            [&](int fd)
            {
                const std::string block = pattern(1 << 20, 9);
                for (size_t sent = 0; sent < Total; sent += block.size())
                {
                    if (!sendAll(fd, block))
                    {
                        return;
                    }
                    originSent += block.size();
                }
            });
        TunnelHarness harness(settingsFor(origin.port()));
        size_t got = 0;
        bool intact = true;
        size_t sentWhileStalled = 0;
        harness.drive(
            [&](int fd)
            {
                sendAll(fd, connectRequest("127.0.0.2:" + std::to_string(origin.port())));
                if (receive(fd, Tunnel::EstablishedReply.size()) != Tunnel::EstablishedReply)
                {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                sentWhileStalled = originSent;
                const std::string block = pattern(1 << 20, 9);
                std::vector<char> buffer(1 << 16);
                while (got < Total && waitReadable(fd, 10000))
                {
                    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                    if (n <= 0)
                    {
                        break;
                    }
                    for (ssize_t i = 0; i < n && intact; ++i)
                    {
                        intact = buffer[static_cast<size_t>(i)] == block[(got + static_cast<size_t>(i)) % block.size()];
                    }
                    got += static_cast<size_t>(n);
                }
            },
            60000);
        EXPECT_LT(sentWhileStalled, Total / 2) << "the origin was never made to wait";
        EXPECT_EQ(got, Total);
        EXPECT_TRUE(intact);
        EXPECT_GT(harness.maxToBrowser, 0);
        EXPECT_LE(harness.maxToBrowser, Bound);
    }

    // Browser to origin: the browser sends 50 MB, the origin reads nothing for a while.
    {
        std::atomic<size_t> originGot{0};
        ThreadServer origin(
            [&](int fd)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                std::vector<char> buffer(1 << 16);
                while (originGot < Total && waitReadable(fd, 10000))
                {
                    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                    if (n <= 0)
                    {
                        break;
                    }
                    originGot += static_cast<size_t>(n);
                }
            });
        TunnelHarness harness(settingsFor(origin.port()));
        harness.drive(
            [&](int fd)
            {
                sendAll(fd, connectRequest("127.0.0.2:" + std::to_string(origin.port())));
                if (receive(fd, Tunnel::EstablishedReply.size()) != Tunnel::EstablishedReply)
                {
                    return;
                }
                const std::string block = pattern(1 << 20, 1);
                for (size_t sent = 0; sent < Total; sent += block.size())
                {
                    sendAll(fd, block);
                }
                // Stay until the origin has it all: closing first would drop the tail.
                for (int i = 0; i < 1000 && originGot < Total; ++i)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            },
            60000);
        EXPECT_EQ(originGot, Total);
        EXPECT_GT(harness.maxToOrigin, 0);
        EXPECT_LE(harness.maxToOrigin, Bound);
    }
}

TEST(Tunnel, IdleTunnelStopsHoldingTheLookAheadBack)
{
    // Still connecting (the upstream proxy has not answered): that is browser activity.
    {
        UpstreamProxy proxy("", true);
        TunnelSettings settings = settingsFor(443);
        settings.useProxy = true;
        settings.proxyName = "127.0.0.3";
        settings.proxyPort = static_cast<uint32_t>(proxy.server.port());
        TunnelHarness harness(settings);
        const int fd = connectTo("127.0.0.1", harness.port());
        sendAll(fd, connectRequest("slow.example:443"));
        ASSERT_TRUE(runUntil([&] { return proxy.received().size() == 1; }));
        ASSERT_NE(harness.only(), nullptr);
        EXPECT_FALSE(harness.only()->isOpen());
        EXPECT_TRUE(harness.only()->blocksLookAhead(platform::tickCount() + 60000));
        ::close(fd);
        EXPECT_TRUE(runUntil([&] { return harness.connections.empty(); }));
    }

    ThreadServer origin(echo);
    TunnelHarness harness(settingsFor(origin.port()));
    std::atomic<int> step{0};
    bool openBlocks = false;
    bool idleBlocks = true;
    std::thread client(
        [&]
        {
            const int fd = connectTo("127.0.0.1", harness.port());
            sendAll(fd, connectRequest("127.0.0.2:" + std::to_string(origin.port())));
            receive(fd, Tunnel::EstablishedReply.size());
            sendAll(fd, "x");
            receive(fd, 1);
            step = 1;
            while (step != 2)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::close(fd);
        });
    ASSERT_TRUE(runUntil([&] { return step == 1; }));
    Tunnel* tunnel = harness.only();
    ASSERT_NE(tunnel, nullptr);
    EXPECT_TRUE(tunnel->isOpen());
    const uint32_t last = tunnel->lastActivityTick();
    openBlocks = tunnel->blocksLookAhead(last + Tunnel::IdleAfterMs - 1);
    idleBlocks = tunnel->blocksLookAhead(last + Tunnel::IdleAfterMs);
    step = 2;
    client.join();
    EXPECT_TRUE(runUntil([&] { return harness.connections.empty(); }));
    EXPECT_TRUE(openBlocks);
    EXPECT_FALSE(idleBlocks);
    EXPECT_GE(harness.activity, 1);
}

} // namespace
} // namespace tarvello::test
