/*
 * Drives a real MainWindow on the offscreen platform with everything around it replaced through
 * MainWindow::Services: engine, browser remote, clock, file paths, warnings and the page opener.
 * The window owns the fakes, but these hold only references to state kept in the fixture, so a
 * test can change an answer or read the recorded calls while the window runs. A test sets what
 * start-up reads, calls start(), acts through dispatch(), send() or the widgets, and lets the
 * event loop run before it checks what comes later. Time has two halves: the fake clock moves by
 * assignment, the Qt timers by real waiting.
 */
#include "shell/MainWindow.h"

#include "browser/BrowserChoice.h"
#include "browser/BrowserLauncher.h"
#include "resources/MenuTtar.h"
#include "shell/LogList.h"
#include "shell/ShellResources.h"
#include "tests/shell/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QScreen>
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

// What the fake engine answers and what it was asked to do. It lives in the fixture, so it
// outlasts the engine and carries over when one test calls start() more than once.
struct EngineState
{
    bool quit = false;
    bool dialogOpen = false;
    int queue = 0;
    bool traffic = false;
    bool offline = false;
    // Commands in the order they reached the engine; setOffline() leaves the word for its
    // argument.
    std::vector<std::string> calls;
    // Written by the makeEngine callback, so an empty path after start() shows that no engine was
    // made.
    std::string settingsPath;
    int port = 0;
    std::string pagePath; // the configured browser; "" for none
    std::vector<std::string> pageArguments;
    EngineStatus status;
};

// Reads the shared state at the moment of each call, so a value changed after start() counts from
// the next question on.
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
    [[nodiscard]] EngineStatus status() const override { return state_.status; }
    [[nodiscard]] bool offline() const override { return state_.offline; }
    // Keeps the mode as well as recording it, so that offline() answers the new one and a second
    // menu command can turn it back.
    void setOffline(bool offline) override
    {
        state_.offline = offline;
        state_.calls.push_back(offline ? "offline" : "online");
    }
    // Both outputs are written even when the answer is false; an empty path means that no browser
    // is configured.
    [[nodiscard]] bool pageBrowser(std::string& path, std::vector<std::string>& arguments) const override
    {
        path = state_.pagePath;
        arguments = state_.pageArguments;
        return !path.empty();
    }
    // Uses the real BrowserChoice function, not a canned answer, so the command line tested for
    // the desktop's opener is the one that function builds.
    void desktopPageCommand(const std::string& opener, std::string& path,
                            std::vector<std::string>& arguments) const override
    {
        path = BrowserChoice::desktopPageCommand(nullptr, opener, arguments);
    }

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
    // Counts each question, whatever the answer; 1 stands for a running browser and 0 for none.
    [[nodiscard]] int findRunningBrowser() override
    {
        ++state_.probes;
        return state_.running ? 1 : 0;
    }
    // Records the page before answering, so pages also holds requests that got 0 because no
    // browser was running.
    [[nodiscard]] int openPage(const std::string& page) override
    {
        state_.pages.push_back(page);
        return state_.running ? 1 : 0;
    }

private:
    RemoteState& state_;
};

// The window is the last member and goes first on destruction, while the state its callbacks and
// fakes refer to is still there.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test name keep runs side by side out of each other's files;
        // remove_all() clears what an earlier process with the same id may have left.
        dir_ = fs::temp_directory_path() / ("tarvello-main-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        // The window goes before its folder, and the queue is drained in between, so that no late
        // event meets missing files.
        window_.reset();
        drain();
        fs::remove_all(dir_);
    }
    // Lets posted messages (and the quit request of a destroyed window) run out.
    static void drain()
    {
        // Several passes, because an event handled in one pass may post another for the next.
        for (int i = 0; i < 5; ++i)
        {
            QCoreApplication::processEvents();
        }
    }

    // Builds a window on the fakes and starts it. The window is returned even when start() says
    // no; that answer is in started_. A second call destroys the former window, so references from
    // an earlier call must not be used after it.
    MainWindow& start(const std::string& commandLine = "8123", bool withEngine = true)
    {
        MainWindow::Services services;
        if (withEngine)
        {
            // Notes the arguments the window passes, then hands over a fake that shares the
            // fixture's state.
            services.makeEngine = [this](EngineHost&, QWidget*, const std::string& settingsPath, int port)
            {
                engine_.settingsPath = settingsPath;
                engine_.port = port;
                return std::make_unique<FakeEngine>(engine_);
            };
        }
        services.remote = std::make_unique<FakeRemote>(remote_);
        services.clock = [this] { return clock_.load(); };
        // Both files lie in the test's own folder, so no user settings are read or changed.
        services.placementPath = (dir_ / "APP.INI").string();
        services.settingsPath = (dir_ / "TTAR.INI").string();
        // Fixed, so that the tray tests do not depend on the desktop they run on.
        services.trayAvailable = 1;
        services.confirmBrowserRunning = [this] { return confirm_; };
        services.warn = [this](const std::string& text) { warnings_.push_back(text); };
        services.pageOpener = pageOpener_;
        // The new window is constructed before the assignment destroys the old one; start() runs
        // when the old one is gone.
        window_ = std::make_unique<MainWindow>(commandLine, std::move(services));
        started_ = window_->start();
        return *window_;
    }

    // A program that appends its arguments, one line per start, to "<path>.args".
    std::string recorder(const std::string& name, const std::string& tail = "")
    {
        const fs::path path = dir_ / name;
        // "$0" is the script's own path, so each recorder writes beside itself, and ">>" keeps the
        // lines of earlier starts. The tail comes after the echo, so a program that then fails has
        // still been recorded.
        std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> \"$0.args\"\n" << tail;
        // Without the execute permission the script could not be started.
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    // A file that does not exist yet reads as "", which lets a test poll until the started program
    // has written.
    static std::string recorded(const std::string& path)
    {
        std::ifstream in(path + ".args");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        for (int i = 0; i < window_->logList()->count(); ++i)
        {
            lines.push_back(toLatin1(window_->logList()->item(i)->text()));
        }
        return lines;
    }

    // Gives "" while nothing has been saved, since a missing file reads as empty.
    std::string placement() const
    {
        std::ifstream in(dir_ / "APP.INI");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text;
    }

    fs::path dir_;
    EngineState engine_;
    RemoteState remote_;
    // Moves only when a test assigns it, so a delay measured with it cannot run out by itself.
    std::atomic<uint32_t> clock_{1000};
    // The answer to the running browser warning: true goes on with the start, false ends it.
    bool confirm_ = true;
    // Handed over in start(), so it has to be set before that call.
    std::string pageOpener_;
    std::vector<std::string> warnings_;
    bool started_ = false;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, StartsWithTheEngineOnThePortAndTheDefaultPlacement)
{
    // The port is the number at the front; the word after it must not disturb the reading.
    MainWindow& window = start("8123 more");
    ASSERT_TRUE(started_);
    EXPECT_EQ(window.port(), 8123);
    EXPECT_EQ(engine_.port, 8123);
    EXPECT_EQ(engine_.settingsPath, (dir_ / "TTAR.INI").string());
    EXPECT_EQ(window.handle()->windowTitle(), QString::fromLatin1("Tarvello 1.80"));
    // Large enough for a log line, in the middle of the screen.
    EXPECT_EQ(window.handle()->size(), QSize(MainWindow::DefaultWidth, MainWindow::DefaultHeight));
    // Half of the space left over goes to each side, counted from the area's own corner, which
    // need not be 0,0 where a panel takes part of the screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window.handle()->pos(), QPoint(area.x() + (area.width() - MainWindow::DefaultWidth) / 2,
                                             area.y() + (area.height() - MainWindow::DefaultHeight) / 2));
    EXPECT_EQ(window.trayIconName(), "T_NONE");
    EXPECT_TRUE(window.hasTrayIcon());
    // The default entry, in bold, leads to the same page as a double click on the tray icon.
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
    // The engine callback would have written the path, so this shows that it was not called.
    EXPECT_TRUE(engine_.settingsPath.empty());
}

TEST_F(MainWindowTest, QuitRequestedByTheEngineClosesTheWindow)
{
    engine_.quit = true;
    MainWindow& window = start();
    // The start itself succeeds; the quit request is carried out later by the event loop, hence
    // the wait.
    EXPECT_TRUE(started_);
    ASSERT_TRUE(test::processUntil([&] { return !window.exists(); }));
    EXPECT_FALSE(window.hasTrayIcon());
}

TEST_F(MainWindowTest, MenuItemsAreEnabledByProxyQueueAndCounters)
{
    // Without a proxy (start-up stopped before the Engine) there is nothing to show a page of.
    {
        MainWindow& window = start("8123", false);
        // The items are brought up to date when their popup is about to show. No menu is opened
        // here, so the signal is sent by hand.
        emit window.popup(2)->aboutToShow();
        for (const int id :
             {MenuIds::AheadPage, MenuIds::AliasPage, MenuIds::EmailPage, MenuIds::ControlPanel, MenuIds::Configure})
        {
            EXPECT_FALSE(window.action(id)->isEnabled()) << id;
        }
    }
    MainWindow& window = start();
    struct Case
    {
        bool browser;
        int queue;
        bool traffic;
    };
    // The first four cases change one input at a time: a browser alone enables nothing more, a
    // queue enables StopAheads and ListQueue, traffic enables ResetStats. The last case sets all
    // three.
    for (const Case c : {Case{false, 0, false}, Case{true, 0, false}, Case{false, 3, false}, Case{false, 0, true},
                         Case{true, 1, true}})
    {
        remote_.running = c.browser;
        engine_.queue = c.queue;
        engine_.traffic = c.traffic;
        emit window.popup(2)->aboutToShow();
        // Pages open whether a browser runs or not (in the configured one, or the desktop's).
        for (const int id :
             {MenuIds::AheadPage, MenuIds::AliasPage, MenuIds::EmailPage, MenuIds::ControlPanel, MenuIds::Configure})
        {
            EXPECT_TRUE(window.action(id)->isEnabled()) << id;
        }
        EXPECT_EQ(window.action(MenuIds::StopAheads)->isEnabled(), c.queue > 0);
        EXPECT_EQ(window.action(MenuIds::ListQueue)->isEnabled(), c.queue > 0);
        EXPECT_EQ(window.action(MenuIds::ResetStats)->isEnabled(), c.traffic);
        // The offline item shows the mode as the engine has it (turned on elsewhere too: the page).
        engine_.offline = c.queue > 0;
        // The mode was changed in the engine's state without telling the window, so the check mark
        // is right only if the window asks the engine now.
        emit window.popup(0)->aboutToShow();
        EXPECT_TRUE(window.action(MenuIds::WorkOffline)->isEnabled());
        EXPECT_EQ(window.action(MenuIds::WorkOffline)->isChecked(), engine_.offline);
        for (const int id :
             {MenuIds::Quit, MenuIds::About, MenuIds::CopyLog, MenuIds::ClearLog, MenuIds::ChangeBrowser})
        {
            EXPECT_TRUE(window.action(id)->isEnabled()) << id;
        }
    }
}

TEST_F(MainWindowTest, MenuCommandsAndTheHandledRule)
{
    remote_.running = true;
    MainWindow& window = start();
    // Returns whether the message counts as handled, which is separate from result. A control of 0
    // means the menu; another value means that a control sent it.
    const auto command = [&](int id, int code = 0, intptr_t control = 0)
    {
        intptr_t result = 0;
        return window.dispatch(Msg::Command, commandParam(id, code), control, result);
    };
    // WorkOffline comes twice, to turn the mode on and off again. The queue is empty and there is
    // no traffic, yet StopAheads, ResetStats and ListQueue must reach the engine: dispatch() does
    // not go by the enabled state of the items.
    for (const int id : {MenuIds::ControlPanel, MenuIds::Configure, MenuIds::AheadPage, MenuIds::AliasPage,
                         MenuIds::EmailPage, MenuIds::StopAheads, MenuIds::ResetStats, MenuIds::ListQueue,
                         MenuIds::WorkOffline, MenuIds::WorkOffline, MenuIds::ChangeBrowser})
    {
        EXPECT_TRUE(command(id)) << id;
    }
    EXPECT_EQ(remote_.pages, (std::vector<std::string>{"jstv.htm", "config?", "ahead?", "alias?", "email?"}));
    // Five of the eleven commands open pages and are checked at once; the other six go to the
    // engine and are given time to arrive.
    ASSERT_TRUE(test::processUntil([&] { return engine_.calls.size() == 6; }));
    EXPECT_EQ(engine_.calls, (std::vector<std::string>{"stop", "reset", "list", "offline", "online", "choose"}));

    window.addLogLine("first");
    window.addLogLine("second");
    EXPECT_TRUE(command(MenuIds::CopyLog));
    // Each log line is stored with a blank at its end, and the copy adds CR LF, also after the
    // last line.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1("first \r\nsecond \r\n"));
    EXPECT_TRUE(command(MenuIds::ClearLog));
    EXPECT_EQ(window.logList()->count(), 0);

    // An unknown id from the menu is left unhandled, unlike the same id from a control with code
    // 0.
    EXPECT_FALSE(command(999));
    // From a control, not the menu: handled exactly for notification code 0.
    EXPECT_TRUE(command(999, 0, 1));
    // A known id makes no difference here: code 1 from a control is no menu choice, so the window
    // must stay.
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
    // The both count shows only together with another one: 1, 3, 0 gives T_INOUT, but 0, 5, 0
    // stays T_NONE. The percentage is padded to two places, so 7 becomes " 7%", while 100 takes
    // three.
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
    // The hook receives the menu the window brings up; counting here shows when a popup came
    // without anyone having to close it.
    window.setPopupHook(
        [&](QMenu& menu)
        {
            EXPECT_EQ(&menu, window.popup(0));
            ++popups;
        });
    remote_.running = true;

    // A double click opens the panel; the popup of its first click never comes.
    window.send(MainWindow::TrayMessage, 1, TrayClicks::LeftUp);
    // A double click arrives as release, double click, release. The double click must cancel the
    // popup waiting since the first release, and the second release must not start another.
    window.send(MainWindow::TrayMessage, 1, TrayClicks::LeftDoubleClick);
    window.send(MainWindow::TrayMessage, 1, TrayClicks::LeftUp);
    EXPECT_EQ(remote_.pages, (std::vector<std::string>{"jstv.htm"}));
    clock_ = 5000;
    // The clock is far ahead and real time passes too, so a popup still waiting would come now.
    test::processUntil([] { return false; }, 250);
    EXPECT_EQ(popups, 0);

    // A single click: the popup after the delay.
    window.send(MainWindow::TrayMessage, 1, TrayClicks::RightUp);
    clock_ = 5050;
    // The click came at 5000 and the clock says 5050. Although 150 ms really pass, the popup must
    // not come: the window's clock decides, not the timer alone.
    test::processUntil([] { return false; }, 150);
    EXPECT_EQ(popups, 0);
    // 101 after the click, past the delay, so the next timer round opens the popup.
    clock_ = 5101;
    ASSERT_TRUE(test::processUntil([&] { return popups == 1; }));

    // While the browser choice dialog is open, clicks do nothing but beep.
    engine_.dialogOpen = true;
    // Both clicks would have had an effect before: a popup later and the panel at once. The counts
    // must stay at one each, even with the clock moved far on.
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
    // Being minimized and hidden must not write a placement, or the next start would take up a
    // size nobody chose.
    EXPECT_EQ(placement(), "");

    window.setShown(true);
    EXPECT_TRUE(window.shown());
    EXPECT_TRUE(widget->isVisible());
    widget->showNormal();
    widget->resize(520, 310);
    QCoreApplication::processEvents();
    // The resize was saved while the events ran, without closing the window.
    const std::string normal = placement();
    EXPECT_NE(normal.find("CX=520"), std::string::npos) << normal;
    EXPECT_NE(normal.find("CY=310"), std::string::npos) << normal;

    // Neither state may touch the file, so its text has to be the same to the letter, not just its
    // size entries.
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
    // Sleeps far longer than the test waits, so this browser ends in time only if the window ends
    // it.
    std::ofstream(browser) << "#!/bin/sh\nsleep 60\n";
    fs::permissions(browser, fs::perms::owner_all);

    window.launchBrowser(browser.string(), true, {}, {});
    ASSERT_NE(window.launcher(), nullptr);
    // Kept now, because the next launch replaces the browser this launcher knows.
    const int first = window.launcher()->pid();
    EXPECT_TRUE(window.launcher()->isWatching());
    // Launching again ends the first browser, and that end closes nothing.
    std::ofstream(browser) << "#!/bin/sh\nsleep 0.3\n";
    window.launchBrowser(browser.string(), true, {}, {});
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first)));
    // Time for the first browser's end to be reported, if it were taken for the watched one. The
    // second sleeps 0.3 s and is still running after these 100 ms.
    test::processUntil([] { return false; }, 100);
    EXPECT_TRUE(window.exists());
    EXPECT_GE(remote_.probes, 2);

    // The second one ends by itself: the application closes.
    ASSERT_TRUE(test::processUntil([&] { return !window.exists(); }, 5000));
    EXPECT_FALSE(window.hasTrayIcon());

    // An empty path launches nothing.
    window.launchBrowser("", true, {}, {});
    // The launcher of the earlier browser is gone too, not kept from the last launch.
    EXPECT_EQ(window.launcher(), nullptr);
}

TEST_F(MainWindowTest, StatusAreaTellsWhetherItRunsAndWhatItDidToday)
{
    engine_.status.port = 8123;
    engine_.status.pages = 40; // before today's start: not today's
    engine_.status.pagesAhead = 10;
    engine_.status.aheadBytes = 5000000;
    engine_.status.secondsSaved = 7.0;
    // The counters as they are at start become the base of the day, and the label shows the
    // difference from it.
    MainWindow& window = start("8123");
    const auto shown = [&] { return window.statusLabel()->text().toStdString(); };
    EXPECT_EQ(shown(), "Tarvello no está en marcha: el navegador no puede usarlo.");

    engine_.status.listening = true;
    // The activity report also renews the label. The counters still equal the base, so each figure
    // is zero.
    window.showActivity(0, 0, 0, 0);
    EXPECT_EQ(shown(), "En marcha en 127.0.0.1:8123.  Hoy: 0 páginas, 0 servidas desde la caché de la anticipación, "
                       "0,0 MB traídos por adelantado, 0,0 s ganados.");
    engine_.status.pages = 41;
    engine_.status.pagesAhead = 11;
    engine_.status.aheadBytes = 6250000;
    engine_.status.secondsSaved = 9.5;
    // Against the base: 41 - 40 is 1 page and 11 - 10 is 1 served, both in the singular; 6250000 -
    // 5000000 bytes show as 1,2 MB and 9.5 - 7.0 as 2,5 s.
    window.showActivity(1, 0, 0, 0);
    EXPECT_EQ(shown(), "En marcha en 127.0.0.1:8123.  Hoy: 1 página, 1 servida desde la caché de la anticipación, "
                       "1,2 MB traídos por adelantado, 2,5 s ganados.");
    // The statistics put to zero: the day counts again from there.
    engine_.status = EngineStatus{true, 8123, 2, 0, 0, 0.0};
    // The counters are now below the base taken at start, so a plain difference would be negative.
    // The base must follow them down, and the day shows 0 pages.
    window.showActivity(0, 0, 0, 0);
    EXPECT_NE(shown().find("Hoy: 0 páginas"), std::string::npos) << shown();
    // The status sits above the log.
    const QLayout* layout = window.statusLabel()->parentWidget()->layout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->indexOf(window.statusLabel()), 0);
    EXPECT_EQ(layout->indexOf(window.logList()), 1);
}

TEST_F(MainWindowTest, TheTrayMenuBringsTheWindowUp)
{
    MainWindow& window = start("8123");
    ASSERT_NE(window.action(MenuIds::ShowWindow), nullptr);
    EXPECT_EQ(window.popup(0)->actions().front(), window.action(MenuIds::ShowWindow));
    window.setShown(false);
    // The command has to bring the window up although setShown(false) has just put it away.
    window.action(MenuIds::ShowWindow)->trigger();
    EXPECT_TRUE(window.handle()->isVisible());
    EXPECT_FALSE(window.handle()->isMinimized());
}

TEST_F(MainWindowTest, AboutTextNamesTheProgramWhatItIsAndTheBuild)
{
    const std::string text = start("8123").aboutText();
    // rfind() with position 0 can match only at the very start, so this tests the beginning of the
    // text. The two escaped bytes are an accented o in UTF-8.
    EXPECT_EQ(text.rfind("Tarvello 1.80 (compilaci\xc3\xb3n ", 0), 0u) << text;
    EXPECT_NE(text.find("proxy HTTP en 127.0.0.1:8123"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n\nCompilado el " + MainWindow::buildDateInWords(__DATE__) + ".")) << text;
    EXPECT_EQ(text.find("GNU"), std::string::npos);
    // __DATE__ pads a one-digit day with a blank, which the words must drop: "Jan  1 2026" begins
    // with "1 de". A month that is not known, or an empty text, comes back unchanged.
    const std::pair<const char*, const char*> dates[] = {
        {"Dec 18 2025", "18 de diciembre de 2025"},
        {"Jan  1 2026", "1 de enero de 2026"},
        {"Sep 30 2024", "30 de septiembre de 2024"},
        {"Foo 30 2024", "Foo 30 2024"},
        {"", ""},
    };
    for (const auto& [date, words] : dates)
    {
        EXPECT_EQ(MainWindow::buildDateInWords(date), words) << date;
    }
}

TEST_F(MainWindowTest, PlacementIsReadFittedIntoTheScreenAndRemembered)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The cases need this room: the second one reaches x = 630, and the last part asks for 640 by
    // 360. On a smaller screen the window would be fitted and the figures would not hold.
    ASSERT_GE(area.width(), 640);
    ASSERT_GE(area.height(), 400);
    struct Case
    {
        const char* ini;
        QRect expected;
    };
    // QRect::right() is the last pixel inside, hence the + 1. With an area from 0 to 799, a window
    // 600 wide stored at X=5000 comes to 799 + 1 - 600 = 200, flush with the right edge, and
    // Y=-3000 comes to the top.
    const Case cases[] = {
        // What an earlier version wrote: too small to read a line, enlarged.
        {"X=10\nY=20\nCX=400\nCY=200\n", {10, 20, MainWindow::MinimumWidth, MainWindow::MinimumHeight}},
        {"X=30\nY=40\nCX=600\nCY=300\n", {30, 40, 600, 300}},
        // From a larger screen: the whole window comes back into sight.
        {"X=5000\nY=-3000\nCX=600\nCY=300\n", {area.right() + 1 - 600, area.top(), 600, 300}},
        {"X=0\nY=0\nCX=9000\nCY=9000\n", {area.left(), area.top(), area.width(), area.height()}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ini);
        // Written before start(), because the window takes its placement from the file while
        // starting.
        std::ofstream(dir_ / "APP.INI") << "[DEFAULT]\n" << c.ini;
        MainWindow& window = start();
        EXPECT_EQ(QRect(window.handle()->pos(), window.handle()->size()), c.expected);
    }

    // A size the user gives is there at the next start.
    fs::remove(dir_ / "APP.INI");
    {
        MainWindow& window = start();
        window.setShown(true);
        window.handle()->showNormal();
        window.handle()->resize(640, 360);
        QCoreApplication::processEvents();
    }
    // This window knows nothing of the one before it except through the file, so the size must
    // have been saved.
    MainWindow& again = start();
    EXPECT_EQ(again.handle()->size(), QSize(640, 360));
}

TEST_F(MainWindowTest, PagesOpenInTheRunningTheConfiguredOrTheDesktopsBrowser)
{
    // Put in place before start(), which passes the path on.
    pageOpener_ = recorder("xdg-open");
    MainWindow& window = start();
    const auto open = [&](int id)
    {
        intptr_t result = 0;
        return window.dispatch(Msg::Command, commandParam(id, 0), 0, result);
    };

    // A browser answers: it gets the page.
    remote_.running = true;
    EXPECT_TRUE(open(MenuIds::Configure));
    EXPECT_EQ(remote_.pages, std::vector<std::string>{"config?"});

    // None runs: the configured browser is started with its own arguments and the page.
    remote_.running = false;
    engine_.pagePath = recorder("chromium");
    // These must come before the page on the command line, and the page is a full address here,
    // whereas a running browser was given just "config?".
    engine_.pageArguments = {"--proxy-server=http=127.0.0.1:8123"};
    EXPECT_TRUE(open(MenuIds::AheadPage));
    // The program runs as a process of its own, so its line appears some time after the command
    // returns.
    ASSERT_TRUE(test::processUntil([&] { return !recorded(engine_.pagePath).empty(); }));
    EXPECT_EQ(recorded(engine_.pagePath), "--proxy-server=http=127.0.0.1:8123 http://127.0.0.1:8123/ahead?\n");

    // None configured: the desktop's opener.
    engine_.pagePath.clear();
    EXPECT_TRUE(open(MenuIds::ControlPanel));
    ASSERT_TRUE(test::processUntil([&] { return !recorded(pageOpener_).empty(); }));
    EXPECT_EQ(recorded(pageOpener_), "http://127.0.0.1:8123/jstv.htm\n");
    // None of the three ways that worked may leave a warning or a log line.
    EXPECT_TRUE(warnings_.empty());
    EXPECT_EQ(window.logList()->count(), 0);

    // An opener that cannot be run is said, not swallowed.
    fs::remove(pageOpener_);
    EXPECT_TRUE(open(MenuIds::EmailPage));
    // The path is still configured but its file is gone, so the start fails. One warning and one
    // log line are expected.
    ASSERT_TRUE(test::processUntil([&] { return warnings_.size() == 1; }));
    EXPECT_EQ(logLines(), std::vector<std::string>{"Browser " + pageOpener_ + " cannot be run "});
}

TEST_F(MainWindowTest, BrowserThatFailsToStartIsReportedAndTheApplicationStays)
{
    MainWindow& window = start();
    const std::string refusing = recorder("chromium", "echo 'Running as root without --no-sandbox' >&2\nexit 1\n");
    const std::string missing = (dir_ / "no-such-browser").string();
    struct Case
    {
        std::string path;
        bool watch;
        std::string line;
        const char* says;
    };
    // The accented word is split into two literals because a hexadecimal escape takes in all hex
    // digits after it: the "d" would become part of the escape.
    const Case cases[] = {
        {refusing, true, "Browser " + refusing + " ended at its start, status 1 ",
         "(c\xc3\xb3"
         "digo 1)"},
        {missing, true, "Browser " + missing + " cannot be run ", "no existe"},
        {missing, false, "Browser " + missing + " cannot be run ", "no existe"},
    };
    // A missing program must be reported whether it is watched or not. Warnings and log are
    // emptied for each case, so exactly one of each proves a single report.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path + (c.watch ? " watched" : " plain"));
        warnings_.clear();
        window.logList()->clear();
        window.launchBrowser(c.path, c.watch, {}, {});
        ASSERT_TRUE(test::processUntil([&] { return !warnings_.empty(); }, 8000));
        EXPECT_EQ(logLines(), std::vector<std::string>{c.line});
        ASSERT_EQ(warnings_.size(), 1u);
        EXPECT_NE(warnings_[0].find(c.path), std::string::npos) << warnings_[0];
        EXPECT_NE(warnings_[0].find(c.says), std::string::npos) << warnings_[0];
        EXPECT_NE(warnings_[0].find("Tarvello sigue funcionando"), std::string::npos) << warnings_[0];
        // A watched browser that ends normally closes the application. This wait gives such a
        // close time to happen after a failed start, where it must not.
        test::processUntil([] { return false; }, 100);
        EXPECT_TRUE(window.exists());
    }
}

TEST_F(MainWindowTest, RaisedByAnotherStartTheWindowKeepsWhatShowSays)
{
    MainWindow& window = start();
    QWidget* widget = window.handle();
    struct Case
    {
        bool show;
        bool visibleAfterMinimize;
    };
    // Off, on and off again, so that the second "off" also shows that nothing of "on" remains.
    for (const Case c : {Case{false, false}, Case{true, true}, Case{false, false}})
    {
        SCOPED_TRACE(c.show);
        window.setShown(c.show);
        QCoreApplication::processEvents();
        // Raising shows the window even when the setting is off, and must leave the setting itself
        // as it was.
        window.raiseWindow();
        QCoreApplication::processEvents();
        EXPECT_TRUE(widget->isVisible());
        EXPECT_FALSE(widget->isMinimized());
        EXPECT_EQ(window.shown(), c.show);
        // The user puts it away: with "_SHOW" off it goes back to the tray.
        widget->showMinimized();
        test::processUntil([] { return false; }, 50);
        EXPECT_EQ(widget->isVisible(), c.visibleAfterMinimize);
    }
}

} // namespace
