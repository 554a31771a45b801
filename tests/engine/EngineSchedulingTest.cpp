#include "EngineSandbox.h"

#include "front/RequestRules.h"

#include <chrono>
#include <thread>

namespace tarvello::test
{
namespace
{

using EngineSchedulingTest = EngineSandbox;

std::string okReply(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(EngineSchedulingTest, FailedAttemptWaitsWhileEveryOriginSocketIsBusy)
{
    writeSettings("[BASE]\r\n_OUTSOCKNO = 1\r\n_RETRY = 2\r\n");
    std::atomic<bool> release{false};
    ScriptedOrigin slow(
        [&](const std::string&)
        {
            while (!release)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return okReply("slow");
        });
    const int closed = closedPort("127.0.0.2");
    start();
    BrowserClient first(engine->listeningPort(),
                        "GET http://127.0.0.2:" + std::to_string(slow.port()) + "/slow HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(loop().runUntil([&] { return engine->busyOutgoing() == 1; }, 2000));
    ASSERT_TRUE(loop().runUntil([&] { return !slow.requests().empty(); }, 2000));

    // A new request goes out at once although the one origin socket allowed is busy.
    const std::string url = "http://127.0.0.2:" + std::to_string(closed) + "/";
    BrowserClient second(engine->listeningPort(), "GET " + url + " HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(loop().runUntil([&] { return host.count(url) == 1; }, 2000));
    // Its failed attempt must wait for the busy socket.
    (void)loop().runUntil([] { return false; }, 300);
    EXPECT_EQ(host.count(url), 1);
    EXPECT_FALSE(second.done());

    release = true;
    ASSERT_TRUE(loop().runUntil([&] { return first.done() && second.done(); }, 5000));
    EXPECT_EQ(first.answer(), okReply("slow"));
    EXPECT_EQ(second.answer(), RequestRules::fetchFailedPage(FetchFailure::Refused, url, "127.0.0.2",
                                                             static_cast<uint32_t>(closed), 30));
    EXPECT_EQ(host.count(url), 2);
    EXPECT_EQ(engine->busyOutgoing(), 0);
}

TEST_F(EngineSchedulingTest, BrowserLeavingMidReplyReleasesItsOriginSocket)
{
    const std::string reply = okReply(std::string(8 * 1024 * 1024, 'z'));
    ScriptedOrigin origin([&](const std::string&) { return reply; });
    start();
    BrowserClient client(
        engine->listeningPort(),
        std::vector<std::string>{"GET http://127.0.0.2:" + std::to_string(origin.port()) + "/big HTTP/1.0\r\n\r\n"}, 0,
        10000, 1000);
    ASSERT_TRUE(loop().runUntil([&] { return client.done(); }, 10000));
    ASSERT_TRUE(loop().runUntil([&] { return engine->connectionCount() == 0; }, 5000));
    EXPECT_EQ(engine->busyOutgoing(), 0);
    ASSERT_FALSE(host.lines.empty());
    EXPECT_EQ(host.lines.back().rfind("Completed http://127.0.0.2:", 0), 0u);
}

TEST_F(EngineSchedulingTest, SlowBrowserCostsBoundedMemoryAndGetsEveryByte)
{
    std::string body(24 * 1024 * 1024, '\0');
    for (size_t i = 0; i < body.size(); i += 4096)
    {
        body[i] = static_cast<char>(i / 4096);
    }
    const std::string reply = okReply(body);
    ScriptedOrigin origin([&](const std::string&) { return reply; });
    start();
    BrowserClient client(
        engine->listeningPort(),
        std::vector<std::string>{"GET http://127.0.0.2:" + std::to_string(origin.port()) + "/big HTTP/1.0\r\n\r\n"}, 0,
        30000, 0, 2);
    int64_t mostInMemory = 0;
    int64_t mostSpooled = 0;
    ASSERT_TRUE(loop().runUntil(
        [&]
        {
            if (BrowserConnection* connection = engine->connectionAt(0))
            {
                mostInMemory =
                    std::max<int64_t>(mostInMemory, static_cast<int64_t>(connection->response.pending().size()));
                mostSpooled = std::max(mostSpooled, connection->response.spooled());
            }
            return client.done();
        },
        32000));
    EXPECT_TRUE(client.answer() == reply);
    // The origin waits for the browser: nothing has to go to the spool file.
    EXPECT_EQ(mostSpooled, 0);
    EXPECT_LE(mostInMemory, RelayBuffer::DefaultMemoryLimit);
}

TEST_F(EngineSchedulingTest, SeventySlowBrowsersAreAllServed)
{
    ScriptedOrigin origin([](const std::string& request)
                          { return okReply(request.substr(4, request.find(' ', 4) - 4)); });
    start();
    const std::string prefix = "http://127.0.0.2:" + std::to_string(origin.port()) + "/page";
    std::vector<std::unique_ptr<BrowserClient>> clients;
    for (int i = 0; i < 70; ++i)
    {
        const std::string line = "GET " + prefix + std::to_string(i) + " HTTP/1.0\r\n";
        // Each one sends its request line, then waits before ending its header.
        clients.push_back(std::make_unique<BrowserClient>(engine->listeningPort(),
                                                          std::vector<std::string>{line, "\r\n"}, 400, 15000));
    }
    int most = 0;
    ASSERT_TRUE(loop().runUntil(
        [&]
        {
            most = std::max(most, engine->connectionCount());
            return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->done(); });
        },
        20000));
    // At most 64 browser connections at once; the rest waited in the backlog and came in later.
    EXPECT_LE(most, 64);
    EXPECT_GE(most, 60);
    for (int i = 0; i < 70; ++i)
    {
        EXPECT_EQ(clients[static_cast<size_t>(i)]->answer(), okReply("/page" + std::to_string(i))) << i;
    }
    EXPECT_EQ(engine->statistics().urlsSent, 70u);
}

TEST_F(EngineSchedulingTest, FileHandedToAConnectionIsSentWhole)
{
    start();
    // Larger than one read chunk, with every byte value.
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
    {
        content[i] = static_cast<char>(i % 251);
    }
    const std::filesystem::path file = directory / "page.tmp";
    std::ofstream(file, std::ios::binary) << content;
    // A browser whose request never ends keeps its connection waiting.
    BrowserClient client(engine->listeningPort(), "GET http://a.test/ HTTP/1.0\r\n", 10000);
    ASSERT_TRUE(loop().runUntil([&] { return engine->connectionCount() == 1; }, 2000));
    BrowserConnection& connection = *engine->connectionAt(0);
    connection.filePath = file.string();
    connection.total = static_cast<int64_t>(content.size());
    connection.sent = 0;
    connection.state = ConnectionState::SendingFile;
    ASSERT_TRUE(loop().runUntil([&] { return client.done(); }, 12000));
    EXPECT_TRUE(client.answer() == content);
    EXPECT_EQ(engine->connectionCount(), 0);
    // Files do not count as relayed network bytes.
    EXPECT_EQ(engine->statistics().relayed, 0u);
}

TEST_F(EngineSchedulingTest, MissingFileEndsTheConnectionWithoutBytes)
{
    start();
    BrowserClient client(engine->listeningPort(), "GET http://a.test/ HTTP/1.0\r\n", 10000);
    ASSERT_TRUE(loop().runUntil([&] { return engine->connectionCount() == 1; }, 2000));
    BrowserConnection& connection = *engine->connectionAt(0);
    connection.filePath = (directory / "gone.html").string();
    connection.total = 500;
    connection.state = ConnectionState::SendingFile;
    ASSERT_TRUE(loop().runUntil([&] { return client.done(); }, 5000));
    EXPECT_EQ(client.answer(), "");
    EXPECT_EQ(engine->connectionCount(), 0);
}

TEST_F(EngineSchedulingTest, OnePassCompletesOneConnection)
{
    start();
    BrowserClient first(engine->listeningPort(), "GET http://a.test/1 HTTP/1.0\r\n", 3000);
    BrowserClient second(engine->listeningPort(), "GET http://a.test/2 HTTP/1.0\r\n", 3000);
    ASSERT_TRUE(loop().runUntil([&] { return engine->connectionCount() == 2; }, 2000));
    engine->connectionAt(0)->state = ConnectionState::Done;
    engine->connectionAt(1)->state = ConnectionState::Done;
    const uint32_t now = platform::tickCount();
    engine->schedule(now);
    EXPECT_EQ(engine->connectionCount(), 1);
    engine->schedule(now + 50);
    EXPECT_EQ(engine->connectionCount(), 0);
    ASSERT_TRUE(loop().runUntil([&] { return first.done() && second.done(); }, 5000));
}

} // namespace
} // namespace tarvello::test
