/*
 * Exercises DdeService over Unix sockets in a private runtime directory, where a service announced
 * as TTAR appears as the file dde-TTAR. A client service connects to a name and topic, then sends
 * executes, which return their answer directly, and requests, whose answers arrive later through
 * the handler while the event loop runs. The server side runs on a second thread with its own
 * loop, or is played by bare socket calls where a peer has to misbehave. Recorder is the handler
 * on both sides and keeps what the tests compare.
 */
#include "platform/DdeService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using tarvello::platform::DdeHandler;
using tarvello::platform::DdeService;
using tarvello::platform::EventLoop;

namespace
{

// Handler with fixed answers for the server side and a log for the client side. It has no locking:
// each service gets its own Recorder, used on the thread that runs that service's loop.
struct Recorder : DdeHandler
{
    bool ddeConnect(std::string_view, std::string_view topic) override { return topic != "Refused"; }
    void ddeDisconnect(uint32_t conversation) override { disconnected.push_back(conversation); }
    std::optional<std::string> ddeRequest(uint32_t, std::string_view topic, std::string_view item) override
    {
        // Having no data for an item is an answer too: the client's transaction still completes,
        // with a null pointer in place of the text.
        if (item == "none")
        {
            return std::nullopt;
        }
        // Echoing topic and item lets the client check that both crossed the socket unchanged.
        return std::string(topic) + "|" + std::string(item);
    }
    uint16_t ddeExecute(uint32_t, std::string_view, std::string_view command) override
    {
        return command == "ok" ? DdeService::Ack : 0;
    }
    void ddeTransactionComplete(uint32_t conversation, uint32_t transaction, const std::string* data) override
    {
        // The marker keeps a missing answer distinct from an empty one.
        completions.emplace_back(conversation, transaction, data == nullptr ? "<none>" : *data);
    }
    std::vector<uint32_t> disconnected;
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> completions;
};

class DdeServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Process id and test name make the directory unique, so test processes running side by
        // side do not meet each other's sockets.
        directory_ =
            std::filesystem::temp_directory_path() / ("tvdde-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
        setenv("TARVELLO_RUNTIME_DIR", directory_.c_str(), 1);
        EventLoop::current();
    }
    void TearDown() override
    {
        unsetenv("TARVELLO_RUNTIME_DIR");
        std::filesystem::remove_all(directory_);
    }

    // Runs a service announcing name on its own thread while body runs on this one.
    template <typename Body> void withServer(const std::string& name, Body body)
    {
        // The promise is fulfilled only after announce, so body can connect at once without
        // retrying.
        std::promise<EventLoop*> ready;
        std::thread server(
            [&]
            {
                // Declared before the service, so it is destroyed after it; the service holds on
                // to this loop for as long as it lives.
                EventLoop loop;
                Recorder handler;
                DdeService service(handler, loop);
                EXPECT_EQ(1, service.announce(name));
                ready.set_value(&loop);
                loop.run();
            });
        EventLoop* loop = ready.get_future().get();
        body();
        // The stop is posted so that it runs on the server's own thread. The pointer stays good
        // until then, because the loop lives on that thread's stack until run returns. A failed
        // ASSERT inside body leaves only the lambda, so the thread is still stopped and joined.
        loop->post([loop] { loop->stop(); });
        server.join();
    }

    std::filesystem::path directory_;
};

TEST_F(DdeServiceTest, NamesAreCheckedAndLiveNamesKept)
{
    Recorder handler;
    DdeService service(handler);
    // The name becomes part of a file name, so separators, dot names, blanks and the empty name
    // are turned down with 0.
    for (const char* bad : {"", "../TTAR", "a/b", "..", "with space"})
    {
        EXPECT_EQ(0, service.announce(bad)) << bad;
    }
    EXPECT_EQ(0, service.announce(std::string(64, 'A')));
    EXPECT_EQ(1, service.announce("TTAR"));
    EXPECT_TRUE(std::filesystem::is_socket(directory_ / "dde-TTAR"));

    Recorder otherHandler;
    DdeService other(otherHandler);
    // Letter case does not distinguish names: ttar meets the existing dde-TTAR, just as Opera maps
    // to dde-OPERA below.
    EXPECT_EQ(0, other.announce("ttar")); // a live process holds it
    service.withdraw("TTAR");
    EXPECT_FALSE(std::filesystem::exists(directory_ / "dde-TTAR"));

    // A file that is not a socket is not ours to remove.
    std::ofstream(directory_ / "dde-OPERA") << "user file";
    EXPECT_EQ(0, other.announce("Opera"));
    EXPECT_TRUE(std::filesystem::is_regular_file(directory_ / "dde-OPERA"));
}

TEST_F(DdeServiceTest, SocketLeftByAnEndedProcessIsReplaced)
{
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (directory_ / "dde-NETSCAPE").string();
        std::strcpy(address.sun_path, path.c_str());
        // bind creates the socket file and close does not remove it, so the name stays in the
        // directory with nobody behind it.
        ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        close(fd); // bound, never listening: what a crashed server leaves
    }
    Recorder handler;
    DdeService service(handler);
    EXPECT_EQ(1, service.announce("NETSCAPE"));
}

TEST_F(DdeServiceTest, RequestsAndExecutesAreAnswered)
{
    withServer("NETSCAPE",
               [&]
               {
                   Recorder handler;
                   DdeService client(handler);
                   // Both a topic the server refuses and a name nobody announced give conversation
                   // 0.
                   EXPECT_EQ(0u, client.connect("NETSCAPE", "Refused"));
                   EXPECT_EQ(0u, client.connect("IEXPLORE", "WWW_Version"));
                   const uint32_t conversation = client.connect("netscape", "WWW_OpenURL");
                   ASSERT_NE(0u, conversation);
                   EXPECT_EQ(DdeService::Ack, client.execute(conversation, "ok"));
                   // request returns a transaction number without waiting; the answer is matched
                   // to it later in ddeTransactionComplete.
                   const uint32_t first = client.request(conversation, "\"http://127.0.0.1:1998/\",,0x0, 0x03,,,");
                   const uint32_t second = client.request(conversation, "none");
                   EXPECT_EQ(0, client.execute(conversation, "refused")); // replies of the requests wait
                   ASSERT_TRUE(EventLoop::current().runUntil([&] { return handler.completions.size() == 2; }, 3000));
                   // Quotes, commas and blanks in the item come back as sent, and completions
                   // arrive in the order of the requests.
                   EXPECT_EQ(std::make_tuple(conversation, first,
                                             std::string("WWW_OpenURL|\"http://127.0.0.1:1998/\",,0x0, 0x03,,,")),
                             handler.completions[0]);
                   EXPECT_EQ(std::make_tuple(conversation, second, std::string("<none>")), handler.completions[1]);
                   client.disconnect(conversation);
                   EXPECT_FALSE(client.isConnected(conversation));
                   // A conversation that has ended yields transaction 0, so no completion is to be
                   // expected for it.
                   EXPECT_EQ(0u, client.request(conversation, "late"));
               });
}

TEST_F(DdeServiceTest, PeerThatGoesAwayEndsPendingRequestsWithoutData)
{
    // A hand-made server that accepts the conversation, reads the request and hangs up.
    const std::string path = (directory_ / "dde-MOSAIC").string();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // Listening starts before the client connects, so the connection is queued even if the thread
    // has not reached accept yet.
    ASSERT_EQ(0, listen(listener, 1));
    // A thread of its own is needed because connect on the client side waits for the reply written
    // here.
    std::thread server(
        [listener]
        {
            const int fd = accept(listener, nullptr, nullptr);
            char buffer[256];
            const ssize_t got = read(fd, buffer, sizeof buffer); // the connect frame
            const char reply[] = {1, 0, 0, 0, 2, 1};
            EXPECT_GT(got, 0);
            EXPECT_EQ(6, write(fd, reply, sizeof reply));
            EXPECT_GT(read(fd, buffer, sizeof buffer), 0); // the request
            close(fd);
        });
    Recorder handler;
    DdeService client(handler);
    const uint32_t conversation = client.connect("Mosaic", "WWW_OpenURL");
    ASSERT_NE(0u, conversation);
    const uint32_t transaction = client.request(conversation, "x");
    ASSERT_TRUE(EventLoop::current().runUntil([&] { return !handler.disconnected.empty(); }, 3000));
    server.join();
    close(listener);
    // The wait ended on the disconnect notice, and the pending request has been completed by then,
    // exactly once and without data.
    ASSERT_EQ(1u, handler.completions.size());
    EXPECT_EQ(std::make_tuple(conversation, transaction, std::string("<none>")), handler.completions[0]);
    EXPECT_FALSE(client.isConnected(conversation));
}

} // namespace
