#include "front/BrowserConnection.h"

#include "foundation/SettingsStore.h"
#include "front/ExchangeOwner.h"
#include "front/OfflineMode.h"
#include "front/OfflinePage.h"
#include "front/QuietWait.h"
#include "front/RequestRules.h"
#include "net/AsyncSocket.h"
#include "net/SocketEventSink.h"
#include "origin/HostTable.h"
#include "stores/Statistics.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvello::test
{
namespace
{

// A transport that takes what it is given up to a room, and may hold bytes as a TLS session
// holds records the socket did not take yet.
class FakeTransport : public BrowserTransport
{
public:
    bool receive(std::string_view bytes, std::string_view& plain) override
    {
        plain = bytes;
        return open;
    }
    int64_t send(std::string_view first, std::string_view second) override
    {
        const std::string both = std::string(first) + std::string(second);
        const size_t taken = std::min(both.size(), room);
        out.append(both, 0, taken);
        if (wire != nullptr)
        {
            wire->append(both, 0, taken);
        }
        room -= taken;
        return static_cast<int64_t>(taken);
    }
    bool holding() const override { return held; }
    bool flush() override
    {
        held = false;
        return true;
    }
    bool splices() const override { return false; }
    int64_t sendFromPipe(platform::SplicePipe&) override { return -1; }
    void setReadingPaused(bool value) override { paused = value; }
    bool isReadingPaused() const override { return paused; }
    bool handshaking() const override { return false; }
    void close(bool cut) override { closed = cut ? "reset" : "close"; }

    std::string out;
    std::string* wire = nullptr; // also every byte sent, when set
    size_t room = SIZE_MAX;
    bool held = false;
    bool open = true;
    bool paused = false;
    std::string closed;
};

class NullSink : public SocketEventSink
{
public:
    void onTick(AsyncSocket&) override {}
    void onAcceptedEvent(AsyncSocket&, SocketEvent, SocketHandle) override {}
    void onSocketEvent(AsyncSocket&, SocketEvent) override {}
    void onAcceptedData(AsyncSocket&, const char*, int, SocketHandle) override {}
    void onSocketData(AsyncSocket&, const char*, int) override {}
};

// The Engine's side as one connection sees it: nothing but the parts a request reaches before
// the network (offline, so that a request for a site is answered without one).
class FakeOwner : public ExchangeOwner
{
public:
    FakeOwner()
    {
        parts_.settings = &settings;
        parts_.statistics = &statistics;
        parts_.hostTable = &hosts;
        parts_.offline = &offline;
        parts_.quietWait = &quiet;
        std::vector<std::string> none;
        (void)offline.set(true, none);
    }

    const ExchangeParts& parts() const override { return parts_; }
    int configuredPort() const override { return 1998; }
    void requestKnown(bool) override {}
    void browserArrived() override {}
    void browserAtWork(bool) override {}
    bool outgoingFree() const override { return true; }
    void takeOutgoing() override {}
    void releaseOutgoing() override {}
    bool mayRetryOutgoing() const override { return true; }
    tls::InterceptContext* interceptContext() override { return nullptr; }
    void passThroughSite(const Url&) override {}
    void setOffline(bool) override {}
    void complete(BrowserConnection& connection) override
    {
        ++completed;
        finished = connection.finish();
        if (finished->closing != nullptr)
        {
            finished->closing->close(finished->cut);
        }
    }

    SettingsStore settings;
    Statistics statistics;
    HostTable hosts;
    OfflineMode offline;
    QuietWait quiet;
    int completed = 0;
    std::optional<BrowserConnection::Finished> finished;

private:
    ExchangeParts parts_;
};

class BrowserConnectionTest : public ::testing::Test
{
protected:
    // A connection whose transport the test watches; tls: carried inside an intercepted site's
    // TLS, as after a CONNECT.
    BrowserConnection& open(bool tls)
    {
        auto plain = std::make_unique<FakeTransport>();
        wire.clear();
        plain->wire = &wire;
        transport = plain.get();
        connection = std::make_unique<BrowserConnection>(owner, listener, 7, std::move(plain));
        if (tls)
        {
            auto inner = std::make_unique<FakeTransport>();
            transport = inner.get();
            connection->startTls(std::move(inner), "https://site.test");
            EXPECT_EQ(wire, Tunnel::EstablishedReply);
        }
        return *connection;
    }
    void feed(std::string_view bytes) { connection->onData(bytes.data(), static_cast<int>(bytes.size())); }

    NullSink sink;
    AsyncSocket listener{&sink, std::string(), 0, 4};
    FakeOwner owner;
    std::unique_ptr<BrowserConnection> connection;
    FakeTransport* transport = nullptr;
    std::string wire; // what the socket's own transport sent
};

// One status line each way a request may be routed, on a plain connection and inside TLS; the
// connection is kept only when the browser asked and the answer says so.
TEST_F(BrowserConnectionTest, FramesRoutesAndKeepsOrClosesOnEitherTransport)
{
    struct Case
    {
        bool tls;
        const char* request;
        const char* status; // the reply's first line; "" for no reply
        bool kept;
    };
    const Case cases[] = {
        {false, "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not supported", false},
        {false, "GET ftp://a.test/ HTTP/1.0\r\n\r\n", "HTTP/1.0 501", false},
        {false, "GET http://a.test/ HTTP/1.0\r\nContent-Length: x\r\n\r\n", "HTTP/1.0 400 Wrong syntax", false},
        {false, "GET http://user:pw@a.test/ HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Wrong syntax", false},
        {false, "GET http://a.test/page HTTP/1.0\r\n\r\n", "HTTP/1.0 503", false},
        {false, "GET http://a.test/page HTTP/1.1\r\nHost: a.test\r\n\r\n", "HTTP/1.0 503", false},
        {false, "GETnospace\r\n\r\n", "", false},
        // Inside a site's TLS: origin-form only, and no page of the proxy's own.
        {true, "GET /page HTTP/1.1\r\nHost: site.test\r\n\r\n", "HTTP/1.0 503", false},
        {true, "GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n", "HTTP/1.0 400 Wrong syntax", false},
        {true, "CONNECT a.test:443 HTTP/1.1\r\n\r\n", "HTTP/1.0 400 Wrong syntax", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.request);
        owner.completed = 0;
        owner.finished.reset();
        BrowserConnection& browser = open(c.tls);
        feed(c.request);
        const std::string first = transport->out.substr(0, transport->out.find("\r\n"));
        EXPECT_EQ(first.substr(0, std::string(c.status).size()), c.status);
        if (*c.status == '\0')
        {
            EXPECT_TRUE(browser.ignored);
            EXPECT_EQ(owner.completed, 0);
            continue;
        }
        ASSERT_EQ(owner.completed, 1);
        EXPECT_EQ(owner.finished->next != nullptr, c.kept);
        EXPECT_EQ(transport->closed, c.kept ? "" : "close");
    }
}

TEST_F(BrowserConnectionTest, AnAddressInsideTlsIsTheSitesAndABrowserThatAskedToKeepIsToldItCloses)
{
    open(true);
    feed("GET /a/b?c HTTP/1.1\r\nHost: site.test\r\n\r\n");
    EXPECT_EQ(connection->url.text(), "https://site.test/a/b?c");
    // The offline page for a site's address: the browser asked to keep the connection (HTTP/1.1)
    // and learns that it closes.
    const std::string head = transport->out.substr(0, transport->out.find("\r\n\r\n") + 4);
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
}

TEST_F(BrowserConnectionTest, ARequestIsFramedOnlyOnceWholeAndWhatFollowsItIsTheNextOne)
{
    for (const bool tls : {false, true})
    {
        SCOPED_TRACE(tls);
        owner.completed = 0;
        open(tls);
        const std::string request = tls ? "GET /x HTTP/1.0\r\n" : "GET http://a.test/x HTTP/1.0\r\n";
        // A head that comes in pieces is not acted on before its end.
        feed(request);
        feed("Accept: */*\r");
        EXPECT_EQ(owner.completed, 0);
        EXPECT_EQ(transport->out, "");
        // The end of the head and a second request in one read.
        feed("\n\r\nGET /next HTTP/1.0\r\n\r\n");
        ASSERT_EQ(owner.completed, 1);
        EXPECT_EQ(transport->out.rfind("HTTP/1.0 503", 0), 0u);
        // An HTTP/1.0 request without keep-alive: closed, the rest dropped with it.
        EXPECT_EQ(owner.finished->next, nullptr);
        EXPECT_EQ(transport->closed, "close");
    }
}

TEST_F(BrowserConnectionTest, AFileIsNotDoneWhileTheTransportHoldsPartOfIt)
{
    open(true);
    feed("GET /x HTTP/1.0\r\nX-Wait: 1\r\n");
    // A generated page goes out as the transport takes it: in part while the socket is full,
    // and not done while records wait.
    transport->room = 10;
    transport->held = true;
    connection->sendPage("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(transport->out, "HTTP/1.0 2");
    EXPECT_FALSE(connection->writable);
    EXPECT_FALSE(connection->markDoneWhenFileSent());
    transport->room = SIZE_MAX;
    connection->onWritable();
    EXPECT_EQ(transport->out, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(owner.completed, 1);
}

} // namespace
} // namespace tarvello::test
