#include "browser/DdeLink.h"
#include "browser/DdeConversation.h"
#include "browser/OpenUrlConversation.h"
#include "browser/RunningBrowser.h"

#include "BrowserSandbox.h"
#include "FakeBrowser.h"
#include "platform/DdeService.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tarvello
{
namespace
{

using testing::FakeBrowser;

class DdeLinkTest : public testing::BrowserSandbox
{
protected:
    static bool waitFor(const std::function<bool()>& done)
    {
        return platform::EventLoop::current().runUntil(done, 3000);
    }
};

TEST_F(DdeLinkTest, NoBrowserRunning)
{
    DdeLink link("TTAR");
    EXPECT_EQ(1, link.announced());
    EXPECT_EQ(&link, DdeLink::current());
    EXPECT_EQ(0, findRunningBrowser());
    EXPECT_EQ("", currentBrowserService());
    EXPECT_EQ(0, openPage("jstv.htm", 1998));
}

TEST_F(DdeLinkTest, NetscapeGetsTheControlPanel)
{
    FakeBrowser netscape("NETSCAPE");
    ASSERT_EQ(1, netscape.announced());
    DdeLink link("TTAR");
    ASSERT_EQ(1, findRunningBrowser());
    EXPECT_EQ("NETSCAPE", currentBrowserService());
    EXPECT_EQ(std::vector<std::string>{"WWW_Version"}, netscape.topics());
    EXPECT_EQ(1, openPage("jstv.htm", 1998));
    EXPECT_EQ(1, openPage("a\"b.htm", 8080));
    ASSERT_TRUE(waitFor([&] { return netscape.openedItems().size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"\"http://127.0.0.1:1998/jstv.htm\",,0x0, 0x03,,,",
                                        "\"http://127.0.0.1:8080/a\\\"b.htm\",,0x0, 0x03,,,"}),
              netscape.openedItems());
}

TEST_F(DdeLinkTest, ExplorerIsFoundFirstAndSentToTheRootPage)
{
    FakeBrowser netscape("NETSCAPE");
    FakeBrowser explorer("IEXPLORE");
    DdeLink link("TTAR");
    ASSERT_EQ(1, findRunningBrowser(link));
    EXPECT_EQ("IEXPLORE", currentBrowserService());
    EXPECT_EQ(1, openPage(link, "JSTV.HTM", 1998));
    EXPECT_EQ(1, openPage(link, "config?", 1998));
    ASSERT_TRUE(waitFor([&] { return explorer.openedItems().size() == 2; }));
    EXPECT_EQ("\"http://127.0.0.1:1998/\",,0x0, 0x03,,,", explorer.openedItems()[0]);
    EXPECT_EQ("\"http://127.0.0.1:1998/config?\",,0x0, 0x03,,,", explorer.openedItems()[1]);
    EXPECT_TRUE(netscape.openedItems().empty());
}

TEST_F(DdeLinkTest, RefusedOpenUrlSendsNothing)
{
    FakeBrowser opera("Opera", false);
    DdeLink link("TTAR");
    ASSERT_EQ(1, findRunningBrowser(link));
    EXPECT_EQ("Opera", currentBrowserService());
    EXPECT_EQ(0, openPage(link, "jstv.htm", 1998));
}

TEST_F(DdeLinkTest, OtherProgramsAreAcceptedAndTheirCommandsAnsweredBusy)
{
    DdeLink link("TTAR");
    ASSERT_EQ(1, link.announced());
    struct Client : platform::DdeHandler
    {
        bool ddeConnect(std::string_view, std::string_view) override { return false; }
        void ddeDisconnect(uint32_t) override {}
        std::optional<std::string> ddeRequest(uint32_t, std::string_view, std::string_view) override { return {}; }
        uint16_t ddeExecute(uint32_t, std::string_view, std::string_view) override { return 0; }
        void ddeTransactionComplete(uint32_t, uint32_t, const std::string*) override {}
    };
    // The other program is a thread that blocks in its calls while our loop answers.
    platform::EventLoop& ours = platform::EventLoop::current();
    std::promise<int> answer;
    std::future<int> status = answer.get_future();
    std::thread other(
        [&ours, &answer]
        {
            platform::EventLoop loop;
            Client client;
            platform::DdeService dde(client, loop);
            const uint32_t conversation = dde.connect("ttar", "AnyTopic");
            answer.set_value(conversation == 0 ? -1 : static_cast<int>(dde.execute(conversation, "[Quit]")));
            ours.post([] {}); // wakes our loop to see the answer
        });
    const bool answered =
        waitFor([&] { return status.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    other.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(platform::DdeService::Busy, status.get());
}

TEST_F(DdeLinkTest, ConversationsLeaveTheLinkAndPendingOnesEndWithIt)
{
    FakeBrowser netscape("NETSCAPE");
    auto link = std::make_unique<DdeLink>("TTAR");
    {
        DdeConversation refused(*link, "NETSCAPE", "WWW_Nothing");
        EXPECT_FALSE(refused.isConnected());
        int calls = 0;
        struct Counting : DdeConversation
        {
            Counting(DdeLink& l, int& c) : DdeConversation(l, "", "WWW_OpenURL"), calls(c) {}
            void completed(const std::string* data) override { calls += data == nullptr ? 1 : 100; }
            int& calls;
        } unconnected(*link, calls);
        unconnected.request("x");
        EXPECT_EQ(1, calls); // completed at once, without data
    }
    // A request whose reply has not been handled when the link ends: the conversation goes with
    // the link (the sanitizer build reports a leak otherwise).
    auto* pending = new OpenUrlConversation(*link, "NETSCAPE", "http://127.0.0.1:1998/");
    ASSERT_TRUE(pending->isConnected());
    pending->request(pending->item());
    link.reset();
    EXPECT_EQ(nullptr, DdeLink::current());
}

} // namespace
} // namespace tarvello
