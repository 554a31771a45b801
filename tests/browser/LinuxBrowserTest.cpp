/*
 * Checks how browsers are found on Linux, pointed at a local proxy, put back and given pages, with
 * everything kept inside a sandbox. Shell scripts stand in for the executables, and the places a
 * BrowserSet searches are filled in before it is built. Firefox is followed from its profile
 * folder through prefs.js and user.js to the restore, while Chromium is steered by its command
 * line. A symbolic link naming this test's own process id makes a browser look as if it were
 * running.
 */
#include "browser/BrowserSet.h"
#include "browser/DdeLink.h"
#include "browser/FirefoxProfile.h"
#include "browser/RunningBrowser.h"

#include "BrowserSandbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

namespace tarvello
{
namespace
{

using platform::RegistryKey;
using platform::RegistryRoot;

class LinuxBrowserTest : public testing::BrowserSandbox
{
protected:
    void SetUp() override
    {
        BrowserSandbox::SetUp();
        // Nothing is put in bin-empty, so a search that stopped at its first directory would find
        // no browser at all.
        places_.searchDirectories = {path("bin-empty"), path("bin")};
        places_.configHome = path("home/.config");
        places_.home = path("home");
    }
    // Writes a script that appends its arguments, joined by spaces, as one line to NAME.args
    // beside it, so a test can read back how and how often it was started. Without the execute
    // permission the file would not be detected.
    void fakeExecutable(const std::string& name)
    {
        const std::string file = path("bin/" + name);
        writeFile(file, "#!/bin/sh\necho \"$@\" >> \"$0.args\"\n");
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    std::string firefoxRoot() const { return path("home/.config/mozilla/firefox"); }

    // Handed to each BrowserSet when it is built, so a test that needs other places changes this
    // first.
    BrowserPlaces places_;
};

// Explorer is installed first but listed last, and the two Firefox executables give a single
// entry.
TEST_F(LinuxBrowserTest, DetectedAfterTheWindowsKindsOnePerKind)
{
    install("IEXPLORE.EXE", 4, 71);
    fakeExecutable("firefox");
    fakeExecutable("firefox-esr"); // preferred over "firefox"
    fakeExecutable("google-chrome");
    // Lacks the execute permission, so google-chrome must be taken instead, and the data directory
    // follows that choice although the entry is still called Chromium.
    writeFile(path("bin/chromium"), "not executable");
    const BrowserSet set(places_);
    ASSERT_EQ(3, set.count());
    EXPECT_EQ(BrowserKindChromium, set.at(0)->kind);
    EXPECT_EQ("Chromium", set.at(0)->name);
    EXPECT_EQ(path("bin/google-chrome"), set.at(0)->path);
    EXPECT_EQ(path("home/.config/google-chrome"), set.at(0)->dataDirectory);
    EXPECT_EQ(BrowserKindFirefox, set.at(1)->kind);
    EXPECT_EQ("Mozilla Firefox", set.at(1)->name);
    EXPECT_EQ(path("bin/firefox-esr"), set.at(1)->path);
    EXPECT_EQ(BrowserKindExplorer4, set.at(2)->kind);

    // Chromium's sandbox cannot run as root: the switch that turns it off, only then.
    std::vector<std::string> chromium{"--proxy-server=http=127.0.0.1:1998", "--proxy-bypass-list=<-loopback>"};
    if (::geteuid() == 0)
    {
        chromium.emplace_back("--no-sandbox");
    }
    // The port asked for, 1998, ends up in Chromium's proxy switch. Firefox has no profile made
    // for it here and Explorer takes no switches, so both start without arguments.
    EXPECT_EQ(chromium, set.launchArguments(0, 1998));
    EXPECT_TRUE(set.launchArguments(1, 1998).empty());
    EXPECT_TRUE(set.launchArguments(2, 1998).empty());
}

TEST_F(LinuxBrowserTest, DefaultFirefoxProfileFolder)
{
    struct Case
    {
        const char* label;
        std::string ini;
        std::string expected;
    };
    const std::string root = firefoxRoot();
    // An install section wins over Default=1, even though c.install has no compatibility.ini. A
    // legacy default counts only if that file shows it was used, and without any default the
    // answer is empty rather than a guess. The explicit length 22 in the damaged case keeps the
    // embedded zero byte and ends the text on a bare equals sign without a newline.
    const Case cases[] = {
        {"install section first",
         "[Profile1]\nName=other\nIsRelative=1\nPath=b.other\n\n[Profile0]\nName=default\nIsRelative=1\nPath=a."
         "default\n"
         "Default=1\n\n[Install4F96D1932A9F858E]\nDefault=c.install\nLocked=1\n[General]\nStartWithLastProfile=1\n",
         root + "/c.install"},
        {"legacy default", "[General]\nVersion=2\n[Profile0]\nPath=a\n[Profile1]\nPath=b.default\nDefault=1\n",
         root + "/b.default"},
        {"legacy default never used", "[Profile0]\nPath=fresh\nDefault=1\n", ""},
        {"absolute path", "[Profile0]\r\nIsRelative=0\r\nPath=" + path("srv/ff/p") + "\r\nDefault=1\r\n",
         path("srv/ff/p")},
        {"single profile without default", "[Profile0]\nIsRelative=1\nPath=only\n", ""},
        {"two profiles, no default", "[Profile0]\nPath=a\n[Profile1]\nPath=b\n", ""},
        {"damaged", std::string("[Profile0\nPath\0=x\n[]\n=\n", 22), ""},
    };
    // A Firefox has run on these.
    for (const std::string& used : {root + "/b.default", path("srv/ff/p"), path("home/.mozilla/firefox/legacy")})
    {
        writeFile(used + "/compatibility.ini", "[Compatibility]\nLastPlatformDir=/usr/lib/firefox-esr\n");
    }
    // The folder exists but has no compatibility.ini, so the empty answer for it comes from the
    // missing file and not from a missing folder.
    std::filesystem::create_directories(root + "/fresh");
    for (const Case& c : cases)
    {
        writeFile(root + "/profiles.ini", c.ini);
        // The second root has no profiles.ini until the loop is over, so it cannot supply an
        // answer that the first one should have given.
        EXPECT_EQ(c.expected, FirefoxProfile::defaultDirectory({root, path("home/.mozilla/firefox")})) << c.label;
    }
    // Without the XDG folder, the legacy one.
    std::filesystem::remove_all(root);
    writeFile(path("home/.mozilla/firefox/profiles.ini"), "[Profile0]\nPath=legacy\nDefault=1\n");
    EXPECT_EQ(path("home/.mozilla/firefox/legacy"),
              FirefoxProfile::defaultDirectory({root, path("home/.mozilla/firefox")}));
}

TEST_F(LinuxBrowserTest, FirefoxWithoutAProfileIsGivenOneConfiguredBeforeItsFirstStart)
{
    // Like Firefox: "--headless -CreateProfile 'NAME DIR'" makes DIR and names it in profiles.ini.
    const std::string file = path("bin/firefox-esr");
    // The third argument is "tarvello DIR"; cutting it up to the first space leaves DIR, and
    // profiles.ini goes into the parent of DIR. Any other call records its arguments and exits, so
    // the number of profile creations can be counted.
    writeFile(file, "#!/bin/sh\necho \"$@\" >> \"$0.args\"\n"
                    "[ \"$2\" = -CreateProfile ] || exit 0\n"
                    "dir=${3#* }; mkdir -p \"$dir\"\n"
                    "printf '[Profile0]\\nName=tarvello\\nIsRelative=0\\nPath=%s\\n' \"$dir\" "
                    "> \"$(dirname \"$dir\")/profiles.ini\"\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    const std::string created = firefoxRoot() + "/tarvello";
    {
        BrowserSet set(places_);
        ASSERT_EQ(1, set.count());
        // With no profile to write to, configure has to run the script first and then put its
        // settings into the folder the script made.
        ASSERT_EQ(1, set.configure(0, "http://localhost", 1998));
        EXPECT_NE(std::string::npos, readFile(created + "/user.js").find("\"network.proxy.http_port\", 1998"));
        // Launched on that profile: on its own, Firefox would make yet another one.
        EXPECT_EQ((std::vector<std::string>{"--profile", created}), set.launchArguments(0, 1998));
        EXPECT_EQ(created, set.dataDirectoryOf(0));
        set.restore();
    }
    // A later start before Firefox ever ran: the same profile, not a second one.
    BrowserSet again(places_);
    // The profile has neither Default=1 nor compatibility.ini, so the rule for legacy defaults
    // would pass it over; it must be recognised all the same.
    ASSERT_EQ(1, again.configure(0, "http://localhost", 1998));
    EXPECT_EQ((std::vector<std::string>{"--profile", created}), again.launchArguments(0, 1998));
    // Exactly one line: neither the second configure nor launchArguments started the script again.
    EXPECT_EQ("--headless -CreateProfile tarvello " + created + "\n", readFile(file + ".args"));
    again.restore();
}

// Adds one Firefox with a default profile that has been used, so configure edits that profile
// instead of creating one.
class FirefoxSettingsTest : public LinuxBrowserTest
{
protected:
    void SetUp() override
    {
        LinuxBrowserTest::SetUp();
        fakeExecutable("firefox-esr");
        writeFile(firefoxRoot() + "/profiles.ini", "[Profile0]\nName=default-esr\nIsRelative=1\nPath=x.default-esr\n"
                                                   "Default=1\n");
        profile_ = firefoxRoot() + "/x.default-esr";
        writeFile(profile_ + "/compatibility.ini", "[Compatibility]\nLastPlatformDir=/usr/lib/firefox-esr\n");
    }
    std::string profile_;
};

TEST_F(FirefoxSettingsTest, ConfiguredInBothFilesAndPutBackAsBefore)
{
    struct Case
    {
        const char* label;
        // An empty user means there is no user.js beforehand, and then none may remain after the
        // restore.
        std::string prefs, user;
        // The proxy that configure must report as the one used before; both are empty if no manual
        // HTTP proxy was in force.
        std::string oldHost, oldPortText;
    };
    const std::string header = "// Mozilla User Preferences\n\n";
    // In the last case prefs.js gives host old.example and port 3128 but no proxy type, and
    // user.js adds type 1 and port 8080. Merged with user.js on top, the old proxy is old.example
    // with port 8080.
    const Case cases[] = {
        {"system settings, https proxy of its own",
         header + "user_pref(\"browser.startup.page\", 3);\nuser_pref(\"network.proxy.ssl\", \"s.example\");\n"
                  "user_pref(\"network.proxy.ssl_port\", 443);\n",
         "", "", ""},
        {"manual proxy adopted",
         header + "user_pref(\"network.proxy.http\", \"old.example\");\nuser_pref(\"network.proxy.http_port\", 3128);\n"
                  "user_pref(\"network.proxy.type\", 1);\n",
         "", "old.example", "3128"},
        {"user.js wins",
         header +
             "user_pref(\"network.proxy.http\", \"old.example\");\nuser_pref(\"network.proxy.http_port\", 3128);\n",
         "// mine\nuser_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http_port\", 8080);\n",
         "old.example", "8080"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        writeFile(profile_ + "/prefs.js", c.prefs);
        std::filesystem::remove(profile_ + "/user.js");
        if (!c.user.empty())
        {
            writeFile(profile_ + "/user.js", c.user);
        }
        BrowserSet set(places_);
        ASSERT_EQ(1, set.count());
        EXPECT_EQ(profile_, set.at(0)->dataDirectory);
        ASSERT_EQ(1, set.configure(0, "http://localhost", 1998));
        EXPECT_EQ(c.oldHost, set.oldHost());
        EXPECT_EQ(c.oldPortText, set.oldPortText());
        // Firefox applies user.js over prefs.js at each start, so both must carry the same proxy
        // lines.
        for (const char* file : {"/prefs.js", "/user.js"})
        {
            const std::string text = readFile(profile_ + file);
            EXPECT_NE(std::string::npos, text.find("user_pref(\"network.proxy.type\", 1);\n")) << file;
            EXPECT_NE(std::string::npos, text.find("user_pref(\"network.proxy.http\", \"localhost\");\n")) << file;
            EXPECT_NE(std::string::npos, text.find("user_pref(\"network.proxy.http_port\", 1998);\n")) << file;
            // Without this preference Firefox connects to localhost directly, past the proxy.
            EXPECT_NE(std::string::npos, text.find("user_pref(\"network.proxy.allow_hijacking_localhost\", true);\n"))
                << file;
            // First and last match being the same means the old host line was replaced, not
            // followed by a second one. The closing quote in the search text keeps
            // network.proxy.http_port from matching.
            EXPECT_EQ(text.find("network.proxy.http\""), text.rfind("network.proxy.http\"")) << file;
        }
        EXPECT_NE(std::string::npos, readFile(profile_ + "/prefs.js").find("\"network.proxy.ssl\", \"s.example\"") ||
                                         c.prefs.find("ssl") == std::string::npos);
        set.restore();
        EXPECT_EQ(c.prefs, readFile(profile_ + "/prefs.js"));
        EXPECT_EQ(c.user, readFile(profile_ + "/user.js"));
        // Tells a missing user.js from an empty one, which comparing the text alone might not.
        EXPECT_EQ(!c.user.empty(), std::filesystem::exists(profile_ + "/user.js"));
    }
}

TEST_F(FirefoxSettingsTest, RunningFirefoxIsNotConfigured)
{
    const std::string prefs = "user_pref(\"network.proxy.type\", 0);\n";
    writeFile(profile_ + "/prefs.js", prefs);
    // The lock link points at "ADDRESS:+PID" and not at a real file. The test's own process id is
    // certain to belong to a live process.
    std::filesystem::create_symlink("127.0.0.1:+" + std::to_string(getpid()), profile_ + "/lock");
    BrowserSet set(places_);
    EXPECT_EQ(getpid(), set.runningPid(0));
    // Firefox writes prefs.js anew when it exits, so changes made while it runs would be lost;
    // configure declines and leaves both files alone.
    EXPECT_EQ(0, set.configure(0, "http://localhost", 1998));
    EXPECT_EQ(prefs, readFile(profile_ + "/prefs.js"));
    EXPECT_FALSE(std::filesystem::exists(profile_ + "/user.js"));

    // A link left behind by a Firefox that crashed does not count.
    std::filesystem::remove(profile_ + "/lock");
    // This number is above the highest process id Linux hands out, so no live process can have it.
    std::filesystem::create_symlink("127.0.0.1:+999999999", profile_ + "/lock");
    // The same set gave a process id before, so the lock is looked at on each call and not
    // remembered.
    EXPECT_EQ(0, set.runningPid(0));
    EXPECT_EQ(1, set.configure(0, "http://localhost", 1998));
}

TEST_F(LinuxBrowserTest, ChromiumNeedsNothingWrittenAndIsSeenRunning)
{
    fakeExecutable("chromium");
    BrowserSet set(places_);
    ASSERT_EQ(1, set.count());
    EXPECT_EQ(0, set.runningPid(0));
    EXPECT_EQ(1, set.configure(0, "http://localhost", 1998));
    EXPECT_EQ("", set.oldHost());
    std::filesystem::create_directories(path("home/.config/chromium"));
    // Chromium's link has the form "HOST-PID", with a dash where Firefox has a colon and a plus
    // sign.
    std::filesystem::create_symlink("desktop-" + std::to_string(getpid()), path("home/.config/chromium/SingletonLock"));
    EXPECT_EQ(getpid(), set.runningPid(0));
    set.restore();
}

} // namespace
} // namespace tarvello

namespace tarvello
{
namespace
{

TEST_F(LinuxBrowserTest, DesktopDefaultBrowserWhenTheRegistryHasNone)
{
    fakeExecutable("fakefox");
    writeFile(path("bin/xdg-settings"),
              "#!/bin/sh\n[ \"$1 $2\" = \"get default-web-browser\" ] && echo fakefox.desktop\n");
    std::filesystem::permissions(path("bin/xdg-settings"), std::filesystem::perms::owner_all);
    // The action group comes first with an Exec of its own, so the reader has to pick the line
    // from the Desktop Entry group. Its command is then looked up in the search directories and
    // its arguments are dropped.
    writeFile(path("apps/fakefox.desktop"), "[Desktop Action new]\nExec=/bin/false\n[Desktop Entry]\nName=Fake\n"
                                            "Exec=fakefox --new-window %u\n");
    places_.xdgSettings = path("bin/xdg-settings");
    places_.applicationDirectories = {path("apps-none"), path("apps")};
    BrowserSet set(places_);
    std::string handler;
    ASSERT_EQ(1, set.defaultHandlerPath(handler));
    EXPECT_EQ(path("bin/fakefox"), handler);

    // A ".htm" handler in the registry comes first.
    RegistryKey key;
    ASSERT_EQ(1, key.open(RegistryRoot::ClassesRoot, ".htm", true));
    // The lookup takes two steps: the extension names the class htmlfile, and the open command of
    // that class holds the quoted path, which is expected back without quotes or %1.
    ASSERT_EQ(1, key.writeString("", "htmlfile"));
    ASSERT_EQ(1, key.open(RegistryRoot::ClassesRoot, "htmlfile\\Shell\\Open\\Command", true));
    ASSERT_EQ(1, key.writeString("", "\"C:\\IE\\IEXPLORE.EXE\" %1"));
    EXPECT_EQ(1, set.defaultHandlerPath(handler));
    EXPECT_EQ("C:\\IE\\IEXPLORE.EXE", handler);
}

TEST_F(FirefoxSettingsTest, RunningConfiguredFirefoxIsFoundAndGivenPages)
{
    DdeLink link("TTAR");
    {
        // The inner block matters: when the set goes out of scope its configuration is undone,
        // which the last check depends on.
        BrowserSet set(places_);
        ASSERT_EQ(1, set.configure(0, "http://localhost", 1998));
        EXPECT_EQ(0, findRunningBrowser(link)); // configured, not running yet
        std::filesystem::create_symlink("127.0.0.1:+" + std::to_string(getpid()), profile_ + "/lock");
        ASSERT_EQ(1, findRunningBrowser(link));
        EXPECT_EQ("FIREFOX", currentBrowserService());
        EXPECT_EQ(1, openPage(link, "jstv.htm", 1998));
        const std::string args = path("bin/firefox-esr.args");
        // The fake browser records its arguments when it has started.
        for (int i = 0; i < 100 && readFile(args).empty(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ("--new-tab http://127.0.0.1:1998/jstv.htm\n", readFile(args));
        std::filesystem::remove(profile_ + "/lock");
    }
    // Restored at the end: no longer looked for.
    std::filesystem::create_symlink("127.0.0.1:+" + std::to_string(getpid()), profile_ + "/lock");
    // The same kind of lock link gave 1 while the set was configured, so a live process alone is
    // not enough.
    EXPECT_EQ(0, findRunningBrowser(link));
}

} // namespace
} // namespace tarvello
