#include "browser/BrowserChoice.h"
#include "browser/BrowserLaunchHost.h"
#include "browser/BrowserLauncher.h"
#include "browser/BrowserSet.h"
#include "browser/DdeLink.h"
#include "browser/FirefoxProfile.h"
#include "browser/LaunchObserver.h"
#include "browser/RunningBrowser.h"
#include "browser/SetBrowserDialog.h"
#include "foundation/SettingsStore.h"
#include "platform/Process.h"

#include "BrowserSandbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tarvello
{
namespace
{

bool waitUntil(const std::function<bool()>& done, int ms = 5000)
{
    for (int waited = 0; waited < ms; waited += 20)
    {
        if (done())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Starts the browser as the desktop shell does: watched, with its launch arguments.
class LaunchingHost final : public BrowserLaunchHost, public LaunchObserver
{
public:
    void launchBrowser(const std::string& path, bool, const std::vector<std::string>& arguments,
                       const std::function<int()>& handOff) override
    {
        ++launches;
        launcher = std::make_unique<BrowserLauncher>(*this, path, arguments, handOff);
    }
    void browserExited() override { exited = true; }
    void browserFailed(const std::string&, int) override { failed = true; }

    int launches = 0;
    std::atomic<bool> exited{false};
    std::atomic<bool> failed{false};
    std::unique_ptr<BrowserLauncher> launcher;
};

// No dialog is needed (not a first run); the warning about a running browser is answered.
class AnsweringDialogs final : public SetBrowserDialogFactory
{
public:
    std::unique_ptr<SetBrowserDialogView> create(SetBrowserDialog&) override { return nullptr; }
    void beep() override {}
    [[nodiscard]] bool confirmBrowserRunning() override
    {
        ++warnings;
        return goOn;
    }
    bool goOn = true;
    int warnings = 0;
};

// Fake "firefox-esr" and "chromium" on a test PATH. Like the real ones, each records nothing of
// its own but its lock link (Firefox "lock" -> "127.0.0.1:+<pid>", Chromium "SingletonLock" ->
// "<host>-<pid>"); a start while the link names a live process hands over and ends at once. Each
// start appends its arguments to "<script>.args"; the first one copies the profile's preference
// files to "<script>.seen" and runs until "<script>.quit" appears.
class DesktopBrowserRunTest : public testing::BrowserSandbox
{
protected:
    void SetUp() override
    {
        BrowserSandbox::SetUp();
        places_.searchDirectories = {path("bin")};
        places_.configHome = path("home/.config");
        places_.home = path("home");
        profile_ = path("home/.config/mozilla/firefox/p.default-esr");
        writeFile(path("home/.config/mozilla/firefox/profiles.ini"),
                  "[Profile0]\nName=default-esr\nIsRelative=1\nPath=p.default-esr\n\n"
                  "[Install3B6073811A6ABF12]\nDefault=p.default-esr\nLocked=1\n");
        writeFile(profile_ + "/prefs.js", prefs_);
        chromiumData_ = path("home/.config/chromium");
        std::filesystem::create_directories(chromiumData_);
        ASSERT_EQ(1, settings_.create(path("TTAR.INI")));
    }
    void TearDown() override
    {
        // Every fake browser still running ends before its folder goes.
        host_.launcher.reset();
        if (running_)
        {
            running_->terminate(1000);
            (void)running_->waitForExit();
        }
        BrowserSandbox::TearDown();
    }

    std::string fakeBrowser(const std::string& name, const std::string& lock, const std::string& linkPrefix)
    {
        const std::string file = path("bin/" + name);
        writeFile(file, "#!/bin/sh\n"
                        "echo \"$@\" >> \"$0.args\"\n"
                        "lock='" +
                            lock +
                            "'\n"
                            "if [ -L \"$lock\" ] && kill -0 \"$(readlink \"$lock\" | sed 's/.*[+-]//')\" 2>/dev/null; "
                            "then exit 0; fi\n"
                            "ln -sfn \"" +
                            linkPrefix +
                            "$$\" \"$lock\"\n"
                            "cat '" +
                            profile_ + "/prefs.js' '" + profile_ +
                            "/user.js' > \"$0.seen\" 2>/dev/null\n"
                            "while [ ! -e \"$0.quit\" ]; do sleep 0.02; done\n"
                            "rm -f \"$0.quit\" \"$lock\"\n");
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return file;
    }
    std::string fakeFirefox() { return fakeBrowser("firefox-esr", profile_ + "/lock", "127.0.0.1:+"); }
    std::string fakeChromium() { return fakeBrowser("chromium", chromiumData_ + "/SingletonLock", "desk-top-"); }

    void chooseAtStartup(const std::string& browser)
    {
        settings_.setBool("BASE", "_DONTPROMPT", true);
        settings_.setInt("BASE", "_RUNBROWSER", 0);
        settings_.setString("BASE", "_BROWSERPATH", browser);
    }
    std::string base(const char* key) const
    {
        const char* value = settings_.getString("BASE", key);
        return value != nullptr ? value : "<absent>";
    }

    const std::string prefs_ = "// Mozilla User Preferences\nuser_pref(\"browser.startup.page\", 3);\n"
                               "user_pref(\"network.proxy.http\", \"old.example\");\n"
                               "user_pref(\"network.proxy.http_port\", 3128);\n"
                               "user_pref(\"network.proxy.type\", 1);\n";
    BrowserPlaces places_;
    std::string profile_;
    std::string chromiumData_;
    SettingsStore settings_;
    LaunchingHost host_;
    AnsweringDialogs dialogs_;
    std::unique_ptr<platform::Process> running_; // an instance started before the proxy
};

TEST_F(DesktopBrowserRunTest, FirefoxConfiguredLaunchedGivenPagesWatchedAndRestored)
{
    const std::string firefox = fakeFirefox();
    chooseAtStartup(firefox);
    DdeLink link("TTAR");
    {
        BrowserSet set(places_);
        BrowserSetCatalogue catalogue(set);
        BrowserChoice choice(settings_, &catalogue, 1998, &host_, &dialogs_);
        choice.startup();
        EXPECT_EQ(0, dialogs_.warnings);
        EXPECT_FALSE(choice.quitRequested());
        ASSERT_EQ(1, host_.launches);
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::is_symlink(profile_ + "/lock"); }));

        // What the browser read when it started: our proxy in both files.
        ASSERT_TRUE(waitUntil([&] { return !readFile(firefox + ".seen").empty(); }));
        const std::string seen = readFile(firefox + ".seen");
        for (const std::string line :
             {"user_pref(\"network.proxy.http\", \"localhost\");", "user_pref(\"network.proxy.http_port\", 1998);"})
        {
            const size_t first = seen.find(line);
            EXPECT_TRUE(first != std::string::npos && seen.find(line, first + 1) != std::string::npos)
                << line << "\n"
                << seen; // prefs.js and user.js
        }
        EXPECT_EQ("\n", readFile(firefox + ".args")); // no arguments: nothing on its command line
        EXPECT_EQ("old.example", base("_PROXYNAME"));
        EXPECT_EQ("3128", base("_PROXYPORT"));

        // The running browser is found and takes a page; the start for it hands over and ends.
        ASSERT_EQ(1, findRunningBrowser(link));
        EXPECT_EQ("FIREFOX", currentBrowserService());
        ASSERT_EQ(1, openPage(link, "config?", 1998));
        ASSERT_TRUE(waitUntil([&] { return readFile(firefox + ".args").find("--new-tab") != std::string::npos; }));
        EXPECT_EQ("\n--new-tab http://127.0.0.1:1998/config?\n", readFile(firefox + ".args"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(host_.exited);

        writeFile(firefox + ".quit", ""); // the user closes Firefox
        EXPECT_TRUE(waitUntil([&] { return host_.exited.load(); }));
        host_.launcher.reset();
    } // the set restores as the Engine's end does
    EXPECT_EQ(prefs_, readFile(profile_ + "/prefs.js"));
    EXPECT_FALSE(std::filesystem::exists(profile_ + "/user.js"));
}

TEST_F(DesktopBrowserRunTest, FirefoxAlreadyRunningOnTheProfileAnsweredNoChangesNothing)
{
    const std::string firefox = fakeFirefox();
    running_ = platform::Process::start(firefox);
    ASSERT_TRUE(running_);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::is_symlink(profile_ + "/lock"); }));
    chooseAtStartup(firefox);
    dialogs_.goOn = false;
    {
        BrowserSet set(places_);
        BrowserSetCatalogue catalogue(set);
        BrowserChoice choice(settings_, &catalogue, 1998, &host_, &dialogs_);
        choice.startup();
        EXPECT_EQ(1, dialogs_.warnings);
        EXPECT_TRUE(choice.quitRequested());
        EXPECT_EQ(0, host_.launches);
        EXPECT_EQ(-1, set.configured());
    }
    EXPECT_EQ(prefs_, readFile(profile_ + "/prefs.js"));
    EXPECT_FALSE(std::filesystem::exists(profile_ + "/user.js"));
    EXPECT_EQ("\n", readFile(firefox + ".args")); // only the instance started by the test
}

TEST_F(DesktopBrowserRunTest, ChromiumAlreadyRunningTakesTheStartAndIsWatchedInstead)
{
    const std::string chromium = fakeChromium();
    running_ = platform::Process::start(chromium);
    ASSERT_TRUE(running_);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::is_symlink(chromiumData_ + "/SingletonLock"); }));
    chooseAtStartup(chromium);
    BrowserSet set(places_);
    BrowserSetCatalogue catalogue(set);
    BrowserChoice choice(settings_, &catalogue, 1998, &host_, &dialogs_);
    choice.startup();
    EXPECT_EQ(1, dialogs_.warnings); // answered Yes
    ASSERT_EQ(1, host_.launches);
    ASSERT_TRUE(waitUntil([&] { return readFile(chromium + ".args").size() > 1; }));
    EXPECT_EQ(std::string("\n--proxy-server=http=127.0.0.1:1998 --proxy-bypass-list=<-loopback>") +
                  (::geteuid() == 0 ? " --no-sandbox" : "") + "\n",
              readFile(chromium + ".args"));
    // The started process has handed over and ended; the application stays while the instance runs.
    ASSERT_TRUE(waitUntil(
        [&]
        {
            return host_.launcher->pid() > 0 &&
                   !std::filesystem::exists("/proc/" + std::to_string(host_.launcher->pid()) + "/exe");
        }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(host_.exited);
    EXPECT_TRUE(host_.launcher->isWatching());

    writeFile(chromium + ".quit", "");
    EXPECT_TRUE(waitUntil([&] { return host_.exited.load(); }));
    running_->waitForExit();
}

TEST_F(DesktopBrowserRunTest, FirefoxStillRunningAtRestoreGetsTheOldValuesWrittenOut)
{
    struct Case
    {
        const char* label;
        std::string prefs;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"manual proxy before",
         prefs_,
         {"user_pref(\"network.proxy.type\", 1);", "user_pref(\"network.proxy.http\", \"old.example\");",
          "user_pref(\"network.proxy.http_port\", 3128);",
          "user_pref(\"network.proxy.allow_hijacking_localhost\", false);"}},
        {"nothing set before",
         "",
         {"user_pref(\"network.proxy.type\", 5);", "user_pref(\"network.proxy.http\", \"\");",
          "user_pref(\"network.proxy.http_port\", 0);",
          "user_pref(\"network.proxy.allow_hijacking_localhost\", false);"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        writeFile(profile_ + "/prefs.js", c.prefs);
        std::filesystem::remove(profile_ + "/user.js");
        std::filesystem::remove(profile_ + "/lock");
        FirefoxProfile profile(profile_);
        ASSERT_EQ(1, profile.configure("localhost", 1998));
        // Firefox started on the profile after it was configured and is still there at the end.
        std::filesystem::create_symlink("127.0.0.1:+" + std::to_string(getpid()), profile_ + "/lock");
        profile.restore();
        const std::string user = readFile(profile_ + "/user.js");
        for (const std::string& line : c.expected)
        {
            EXPECT_NE(std::string::npos, user.find(line + "\n")) << line << "\n" << user;
        }
    }
}

} // namespace
} // namespace tarvello
