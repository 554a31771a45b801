#include "EngineSandbox.h"

#include "browser/SetBrowserDialogAutoAnswer.h"
#include "foundation/SettingsStore.h"
#include "lookahead/LookAhead.h"
#include "prefetch/LinkLearning.h"
#include "support/TempDir.h"

namespace tarvello::test
{
namespace
{

using EngineSettingsTest = EngineSandbox;

std::vector<std::string> namesOf(const std::vector<std::pair<std::string, std::string>>& items)
{
    std::vector<std::string> names;
    for (const auto& item : items)
    {
        names.push_back(item.first);
    }
    return names;
}

TEST_F(EngineSettingsTest, FirstStartWritesEveryDefaultInOrderAndCleanExitMarksIt)
{
    start();
    const std::vector<std::string> expected = {"[BASE]",
                                               "_OUTSOCKNO",
                                               "_MAXAHEADS",
                                               "_TIMEOUT",
                                               "_RETRY",
                                               "_MEMALIAS",
                                               "_MEMEMAIL",
                                               "_MEMCACHE",
                                               "_USECACHE",
                                               "_NOADSHOW",
                                               "_NOADAHEAD",
                                               "_USEDONTS",
                                               "_DWTRANSIT",
                                               "_DWPROXTRANSIT",
                                               "_DWFROMCACHE",
                                               "_DWURLTRANSIT",
                                               "_DWURLFROMCACHE",
                                               "_DWNETTIME",
                                               "_DWCACHETIME",
                                               "_DWAHEADNET",
                                               "_DWTUNNELS",
                                               "_DWTUNNELBYTES",
                                               "_DWTIMEUNIT",
                                               "_SHOW",
                                               "DOC",
                                               "HOME",
                                               "_TUNNELPORTS",
                                               "_IDLETIMEOUT",
                                               "_ANYUSER",
                                               "_HTTPSCACHE",
                                               "_NOINTERCEPT",
                                               "_KEEPCACHE",
                                               "_CACHEMB",
                                               "_CLOSEOK",
                                               "[GOHREFCGI]",
                                               "duckduckgo",
                                               "google",
                                               "bing",
                                               "wikipedia",
                                               "startpage",
                                               "ecosia",
                                               "qwant",
                                               "yahoo",
                                               "search.brave",
                                               "[MIME]",
                                               "(default)",
                                               "(CGI output)",
                                               "txt",
                                               "htm",
                                               "html",
                                               "jpg",
                                               "jpeg",
                                               "gif",
                                               "exe",
                                               "bin",
                                               "sit",
                                               "min",
                                               "css",
                                               "png",
                                               "svg",
                                               "ico",
                                               "js",
                                               "[TEMPLATES]",
                                               "MENU",
                                               "AHEAD",
                                               "ALIAS",
                                               "EMAIL",
                                               "CONFIG",
                                               "UNKNOWN",
                                               "_CONFIRM"};
    // Saved at start, while the proxy runs; the sections of the rule objects follow.
    std::vector<std::string> names = namesOf(readIni(settingsPath()));
    ASSERT_GT(names.size(), expected.size());
    EXPECT_EQ(names[expected.size()], "[FEXT]");
    names.resize(expected.size());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(setting("_CLOSEOK"), "FALSE");
    EXPECT_EQ(setting("_OUTSOCKNO"), "6");
    EXPECT_EQ(setting("_MAXAHEADS"), "300");
    EXPECT_EQ(setting("_TIMEOUT"), "30");
    EXPECT_EQ(setting("_RETRY"), "3");
    EXPECT_EQ(setting("_NOADSHOW"), "FALSE");
    EXPECT_EQ(setting("_USEDONTS"), "TRUE");
    EXPECT_EQ(setting("_ANYUSER"), "FALSE");
    EXPECT_EQ(setting("_HTTPSCACHE"), "FALSE");
    EXPECT_EQ(setting("_NOINTERCEPT"), "");
    EXPECT_EQ(setting("DOC"), (directory / "DOC").string());
    EXPECT_EQ(setting("HOME"), "index.htm");
    EXPECT_EQ(setting("sit"), "application/x-stuffit");
    EXPECT_EQ(setting("_CONFIRM"), "_confirm.ht");
    EXPECT_EQ(setting("_USEPROXY"), "<absent>");
    EXPECT_EQ(host.shown, std::vector<bool>{false});

    stop();
    EXPECT_EQ(setting("_CLOSEOK"), "TRUE");
    EXPECT_EQ(setting("_DWURLTRANSIT"), "0");
}

TEST_F(EngineSettingsTest, WithDialogsTheBrowserStartUpRunsAtTheEndOfTheSettingsWork)
{
    // Answered "<Ninguno>": nothing is configured or launched, and the proxy goes on.
    SetBrowserDialogAutoAnswer dialogs;
    engine = std::make_unique<Engine>(&host, settingsPath().string(), 0, &dialogs);
    ASSERT_TRUE(loop().runUntil([this] { return engine->listeningPort() > 0; }, 2000));
    EXPECT_FALSE(engine->quitRequested());
    EXPECT_EQ(engine->browserDialog(), nullptr);
    EXPECT_EQ(setting("_RUNBROWSER"), "2");
    EXPECT_EQ(setting("_DONTPROMPT"), "FALSE");
    // The first-run keys come after the Engine's own, before "_CLOSEOK".
    std::vector<std::string> names = namesOf(readIni(settingsPath()));
    const auto position = [&names](const std::string& name)
    { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(position("_IDLETIMEOUT"), position("_DONTPROMPT"));
    EXPECT_LT(position("_DONTPROMPT"), position("_CLOSEOK"));
    stop();
    EXPECT_EQ(setting("_CLOSEOK"), "TRUE");
}

TEST_F(EngineSettingsTest, KeysAlreadyPresentAreNeverOverwritten)
{
    writeSettings("[BASE]\r\n_RETRY = 9\r\n_SHOW = TRUE\r\n_MEMCACHE = no\r\nDOC = /elsewhere\r\n"
                  "[GOHREFCGI]\r\nmine = FALSE\r\n[MIME]\r\ntxt = text/x-mine\r\n");
    start();
    EXPECT_EQ(setting("_RETRY"), "9");
    EXPECT_EQ(setting("_MEMCACHE"), "no");
    EXPECT_EQ(setting("DOC"), "/elsewhere");
    EXPECT_EQ(setting("txt"), "text/x-mine");
    EXPECT_EQ(setting("html"), "text/html");
    // A search-site section with one key is left alone.
    EXPECT_EQ(setting("mine"), "FALSE");
    EXPECT_EQ(setting("yahoo"), "<absent>");
    EXPECT_EQ(host.shown, std::vector<bool>{true});
    EXPECT_FALSE(engine->readFlag("_MEMCACHE"));
    EXPECT_TRUE(engine->readFlag("_MEMALIAS"));
    EXPECT_EQ(engine->readInt("_RETRY", 3), 9);
}

TEST_F(EngineSettingsTest, EmptySearchSiteSectionIsRefilled)
{
    writeSettings("[BASE]\r\n[GOHREFCGI]\r\n[MIME]\r\n");
    start();
    EXPECT_EQ(setting("duckduckgo"), "TRUE");
    EXPECT_EQ(setting("wikipedia"), "TRUE");
    EXPECT_EQ(setting("altavista"), "<absent>");
}

TEST_F(EngineSettingsTest, CountersSurviveRestartsIn64Bits)
{
    writeSettings("[BASE]\r\n_DWTRANSIT = 8589934592\r\n_DWNETTIME = 7\r\n_DWFROMCACHE = 12\r\n_CLOSEOK = TRUE\r\n");
    start();
    EXPECT_EQ(engine->statistics().relayed, 8589934592u);
    EXPECT_EQ(engine->statistics().networkUs, 7000u); // a file without a time unit holds milliseconds
    EXPECT_EQ(engine->statistics().fromCache, 12u);
    // A running proxy is marked as not closed cleanly.
    EXPECT_EQ(setting("_CLOSEOK"), "FALSE");
    stop();
    EXPECT_EQ(setting("_DWTRANSIT"), "8589934592");
    EXPECT_EQ(setting("_DWNETTIME"), "7000");
    EXPECT_EQ(setting("_DWTIMEUNIT"), "us");
    EXPECT_EQ(setting("_DWFROMCACHE"), "12");
    EXPECT_EQ(setting("_CLOSEOK"), "TRUE");
}

TEST_F(EngineSettingsTest, ResetReachesTheFileAtTheNextCleanExit)
{
    writeSettings("[BASE]\r\n_DWTRANSIT = 77\r\n_DWURLTRANSIT = 5\r\n");
    // What the look-ahead learned goes with the figures.
    std::string learned = "TARVELLO LINKS 1 3\nS h.example 3 65536 0 0 0";
    for (int i = 0; i < LinkLearning::CellCount; ++i)
    {
        learned += " 1 1";
    }
    learned += "\nEND 1\n";
    TempDir::write((directory / LinkLearning::FileName).string(), learned);
    start();
    ASSERT_EQ(engine->lookAhead()->learning().siteCount(), 1u);
    const size_t before = host.activity.size();
    engine->resetStatistics();
    EXPECT_EQ(host.activity.size(), before + 1);
    EXPECT_EQ(setting("_DWTRANSIT"), "77");
    EXPECT_EQ(engine->lookAhead()->learning().siteCount(), 0u);
    stop();
    EXPECT_EQ(setting("_DWTRANSIT"), "0");
    EXPECT_EQ(setting("_DWURLTRANSIT"), "0");
    EXPECT_EQ(TempDir::read((directory / LinkLearning::FileName).string()), "TARVELLO LINKS 1 0\nEND 0\n");
}

TEST_F(EngineSettingsTest, ADamagedLearningFileIsLoggedAndStartedAfresh)
{
    TempDir::write((directory / LinkLearning::FileName).string(), "[BASE]\r\n_DWTRANSIT = 77\r\n");
    start();
    EXPECT_EQ(engine->lookAhead()->learning().siteCount(), 0u);
    stop();
    EXPECT_EQ(TempDir::read((directory / LinkLearning::FileName).string()), "TARVELLO LINKS 1 0\nEND 0\n");
    EXPECT_TRUE(std::any_of(host.lines.begin(), host.lines.end(),
                            [](const std::string& line) {
                                return line.find("learning") != std::string::npos &&
                                       line.find("afresh") != std::string::npos;
                            }));
}

TEST_F(EngineSettingsTest, TheBookAndTheCountersReachTheFilesWhileTheProxyRuns)
{
    const std::string page = "<html><title>t</title><a href=\"mailto:ana@example.test\">Ana</a></html>";
    ScriptedOrigin origin(
        [&](const std::string&)
        {
            return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                   "\r\n\r\n" + page;
        });
    start();
    (void)fetch("GET http://127.0.0.2:" + std::to_string(origin.port()) + "/contact.html HTTP/1.0\r\n\r\n");
    auto bookOnDisk = [this]
    {
        std::ifstream file(directory / "EMAIL.MEM", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    const uint32_t now = platform::tickCount();
    engine->schedule(now);
    engine->schedule(now + 2000);
    EXPECT_NE(bookOnDisk().find("ana@example.test"), std::string::npos);
    EXPECT_EQ(setting("_DWURLTRANSIT"), "0") << "the counters are written once a minute";
    engine->schedule(now + 60000);
    EXPECT_EQ(setting("_DWURLTRANSIT"), "1");
    EXPECT_EQ(setting("_CLOSEOK"), "FALSE");
}

TEST_F(EngineSettingsTest, DamagedSettingsFileStillGivesARunningProxy)
{
    writeSettings(std::string("\0\0[[[\xff=\n=\n[BASE\r\n", 17) + std::string(70000, 'x'));
    start();
    EXPECT_EQ(engine->readInt("_RETRY", -1), 3);
    EXPECT_EQ(setting("_CLOSEOK"), "FALSE");
}

} // namespace
} // namespace tarvello::test

namespace tarvello
{
namespace
{

TEST(EngineSlotsTest, BrowserSlotsFollowTheDescriptorsTheProcessMayHold)
{
    struct Case
    {
        uint64_t descriptors;
        int slots;
    };
    const Case cases[] = {
        {0, 4},     {64, 4},        {100, 6}, // too few for anything: a few slots all the same
        {256, 32},                            // a low soft limit: slots it can serve, none that fail
        {1024, 64}, {1u << 20, 64}, {UINT64_MAX, 64},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Engine::browserSlotsFor(c.descriptors), c.slots) << c.descriptors;
    }
}

} // namespace
} // namespace tarvello
