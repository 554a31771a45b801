/*
 * Drives BrowserChoice through fakes for the browsers, the launching host and the dialog, with a
 * real settings file in a temporary directory. A test fills the catalogue and the "BASE" settings,
 * gives ScriptedDialogs a script that plays the user, and calls startup, chooseBrowser or
 * applyBrowserChoice. The script runs inside runModal, so checks on the open dialog stand in it,
 * while checks on the settings, the configured browsers and the launches follow the call. The
 * fakes gather their records over a whole test, so expected counts include the earlier calls.
 */
#include "browser/BrowserChoice.h"
#include "browser/BrowserLaunchHost.h"
#include "browser/SetBrowserDialog.h"
#include "browser/SetBrowserDialogAutoAnswer.h"
#include "foundation/SettingsStore.h"
#include "resources/StringTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tarvello;

namespace
{

// A set of browsers held in a plain vector, whose index is the browser's identity in the other
// calls. configure only writes down what it was asked, as "index host port", and the previous
// proxy is whatever the test puts in previousHost and previousPort.
class FakeCatalogue : public BrowserCatalogue
{
public:
    [[nodiscard]] int count() const override { return static_cast<int>(profiles.size()); }
    [[nodiscard]] const BrowserProfile* at(int index) const override
    {
        // The pointer leads into profiles, so adding a profile afterwards may invalidate it; the
        // tests fill the vector first.
        return index >= 0 && index < count() ? &profiles[static_cast<size_t>(index)] : nullptr;
    }
    [[nodiscard]] int defaultHandlerPath(std::string& out) const override
    {
        out = defaultHandler;
        return defaultHandler.empty() ? 0 : 1;
    }
    [[nodiscard]] int configure(int index, std::string_view host, int port) override
    {
        configured.push_back(std::to_string(index) + " " + std::string(host) + " " + std::to_string(port));
        // 0 stands for a browser that could not be configured because it runs. That applies to
        // kinds from BrowserKindFirefox upwards; a running browser of a lower kind still gives 1.
        return index == runningIndex && profiles[static_cast<size_t>(index)].kind >= BrowserKindFirefox ? 0 : 1;
    }
    [[nodiscard]] std::vector<std::string> launchArguments(int index, int port) const override
    {
        return {"--index=" + std::to_string(index), "--port=" + std::to_string(port)};
    }
    [[nodiscard]] std::function<int()> handOff(int index) const override
    {
        // The result carries the index, so a test can tell whose function reached the host: index
        // 1 gives 4001.
        return [index] { return 4000 + index; };
    }
    [[nodiscard]] std::string oldHost() const override { return previousHost; }
    [[nodiscard]] std::string oldPortText() const override { return previousPort; }
    [[nodiscard]] int runningPid(int index) const override { return index == runningIndex ? 4321 : 0; }

    std::vector<BrowserProfile> profiles;
    int runningIndex = -1;
    std::string defaultHandler;
    std::string previousHost;
    std::string previousPort;
    std::vector<std::string> configured;
};

// Records every launch, with what came with it.
class FakeHost : public BrowserLaunchHost
{
public:
    // Calls handOff at once, during the launch, and keeps its result; -1 means that the launch
    // came without one. The launches add up, but the arguments are those of the last launch only.
    void launchBrowser(const std::string& path, bool watch, const std::vector<std::string>& arguments,
                       const std::function<int()>& handOff) override
    {
        launches.push_back(path + (watch ? " watched" : " plain"));
        received = arguments;
        handOffPid = handOff ? handOff() : -1;
    }
    std::vector<std::string> launches;
    std::vector<std::string> received;
    int handOffPid = 0;
};

// A dialog whose window is 405 x 317 pixels at (100, 100) with the separator 260 pixels down,
// on a 1000 x 800 screen; the test's script plays the user.
class FakeView : public SetBrowserDialogView
{
public:
    // Holds the dialog by reference and takes the script over by value; the script does not run
    // before runModal.
    FakeView(SetBrowserDialog& dialog, std::function<void(FakeView&, SetBrowserDialog&)> script)
        : dialog_(dialog), script_(std::move(script))
    {
    }
    [[nodiscard]] DialogRect windowRect() const override { return rect; }
    // Only the separator has a position. With the window at top 100 it stands at 360, and it moves
    // along with the window.
    [[nodiscard]] int controlTop(int id) const override { return id == SetBrowserIds::Separator ? rect.top + 260 : 0; }
    [[nodiscard]] int screenWidth() const override { return 1000; }
    [[nodiscard]] int screenHeight() const override { return 800; }
    void moveWindow(const DialogRect& r) override { rect = r; }
    void setChecked(int id, bool checked) override { checks[id] = checked; }
    // A box that was never set reads as unticked, and itemText likewise gives an empty text for a
    // control without one.
    [[nodiscard]] bool isChecked(int id) const override { return checks.count(id) != 0 && checks.at(id); }
    void setItemText(int id, const std::string& text) override { texts[id] = text; }
    [[nodiscard]] std::string itemText(int id) const override { return texts.count(id) ? texts.at(id) : ""; }
    void addListString(int, const std::string& text) override { items.push_back(text); }
    void setListSelection(int, int index) override { selection = index; }
    [[nodiscard]] int listSelection(int) const override { return selection; }
    void focusControl(int id) override { focus = id; }
    void focusFirst() override { focus = SetBrowserIds::List; }
    [[nodiscard]] bool chooseFile(const std::string& title, const std::string& filter, const std::string& pattern,
                                  const std::string& initial, std::string& chosen) override
    {
        // Joins the arguments with bars so that one comparison covers them all. An empty
        // fileToChoose plays the user who cancels the file dialog.
        fileDialog = title + "|" + filter + "|" + pattern + "|" + initial;
        chosen = fileToChoose;
        return !chosen.empty();
    }
    [[nodiscard]] int runModal() override
    {
        // initialise comes first so that the script finds the list filled and the window placed. A
        // script that leaves the dialog open gives -1 in place of an end code.
        dialog_.initialise();
        script_(*this, dialog_);
        return ended ? code : -1;
    }
    void end(int c) override
    {
        // The first end decides the code; later calls change nothing.
        if (!ended)
        {
            ended = true;
            code = c;
        }
    }
    // The user picks an entry of the list.
    void select(int index)
    {
        // Setting the selection alone would not tell the dialog; the notification must follow, and
        // after the change, because the dialog can then read the new index.
        selection = index;
        dialog_.selectionChanged(SetBrowserIds::List);
    }

    // Right and bottom are coordinates, not sizes: 505 - 100 = 405 wide and 417 - 100 = 317 high.
    DialogRect rect{100, 100, 505, 417};
    std::map<int, bool> checks;
    std::map<int, std::string> texts;
    std::vector<std::string> items;
    int selection = -1;
    int focus = 0;
    bool ended = false;
    int code = 0;
    std::string fileDialog;
    std::string fileToChoose;

private:
    SetBrowserDialog& dialog_;
    std::function<void(FakeView&, SetBrowserDialog&)> script_;
};

// Hands out a FakeView for each dialog asked for and counts the calls. The view belongs to the
// caller and is gone after the call, so a copy of it is kept in seen. goOnWhenRunning is the
// answer to the warning about a running browser.
class ScriptedDialogs : public SetBrowserDialogFactory
{
public:
    std::unique_ptr<SetBrowserDialogView> create(SetBrowserDialog& dialog) override
    {
        // Counted before the refusal below, so shown also includes dialogs that could not be
        // created.
        ++shown;
        if (!canCreate)
        {
            return nullptr;
        }
        auto view = std::make_unique<FakeView>(dialog,
                                               [this](FakeView& v, SetBrowserDialog& d)
                                               {
                                                   // Without a script the dialog runs and stays open,
                                                   // so runModal returns -1.
                                                   if (script)
                                                   {
                                                       script(v, d);
                                                   }
                                                   seen.emplace(v); // a copy of what the user saw at the end
                                               });
        return view;
    }
    void beep() override { ++beeps; }
    [[nodiscard]] bool confirmBrowserRunning() override
    {
        ++warnings;
        return goOnWhenRunning;
    }

    std::function<void(FakeView&, SetBrowserDialog&)> script;
    bool goOnWhenRunning = true;
    int warnings = 0;
    // Filled by emplace because a FakeView has a reference member and so cannot be assigned. Read
    // only its recorded fields: select would go to a dialog that may no longer exist.
    std::optional<FakeView> seen;
    bool canCreate = true;
    int shown = 0;
    int beeps = 0;
};

const std::function<void(FakeView&, SetBrowserDialog&)> pressOk = [](FakeView&, SetBrowserDialog& d)
{ d.buttonClicked(SetBrowserIds::Ok); };

// Gives each test an empty directory, a settings file in it and new fakes. Tests that loop over
// cases share these objects between the cases and must reset what they compare.
class BrowserChoiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time out of each other's
        // directories.
        dir_ = fs::temp_directory_path() / ("tarvello-choice-" + std::to_string(::getpid()));
        // A run that was cut short may have left a directory of the same name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(settings_.create((dir_ / "TTAR.INI").string()), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Creates a real file, since some of the tested choices depend on whether the browser's path
    // exists.
    std::string browserFile(const std::string& name)
    {
        const fs::path path = dir_ / name;
        std::ofstream(path) << "browser";
        return path.string();
    }
    void addBrowser(const std::string& name, int kind)
    {
        browsers_.profiles.push_back({browserFile(name), name + " display", kind});
    }
    std::string base(const char* key)
    {
        // A missing key reads as "<absent>", which keeps it apart from a key stored with an empty
        // value.
        const char* value = settings_.getString("BASE", key);
        return value != nullptr ? value : "<absent>";
    }
    // The choice works on the fixture's own settings and fakes; passing nullptr stands for having
    // no browser set at all.
    BrowserChoice makeChoice(BrowserCatalogue* browsers) { return {settings_, browsers, 8123, &host_, &dialogs_}; }

    fs::path dir_;
    SettingsStore settings_;
    FakeCatalogue browsers_;
    FakeHost host_;
    ScriptedDialogs dialogs_;
};

// The list shows the detected browsers first, then the entry for none and the one for an unknown
// browser, so index 0 is the netscape profile. Accepting it stores mode 0 with its path,
// configures it for this proxy on port 8123 and launches it. The proxy it used before becomes the
// upstream one.
TEST_F(BrowserChoiceTest, FirstRunWithOneBrowserShowsItTickedAndAcceptingConfiguresLaunchesAndAdopts)
{
    addBrowser("netscape", BrowserKindCommunicator);
    browsers_.previousHost = "proxy.example";
    browsers_.previousPort = "3128";
    dialogs_.script = pressOk;
    BrowserChoice choice = makeChoice(&browsers_);
    choice.startup();

    ASSERT_EQ(dialogs_.shown, 1);
    const FakeView& seen = *dialogs_.seen;
    EXPECT_EQ(seen.items,
              (std::vector<std::string>{"netscape display", "<Ninguno>", "<Navegador no conocido por Tarvello>"}));
    EXPECT_EQ(seen.selection, 0);
    EXPECT_TRUE(seen.checks.at(SetBrowserIds::DontPrompt));
    EXPECT_EQ(seen.texts.at(SetBrowserIds::ProxyName), "127.0.0.1");
    EXPECT_EQ(seen.texts.at(SetBrowserIds::ProxyPort), "8123");

    EXPECT_FALSE(choice.quitRequested());
    EXPECT_EQ(choice.browserDialog(), nullptr);
    EXPECT_EQ(base("_RUNBROWSER"), "0");
    EXPECT_EQ(base("_DONTPROMPT"), "TRUE");
    EXPECT_EQ(base("_BROWSERPATH"), browsers_.profiles[0].path);
    EXPECT_EQ(browsers_.configured, (std::vector<std::string>{"0 http://localhost 8123"}));
    EXPECT_EQ(host_.launches, (std::vector<std::string>{browsers_.profiles[0].path + " watched"}));
    EXPECT_EQ(base("_USEPROXY"), "TRUE");
    EXPECT_EQ(base("_PROXYNAME"), "proxy.example");
    EXPECT_EQ(base("_PROXYPORT"), "3128");
}

// With no profiles the list has just its two fixed entries, 0 for none and 1 for the unknown
// browser. Both end in mode 2 here, even though the second has a path to an existing file.
TEST_F(BrowserChoiceTest, FirstRunWithoutBrowsersNeverConfiguresOrLaunches)
{
    const std::string unknown = browserFile("mybrowser");
    for (const int pick : {0, 1})
    {
        SCOPED_TRACE(pick);
        // Dropping the section makes the second pass a first run again; the launches are cleared
        // for the same reason.
        settings_.deleteSection("BASE");
        host_.launches.clear();
        dialogs_.script = [&](FakeView& v, SetBrowserDialog& d)
        {
            v.texts[SetBrowserIds::Path] = unknown;
            v.select(pick);
            d.buttonClicked(SetBrowserIds::Ok);
        };
        BrowserChoice choice = makeChoice(&browsers_);
        choice.startup();
        EXPECT_EQ(dialogs_.seen->items,
                  (std::vector<std::string>{"<Ninguno>", "<Navegador no conocido por Tarvello>"}));
        EXPECT_FALSE(choice.quitRequested());
        EXPECT_EQ(base("_RUNBROWSER"), "2");
        EXPECT_TRUE(host_.launches.empty());
        EXPECT_TRUE(browsers_.configured.empty());
    }
}

// The separator lies 260 pixels down a window of 317, so the section below it takes 317 - 260 =
// 57. The list holds opera 0, mosaic 1, none 2 and unknown 3, and only entry 3 brings the full
// height back.
TEST_F(BrowserChoiceTest, DialogShowsTheLowerSectionOnlyForTheUnknownBrowser)
{
    addBrowser("opera", BrowserKindOpera);
    addBrowser("mosaic", BrowserKindMosaic3);
    std::vector<int> heights;
    dialogs_.script = [&](FakeView& v, SetBrowserDialog& d)
    {
        EXPECT_EQ(d.lowerHeight(), 57);
        // Centred for the short form, keeping the full size until the section is hidden.
        EXPECT_EQ(v.rect.left, (1000 - 405) / 2);
        // (800 - 260) / 2 = 270: the top is worked out from the short height, not from the 317 the
        // window still had when it was placed.
        EXPECT_EQ(v.rect.top, (800 - (317 - 57)) / 2);
        heights.push_back(v.rect.height());
        v.select(3); // the unknown browser: full height
        heights.push_back(v.rect.height());
        v.select(2); // "<Ninguno>"
        heights.push_back(v.rect.height());
        // Opens the section once more, so that the step from the unknown browser straight to a
        // detected one is covered too.
        v.select(3);
        v.select(1);
        heights.push_back(v.rect.height());
        EXPECT_EQ(v.rect.width(), 405);
        d.buttonClicked(SetBrowserIds::Ok);
    };
    BrowserChoice choice = makeChoice(&browsers_);
    choice.startup();
    EXPECT_EQ(heights, (std::vector<int>{260, 317, 260, 260}));
    EXPECT_EQ(base("_BROWSERPATH"), browsers_.profiles[1].path);
    EXPECT_EQ(browsers_.configured, (std::vector<std::string>{"1 http://localhost 8123"}));
}

// With one detected browser the unknown entry is index 2. The script first tries a path that does
// not exist, then picks a file, cancels a second file dialog and finally accepts; the result is
// mode 1 with the chosen path.
TEST_F(BrowserChoiceTest, UnknownBrowserPathMustExistBeforeTheDialogCloses)
{
    addBrowser("opera", BrowserKindOpera);
    const std::string real = browserFile("other-browser");
    dialogs_.script = [&](FakeView& v, SetBrowserDialog& d)
    {
        v.select(2);
        // Only the file is missing, its folder exists, which is why the file dialog below opens in
        // that folder.
        v.texts[SetBrowserIds::Path] = (dir_ / "missing").string();
        d.buttonClicked(SetBrowserIds::Ok);
        EXPECT_FALSE(v.ended);
        EXPECT_EQ(v.focus, SetBrowserIds::Browse);
        // Examinar: the chosen file goes to the edit, then Aceptar closes.
        v.fileToChoose = real;
        d.buttonClicked(SetBrowserIds::Browse);
        EXPECT_EQ(v.texts[SetBrowserIds::Path], real);
        // Programs, in /usr/bin, or the folder of a path already typed.
        EXPECT_EQ(v.fileDialog, "Elegir el programa del navegador|Programas||" + dir_.string() + "/");
        // An empty edit has no folder to start from, so the file dialog falls back to /usr/bin/.
        v.texts[SetBrowserIds::Path] = "";
        v.fileToChoose = "";
        d.buttonClicked(SetBrowserIds::Browse);
        EXPECT_EQ(v.fileDialog, "Elegir el programa del navegador|Programas||/usr/bin/");
        EXPECT_EQ(v.texts[SetBrowserIds::Path], ""); // cancelled: nothing changes
        // The path is valid again here, so the double click below is refused because of the entry
        // and not because of a missing file.
        v.texts[SetBrowserIds::Path] = real;
        // A double click on the unknown entry does not accept.
        d.doubleClicked(SetBrowserIds::List);
        EXPECT_FALSE(v.ended);
        d.buttonClicked(SetBrowserIds::Ok);
        EXPECT_TRUE(v.ended);
    };
    BrowserChoice choice = makeChoice(&browsers_);
    choice.startup();
    EXPECT_EQ(base("_RUNBROWSER"), "1");
    EXPECT_EQ(base("_BROWSERPATH"), real);
    EXPECT_TRUE(browsers_.configured.empty());
    EXPECT_EQ(host_.launches, (std::vector<std::string>{real + " watched"}));
    EXPECT_EQ(base("_USEPROXY"), "<absent>"); // only a detected browser's proxy is adopted
}

// Two ways to end without an answer, a cancelled dialog and one that cannot be created, both ask
// the program to quit; the second also beeps. A choice without a catalogue has nothing to ask and
// must not quit.
TEST_F(BrowserChoiceTest, CancelOrNoDialogRequestsQuit)
{
    addBrowser("opera", BrowserKindOpera);
    dialogs_.script = [](FakeView&, SetBrowserDialog& d) { d.buttonClicked(SetBrowserIds::Cancel); };
    {
        BrowserChoice choice = makeChoice(&browsers_);
        choice.startup();
        EXPECT_TRUE(choice.quitRequested());
        EXPECT_TRUE(host_.launches.empty());
    }
    dialogs_.canCreate = false;
    {
        BrowserChoice choice = makeChoice(&browsers_);
        choice.chooseBrowser(false);
        EXPECT_TRUE(choice.quitRequested());
        EXPECT_EQ(dialogs_.beeps, 1);
        EXPECT_EQ(choice.browserDialog(), nullptr);
    }
    // No browser set at all: the dialog is never shown.
    BrowserChoice none = makeChoice(nullptr);
    none.chooseBrowser(false);
    EXPECT_FALSE(none.quitRequested());
}

// Goes from a configured start to two visits to the dialog. The first accepts the browser already
// in use, so the counts of configured browsers and launches must stay at 1; the second picks
// another and must add to both.
TEST_F(BrowserChoiceTest, ChoosingAgainFromTheMenu)
{
    addBrowser("opera", BrowserKindOpera);
    addBrowser("iexplore", BrowserKindExplorer4);
    // These three settings together stand for an earlier run: no prompt, mode 0 for a detected
    // browser, and the path that tells which one.
    settings_.setBool("BASE", "_DONTPROMPT", true);
    settings_.setInt("BASE", "_RUNBROWSER", 0);
    settings_.setString("BASE", "_BROWSERPATH", browsers_.profiles[0].path);
    BrowserChoice choice = makeChoice(&browsers_);
    choice.startup(); // no dialog: the configured browser starts
    EXPECT_EQ(dialogs_.shown, 0);
    EXPECT_EQ(host_.launches.size(), 1u);

    // The same browser again: nothing changes.
    dialogs_.script = pressOk;
    choice.chooseBrowser(false);
    EXPECT_EQ(dialogs_.shown, 1);
    EXPECT_EQ(browsers_.configured.size(), 1u);
    EXPECT_EQ(host_.launches.size(), 1u);

    // Another one (Internet Explorer 4, started unwatched), picked by a double click.
    dialogs_.script = [](FakeView& v, SetBrowserDialog& d)
    {
        // Index 1 is a detected browser, so the double click accepts it, unlike one on the unknown
        // entry.
        v.select(1);
        d.doubleClicked(SetBrowserIds::List);
    };
    choice.chooseBrowser(false);
    EXPECT_EQ(browsers_.configured.back(), "1 http://localhost 8123");
    // The host gets false for watch with this kind, which it records as " plain"; opera above is
    // watched.
    EXPECT_EQ(host_.launches.back(), browsers_.profiles[1].path + " plain");
    EXPECT_EQ(base("_BROWSERPATH"), browsers_.profiles[1].path);
    EXPECT_FALSE(choice.quitRequested());
}

// The profile stays in the catalogue while its file is removed, so configuring and launching still
// happen and pageBrowser alone refuses.
TEST_F(BrowserChoiceTest, VanishedBrowserGoesToTheHostToBeReportedAndBadModeIsReset)
{
    addBrowser("opera", BrowserKindOpera);
    settings_.setBool("BASE", "_DONTPROMPT", true);
    settings_.setInt("BASE", "_RUNBROWSER", 0);
    settings_.setString("BASE", "_BROWSERPATH", browsers_.profiles[0].path);
    fs::remove(browsers_.profiles[0].path);
    BrowserChoice choice = makeChoice(&browsers_);
    choice.applyBrowserChoice();
    EXPECT_EQ(browsers_.configured.size(), 1u);
    // The host cannot start it and tells the user so; silence would leave them with no browser.
    EXPECT_EQ(host_.launches, (std::vector<std::string>{browsers_.profiles[0].path + " watched"}));
    std::string path;
    std::vector<std::string> arguments;
    EXPECT_FALSE(choice.pageBrowser(path, arguments)); // nothing to show pages in

    // 7 is not a known mode: it is rewritten as 2 in the settings, and the configured count stays
    // at 1 because no browser is chosen.
    settings_.setInt("BASE", "_RUNBROWSER", 7);
    choice.applyBrowserChoice();
    EXPECT_EQ(base("_RUNBROWSER"), "2");
    EXPECT_EQ(browsers_.configured.size(), 1u);
}

// Each case gives the proxy a browser had before and what must be stored. The port is read up to
// its first character that is not a digit, "3128x" giving 3128, and the host is kept as written. A
// host naming this machine, with or without the scheme and in whatever case, is refused, as are an
// empty host, one with a path, and a port that is empty or 0.
TEST_F(BrowserChoiceTest, UpstreamProxyAdoption)
{
    struct Case
    {
        const char* host;
        const char* port;
        const char* useProxy;
        const char* name;
        const char* portValue;
    };
    const Case cases[] = {
        {"proxy.example", "8080", "TRUE", "proxy.example", "8080"},
        {"http://proxy.example/", "3128x", "TRUE", "http://proxy.example/", "3128"},
        {"localhost", "8080", "FALSE", "<absent>", "<absent>"},
        {"http://LocalHost", "1998", "FALSE", "<absent>", "<absent>"},
        {"127.0.0.1", "1998", "FALSE", "<absent>", "<absent>"},
        {"proxy.example", "0", "FALSE", "<absent>", "<absent>"},
        {"proxy.example", "", "FALSE", "<absent>", "<absent>"},
        {"", "8080", "FALSE", "<absent>", "<absent>"},
        {"http://proxy.example/cgi", "8080", "FALSE", "<absent>", "<absent>"},
    };
    addBrowser("opera", BrowserKindOpera);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.host);
        // The decision of the case before is in this section and would otherwise stop this one
        // from adopting anything.
        settings_.deleteSection("BASE");
        settings_.setBool("BASE", "_DONTPROMPT", true);
        settings_.setInt("BASE", "_RUNBROWSER", 0);
        settings_.setString("BASE", "_BROWSERPATH", browsers_.profiles[0].path);
        browsers_.previousHost = c.host;
        browsers_.previousPort = c.port;
        BrowserChoice choice = makeChoice(&browsers_);
        choice.startup();
        EXPECT_EQ(base("_USEPROXY"), c.useProxy);
        EXPECT_EQ(base("_PROXYNAME"), c.name);
        EXPECT_EQ(base("_PROXYPORT"), c.portValue);

        // Once decided, never adopted again.
        browsers_.previousHost = "other.example";
        // This proxy would be acceptable, so values that stay the same show that the stored
        // decision counts. A stored FALSE holds just as TRUE does.
        browsers_.previousPort = "81";
        choice.applyBrowserChoice();
        EXPECT_EQ(base("_USEPROXY"), c.useProxy);
        EXPECT_EQ(base("_PROXYNAME"), c.name);
    }
}

// The configured path belongs to the second profile, so index 1 must reach both launchArguments
// and handOff: the host sees "--index=1" and gets 4000 + 1 = 4001.
TEST_F(BrowserChoiceTest, LaunchArgumentsGoToTheHost)
{
    addBrowser("opera", BrowserKindOpera);
    addBrowser("chromium", BrowserKindOpera);
    settings_.setBool("BASE", "_DONTPROMPT", true);
    settings_.setInt("BASE", "_RUNBROWSER", 0);
    settings_.setString("BASE", "_BROWSERPATH", browsers_.profiles[1].path);
    FakeHost host;
    BrowserChoice choice(settings_, &browsers_, 8123, &host, &dialogs_);
    choice.startup();
    EXPECT_EQ(host.launches, (std::vector<std::string>{browsers_.profiles[1].path + " watched"}));
    EXPECT_EQ(host.received, (std::vector<std::string>{"--index=1", "--port=8123"}));
    EXPECT_EQ(host.handOffPid, 4001);
}

// pageBrowser gives the path and arguments for showing a page. Mode 0 takes a detected profile's
// arguments, mode 1 uses the stored path as it is, and mode 2, a missing file or an unknown mode
// gives no browser. The expected arguments depend on the user running the test, as root adds the
// sandbox flag.
TEST_F(BrowserChoiceTest, PageBrowserIsTheConfiguredOneWithItsLaunchArguments)
{
    addBrowser("opera", BrowserKindOpera);
    addBrowser("chromium", BrowserKindChromium);
    const std::string undetected = browserFile("undetected");
    const std::string chrome = browserFile("google-chrome");
    // Root's Chromium, whichever way it is named, never starts without the flag its sandbox needs.
    const std::vector<std::string> sandbox =
        ::geteuid() == 0 ? std::vector<std::string>{"--no-sandbox"} : std::vector<std::string>{};
    // The flag comes after the profile's own arguments; the comparison below is sensitive to that
    // order.
    std::vector<std::string> launch{"--index=1", "--port=8123"};
    launch.insert(launch.end(), sandbox.begin(), sandbox.end());
    struct Case
    {
        int mode;
        std::string path;
        bool found;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {0, browsers_.profiles[1].path, true, launch},
        {0, undetected, true, {}}, // detected by no profile: started as it is
        {1, undetected, true, {}},
        {1, chrome, true, sandbox},
        {2, browsers_.profiles[1].path, false, {}},
        {1, (dir_ / "gone").string(), false, {}},
        {5, undetected, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        settings_.setInt("BASE", "_RUNBROWSER", c.mode);
        settings_.setString("BASE", "_BROWSERPATH", c.path);
        const BrowserChoice choice = makeChoice(&browsers_);
        // Both outputs start with old content, so a found browser must replace the path and also
        // empty the arguments when it has none.
        std::string path = "before";
        std::vector<std::string> arguments{"before"};
        ASSERT_EQ(choice.pageBrowser(path, arguments), c.found);
        // When no browser is found the test asks nothing of the two outputs.
        if (c.found)
        {
            EXPECT_EQ(path, c.path);
            EXPECT_EQ(arguments, c.arguments);
        }
    }
    // No browser set at all: none.
    const BrowserChoice none = makeChoice(nullptr);
    std::string path;
    std::vector<std::string> arguments;
    EXPECT_FALSE(none.pageBrowser(path, arguments));
}

// Runs with a Chromium, a Firefox and no default handler. Only Chromium under root is started by
// its own path with the flag; the other combinations go to the opener with an empty argument list.
// A single run therefore checks just one side of the Chromium case, depending on its user.
TEST_F(BrowserChoiceTest, TheDesktopsChromiumIsStartedDirectlyOnlyByRoot)
{
    const std::string chromium = browserFile("chromium");
    for (const std::string& handler : {chromium, browserFile("firefox"), std::string()})
    {
        SCOPED_TRACE(handler);
        browsers_.defaultHandler = handler;
        const BrowserChoice choice = makeChoice(&browsers_);
        std::string path;
        std::vector<std::string> arguments{"before"};
        choice.desktopPageCommand("/opener", path, arguments);
        if (handler == chromium && ::geteuid() == 0)
        {
            EXPECT_EQ(path, chromium);
            EXPECT_EQ(arguments, std::vector<std::string>{"--no-sandbox"});
        }
        else
        {
            EXPECT_EQ(path, "/opener");
            EXPECT_TRUE(arguments.empty());
        }
    }
}

// Firefox at index 0 is running and is the configured browser, so a warning comes before it is
// touched. No leaves it neither configured nor launched, and at start-up also asks the program to
// quit; Yes goes on with both. The second half of each case turns to Chromium, which does not run
// and gives no further warning.
TEST_F(BrowserChoiceTest, ChosenBrowserAlreadyRunningAsksBeforeAnythingIsChanged)
{
    struct Case
    {
        const char* label;
        bool atStartup;
        bool goOn;
        bool changed;
        bool quit;
    };
    const Case cases[] = {
        {"start-up, No", true, false, false, true},
        {"start-up, Yes", true, true, true, false},
        {"from the menu, No", false, false, false, false},
    };
    const auto forgetAdoption = [this]
    {
        if (settings_.sectionExists("BASE") == 1)
        {
            // A stored decision is not taken again, so it has to go before the next check can see
            // whether a new one is made.
            settings_.deleteKey("_USEPROXY");
        }
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // New fakes for each case start the warnings and records from zero; only the settings file
        // is shared between the cases.
        FakeCatalogue browsers;
        browsers.profiles.push_back({browserFile("firefox"), "Mozilla Firefox", BrowserKindFirefox});
        browsers.profiles.push_back({browserFile("chromium"), "Chromium", BrowserKindChromium});
        browsers.runningIndex = 0;
        settings_.setBool("BASE", "_DONTPROMPT", true);
        settings_.setInt("BASE", "_RUNBROWSER", 0);
        settings_.setString("BASE", "_BROWSERPATH", browsers.profiles[0].path);
        FakeHost host;
        ScriptedDialogs dialogs;
        dialogs.goOnWhenRunning = c.goOn;
        BrowserChoice choice(settings_, &browsers, 8123, &host, &dialogs);
        if (c.atStartup)
        {
            choice.startup();
        }
        else
        {
            choice.applyBrowserChoice();
        }
        EXPECT_EQ(dialogs.warnings, 1);
        EXPECT_EQ(!browsers.configured.empty(), c.changed);
        EXPECT_EQ(!host.launches.empty(), c.changed);
        EXPECT_EQ(choice.quitRequested(), c.quit);
        // A running Firefox keeps its files as they are: no old proxy to adopt from them yet.
        EXPECT_EQ(settings_.getString("BASE", "_USEPROXY"), nullptr);
        forgetAdoption();

        // A browser that does not run is never warned about.
        settings_.setString("BASE", "_BROWSERPATH", browsers.profiles[1].path);
        choice.applyBrowserChoice();
        EXPECT_EQ(dialogs.warnings, 1);
        EXPECT_EQ(browsers.configured.back(), "1 http://localhost 8123");
        // The catalogue has no previous proxy, so the decision is FALSE; what counts here is that
        // one was stored.
        EXPECT_NE(settings_.getString("BASE", "_USEPROXY"), nullptr);
        forgetAdoption();
    }
}

// Uses the automatic answer in place of the scripted dialogs. It must end as a real choice of no
// browser, with mode 2 and an empty path stored and no request to quit, although a detected
// browser was on offer.
TEST_F(BrowserChoiceTest, HeadlessAnswerPicksNoBrowser)
{
    addBrowser("opera", BrowserKindOpera);
    SetBrowserDialogAutoAnswer answer;
    BrowserChoice choice(settings_, &browsers_, 8123, &host_, &answer);
    choice.startup();
    EXPECT_FALSE(choice.quitRequested());
    EXPECT_EQ(base("_RUNBROWSER"), "2");
    EXPECT_EQ(base("_BROWSERPATH"), "");
    EXPECT_EQ(base("_DONTPROMPT"), "TRUE"); // the check box as the first run set it
    EXPECT_TRUE(host_.launches.empty());
    EXPECT_TRUE(browsers_.configured.empty());
}

} // namespace
