#include "shell/MainWindow.h"
#include "browser/BrowserLauncher.h"
#include "resources/MenuTtar.h"
#include "shell/LogList.h"
#include "tests/shell/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tarvello;

namespace
{

struct EngineState
{
    bool quit = false;
    bool dialogOpen = false;
    int queue = 0;
    bool traffic = false;
    std::vector<std::string> calls;
    std::string settingsPath;
    int port = 0;
};

class FakeEngine : public EngineControl
{
public:
    explicit FakeEngine(EngineState& state) : state_(state) {}
    [[nodiscard]] bool quitRequested() const override { return state_.quit; }
    [[nodiscard]] bool browserDialogOpen() const override { return state_.dialogOpen; }
    void chooseBrowser() override { state_.calls.push_back("choose"); }
    void stopLookAhead() override { state_.calls.push_back("stop"); }
    void resetStatistics() override { state_.calls.push_back("reset"); }
    void listQueue() override { state_.calls.push_back("list"); }
    [[nodiscard]] int queueLength() const override { return state_.queue; }
    [[nodiscard]] bool hasTraffic() const override { return state_.traffic; }

private:
    EngineState& state_;
};

struct RemoteState
{
    bool running = false;
    int probes = 0;
    std::vector<std::string> pages;
};

class FakeRemote : public BrowserRemote
{
public:
    explicit FakeRemote(RemoteState& state) : state_(state) {}
    [[nodiscard]] int findRunningBrowser() override
    {
        ++state_.probes;
        return state_.running ? 1 : 0;
    }
    [[nodiscard]] int openPage(const std::string& page) override
    {
        state_.pages.push_back(page);
        return state_.running ? 1 : 0;
    }

private:
    RemoteState& state_;
};

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("tarvello-main-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        window_.reset();
        drain();
        fs::remove_all(dir_);
    }
    // Lets posted messages (and the quit request of a destroyed window) run out.
    static void drain()
    {
        for (int i = 0; i < 5; ++i)
        {
            QCoreApplication::processEvents();
        }
    }

    MainWindow& start(const std::string& commandLine = "8123")
    {
        MainWindow::Services services;
        services.makeEngine = [this](EngineHost&, QWidget*, const std::string& settingsPath, int port)
        {
            engine_.settingsPath = settingsPath;
            engine_.port = port;
            return std::make_unique<FakeEngine>(engine_);
        };
        services.remote = std::make_unique<FakeRemote>(remote_);
        services.clock = [this] { return clock_.load(); };
        services.placementPath = (dir_ / "APP.INI").string();
        services.settingsPath = (dir_ / "TTAR.INI").string();
        services.trayAvailable = 1;
        services.confirmBrowserRunning = [this] { return confirm_; };
        window_ = std::make_unique<MainWindow>(commandLine, std::move(services));
        started_ = window_->start();
        return *window_;
    }

    std::string placement() const
    {
        std::ifstream in(dir_ / "APP.INI");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text;
    }

    fs::path dir_;
    EngineState engine_;
    RemoteState remote_;
    std::atomic<uint32_t> clock_{1000};
    bool confirm_ = true;
    bool started_ = false;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, StartsWithTheEngineOnThePortAndTheDefaultPlacement)
{
    MainWindow& window = start("8123 more");
    ASSERT_TRUE(started_);
    EXPECT_EQ(window.port(), 8123);
    EXPECT_EQ(engine_.port, 8123);
    EXPECT_EQ(engine_.settingsPath, (dir_ / "TTAR.INI").string());
    EXPECT_EQ(window.handle()->windowTitle(), QString::fromLatin1("Tarvello 1.80"));
    EXPECT_EQ(window.handle()->size(), QSize(400, 200));
    EXPECT_EQ(window.trayIconName(), "T_NONE");
    EXPECT_TRUE(window.hasTrayIcon());
    EXPECT_EQ(window.popup(0)->defaultAction(), window.action(MenuIds::ControlPanel));
    EXPECT_TRUE(window.action(MenuIds::ControlPanel)->font().bold());
    EXPECT_EQ(window.logList()->objectName(), QString::fromLatin1("1001"));
}

TEST_F(MainWindowTest, RunningBrowserWarningAnsweredNoEndsBeforeTheEngine)
{
    remote_.running = true;
    confirm_ = false;
    MainWindow& window = start();
    EXPECT_FALSE(started_);
    EXPECT_EQ(window.engine(), nullptr);
    EXPECT_FALSE(window.hasTrayIcon());
    EXPECT_TRUE(engine_.settingsPath.empty());
}

TEST_F(MainWindowTest, QuitRequestedByTheEngineClosesTheWindow)
{
    engine_.quit = true;
    MainWindow& window = start();
    EXPECT_TRUE(started_);
    ASSERT_TRUE(test::processUntil([&] { return !window.exists(); }));
    EXPECT_FALSE(window.hasTrayIcon());
}

TEST_F(MainWindowTest, MenuItemsAreEnabledByBrowserQueueAndCounters)
{
    MainWindow& window = start();
    struct Case
    {
        bool browser;
        int queue;
        bool traffic;
    };
    for (const Case c : {Case{false, 0, false}, Case{true, 0, false}, Case{false, 3, false}, Case{false, 0, true},
                         Case{true, 1, true}})
    {
        remote_.running = c.browser;
        engine_.queue = c.queue;
        engine_.traffic = c.traffic;
        emit window.popup(2)->aboutToShow();
        for (const int id : {MenuIds::AheadPage, MenuIds::AliasPage, MenuIds::EmailPage, MenuIds::ControlPanel})
        {
            EXPECT_EQ(window.action(id)->isEnabled(), c.browser) << id;
        }
        EXPECT_EQ(window.action(MenuIds::StopAheads)->isEnabled(), c.queue > 0);
        EXPECT_EQ(window.action(MenuIds::ListQueue)->isEnabled(), c.queue > 0);
        EXPECT_EQ(window.action(MenuIds::ResetStats)->isEnabled(), c.traffic);
        for (const int id : {MenuIds::Quit, MenuIds::About, MenuIds::Configure, MenuIds::CopyLog, MenuIds::ClearLog,
                             MenuIds::ChangeBrowser})
        {
            EXPECT_TRUE(window.action(id)->isEnabled()) << id;
        }
    }
}

TEST_F(MainWindowTest, MenuCommandsAndTheHandledRule)
{
    MainWindow& window = start();
    const auto command = [&](int id, int code = 0, intptr_t control = 0)
    {
        intptr_t result = 0;
        return window.dispatch(Msg::Command, commandParam(id, code), control, result);
    };
    for (const int id :
         {MenuIds::ControlPanel, MenuIds::Configure, MenuIds::AheadPage, MenuIds::AliasPage, MenuIds::EmailPage,
          MenuIds::StopAheads, MenuIds::ResetStats, MenuIds::ListQueue, MenuIds::ChangeBrowser})
    {
        EXPECT_TRUE(command(id)) << id;
    }
    EXPECT_EQ(remote_.pages, (std::vector<std::string>{"jstv.htm", "config?", "ahead?", "alias?", "email?"}));
    ASSERT_TRUE(test::processUntil([&] { return engine_.calls.size() == 4; }));
    EXPECT_EQ(engine_.calls, (std::vector<std::string>{"stop", "reset", "list", "choose"}));

    window.addLogLine("first");
    window.addLogLine("second");
    EXPECT_TRUE(command(MenuIds::CopyLog));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1("first \r\nsecond \r\n"));
    EXPECT_TRUE(command(MenuIds::ClearLog));
    EXPECT_EQ(window.logList()->count(), 0);

    EXPECT_FALSE(command(999));
    // From a control, not the menu: handled exactly for notification code 0.
    EXPECT_TRUE(command(999, 0, 1));
    EXPECT_FALSE(command(MenuIds::Quit, 1, 1));
    EXPECT_TRUE(window.exists());

    EXPECT_TRUE(command(MenuIds::Quit));
    ASSERT_TRUE(test::processUntil([&] { return !window.exists(); }));
    EXPECT_FALSE(window.hasTrayIcon());
}

TEST_F(MainWindowTest, ActivityChoosesTitleAndTrayIcon)
{
    MainWindow& window = start();
    struct Case
    {
        int browser, both, origin, percent;
        const char* icon;
        const char* title;
    };
    const Case cases[] = {
        {0, 0, 0, 0, "T_NONE", "Tarvello 1.80 -  0%"},   {2, 0, 0, 7, "T_IN", "Tarvello 1.80 -  7%"},
        {1, 3, 0, 42, "T_INOUT", "Tarvello 1.80 - 42%"}, {0, 0, 1, 100, "T_OUT", "Tarvello 1.80 - 100%"},
        {0, 5, 0, 3, "T_NONE", "Tarvello 1.80 -  3%"},
    };
    for (const Case& c : cases)
    {
        window.showActivity(c.browser, c.both, c.origin, c.percent);
        EXPECT_EQ(window.trayIconName(), c.icon);
        EXPECT_EQ(window.handle()->windowTitle(), QString::fromLatin1(c.title));
    }
}

TEST_F(MainWindowTest, TrayClicksOpenPopupOrPanel)
{
    MainWindow& window = start();
    int popups = 0;
    window.setPopupHook(
        [&](QMenu& menu)
        {
            EXPECT_EQ(&menu, window.popup(0));
            ++popups;
        });
    remote_.running = true;

    // A double click opens the panel; the popup of its first click never comes.
    window.send(MainWindow::TrayMessage, 1, TrayClicks::LeftUp);
    window.send(MainWindow::TrayMessage, 1, TrayClicks::LeftDoubleClick);
    window.send(MainWindow::TrayMessage, 1, TrayClicks::LeftUp);
    EXPECT_EQ(remote_.pages, (std::vector<std::string>{"jstv.htm"}));
    clock_ = 5000;
    test::processUntil([] { return false; }, 250);
    EXPECT_EQ(popups, 0);

    // A single click: the popup after the delay.
    window.send(MainWindow::TrayMessage, 1, TrayClicks::RightUp);
    clock_ = 5050;
    test::processUntil([] { return false; }, 150);
    EXPECT_EQ(popups, 0);
    clock_ = 5101;
    ASSERT_TRUE(test::processUntil([&] { return popups == 1; }));

    // While the browser choice dialog is open, clicks do nothing but beep.
    engine_.dialogOpen = true;
    window.send(MainWindow::TrayMessage, 1, TrayClicks::LeftUp);
    window.send(MainWindow::TrayMessage, 1, TrayClicks::LeftDoubleClick);
    clock_ = 9000;
    test::processUntil([] { return false; }, 250);
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(remote_.pages.size(), 1u);
}

TEST_F(MainWindowTest, HiddenUnlessShownAndPlacementSavedOnlyForNormalSizes)
{
    MainWindow& window = start();
    QWidget* widget = window.handle();
    window.setShown(false);
    widget->showMinimized(); // what the loop's first showing does
    QCoreApplication::processEvents();
    EXPECT_FALSE(widget->isVisible());
    EXPECT_EQ(placement(), "");

    window.setShown(true);
    EXPECT_TRUE(window.shown());
    EXPECT_TRUE(widget->isVisible());
    widget->showNormal();
    widget->resize(520, 310);
    QCoreApplication::processEvents();
    const std::string normal = placement();
    EXPECT_NE(normal.find("CX=520"), std::string::npos) << normal;
    EXPECT_NE(normal.find("CY=310"), std::string::npos) << normal;

    widget->showMaximized();
    QCoreApplication::processEvents();
    widget->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_EQ(placement(), normal);
}

TEST_F(MainWindowTest, WatchedBrowserEndingClosesTheApplication)
{
    MainWindow& window = start();
    const fs::path browser = dir_ / "browser.sh";
    std::ofstream(browser) << "#!/bin/sh\nsleep 60\n";
    fs::permissions(browser, fs::perms::owner_all);

    window.launchBrowser(browser.string(), true, {}, {});
    ASSERT_NE(window.launcher(), nullptr);
    const int first = window.launcher()->pid();
    EXPECT_TRUE(window.launcher()->isWatching());
    // Launching again ends the first browser, and that end closes nothing.
    std::ofstream(browser) << "#!/bin/sh\nsleep 0.3\n";
    window.launchBrowser(browser.string(), true, {}, {});
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first)));
    test::processUntil([] { return false; }, 100);
    EXPECT_TRUE(window.exists());
    EXPECT_GE(remote_.probes, 2);

    // The second one ends by itself: the application closes.
    ASSERT_TRUE(test::processUntil([&] { return !window.exists(); }, 5000));
    EXPECT_FALSE(window.hasTrayIcon());

    // An empty path launches nothing.
    window.launchBrowser("", true, {}, {});
    EXPECT_EQ(window.launcher(), nullptr);
}

TEST_F(MainWindowTest, AboutTextNamesBuildAndCompiler)
{
    const std::string text = MainWindow::aboutText();
    EXPECT_NE(text.find(__DATE__), std::string::npos);
    EXPECT_NE(text.find(" - "), std::string::npos);
    // Eight hexadecimal digits at the end.
    ASSERT_GE(text.size(), 8u);
    EXPECT_EQ(text.substr(text.size() - 8).find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

} // namespace
