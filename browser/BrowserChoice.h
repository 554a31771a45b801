#pragma once

#include "browser/BrowserSet.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

class BrowserLaunchHost;
class SettingsStore;
class SetBrowserDialog;
class SetBrowserDialogFactory;

// What the browser choice needs of the detected browsers. BrowserSetCatalogue gives it over a
// BrowserSet; tests give a fake.
class BrowserCatalogue
{
public:
    virtual ~BrowserCatalogue() = default;
    [[nodiscard]] virtual int count() const = 0;
    [[nodiscard]] virtual const BrowserProfile* at(int index) const = 0;
    [[nodiscard]] virtual int defaultHandlerPath(std::string& out) const = 0;
    [[nodiscard]] virtual int configure(int index, std::string_view host, int port) = 0;
    [[nodiscard]] virtual std::string oldHost() const = 0;
    [[nodiscard]] virtual std::string oldPortText() const = 0;
    // What the browser at index must be started with to use the proxy on port (none for most).
    [[nodiscard]] virtual std::vector<std::string> launchArguments(int, int) const { return {}; }
    // For a browser that hands a new start over to an instance already running: a thread-safe
    // way to find that instance's process ID (0 when none runs). Empty for the others.
    [[nodiscard]] virtual std::function<int()> handOff(int) const { return {}; }
    // The process of the browser at index when it already runs on the settings configure() would
    // change (they would not be read); 0 when it does not, or cannot tell.
    [[nodiscard]] virtual int runningPid(int) const { return 0; }
    // The authority the next configure() puts into the browser's trust store ("" for none), and
    // what it did with it, for the log (see BrowserSet).
    virtual void setAuthority(const std::string&) {}
    [[nodiscard]] virtual std::string trustNote() const { return {}; }
};

class BrowserSetCatalogue final : public BrowserCatalogue
{
public:
    explicit BrowserSetCatalogue(BrowserSet& set) : set_(set) {}
    [[nodiscard]] int count() const override { return set_.count(); }
    [[nodiscard]] const BrowserProfile* at(int index) const override { return set_.at(index); }
    [[nodiscard]] int defaultHandlerPath(std::string& out) const override { return set_.defaultHandlerPath(out); }
    [[nodiscard]] int configure(int index, std::string_view host, int port) override
    {
        return set_.configure(index, host, port);
    }
    [[nodiscard]] std::string oldHost() const override { return set_.oldHost(); }
    [[nodiscard]] std::string oldPortText() const override { return set_.oldPortText(); }
    [[nodiscard]] std::vector<std::string> launchArguments(int index, int port) const override
    {
        return set_.launchArguments(index, port);
    }
    [[nodiscard]] std::function<int()> handOff(int index) const override
    {
        const BrowserProfile* profile = set_.at(index);
        const std::string directory = set_.dataDirectoryOf(index);
        if (profile == nullptr || directory.empty())
        {
            return {};
        }
        // Copies: the watcher thread asks later, and reads only the browser's lock files.
        return [kind = profile->kind, directory] { return BrowserSet::runningPidOf(kind, directory); };
    }
    [[nodiscard]] int runningPid(int index) const override { return set_.runningPid(index); }
    void setAuthority(const std::string& certificateFile) override { set_.setAuthority(certificateFile); }
    [[nodiscard]] std::string trustNote() const override { return set_.trustNote(); }

private:
    BrowserSet& set_;
};

// Which browser runs beside the proxy: the start-up step, the choice dialog and the launch.
// Settings live in section "BASE" of the Engine's settings:
//   "_BROWSERPATH"  text     the executable to launch; "" for none
//   "_RUNBROWSER"   integer  0 a detected browser (the profile whose path is "_BROWSERPATH"),
//                            1 a browser that is not detected, at "_BROWSERPATH"; 2 none (absent: 2)
//   "_DONTPROMPT"   flag     no dialog at start-up; its absence marks the first run
//   "_USEPROXY", "_PROXYNAME", "_PROXYPORT"  the upstream proxy, adopted once from the browser
//   "_HTTPSCACHE"   flag     HTTPS through the proxy too: a Linux browser configured then gets the
//                            user's authority into its trust store (see setAuthority)
// The Engine owns one BrowserChoice and forwards quitRequested() and browserDialog().
class BrowserChoice
{
public:
    // browsers: nullptr when there is no browser set; host: where the browser is launched
    // (nullptr: never launched); dialogs: nullptr when no dialog can be made.
    BrowserChoice(SettingsStore& settings, BrowserCatalogue* browsers, int port, BrowserLaunchHost* host,
                  SetBrowserDialogFactory* dialogs);
    BrowserChoice(const BrowserChoice&) = delete;
    BrowserChoice& operator=(const BrowserChoice&) = delete;
    ~BrowserChoice();

    // Called once by the Engine at the end of its settings work: first-run defaults, then the
    // dialog (always on a first run, or when "_DONTPROMPT" reads 0) or the configured launch.
    void startup();
    // The choice dialog; atStartup false from the menu, where the same choice changes nothing.
    void chooseBrowser(bool atStartup);
    // Configures and launches as the settings say.
    void applyBrowserChoice();

    // Where the user's authority comes from when a browser is configured with "_HTTPSCACHE" on:
    // certificateFile makes or loads it and gives its PEM file ("" when there is none); log
    // receives what became of it in the browser's store.
    void setAuthority(std::function<std::string()> certificateFile, std::function<void(const std::string&)> log)
    {
        authorityFile_ = std::move(certificateFile);
        log_ = std::move(log);
    }

    // Set when the dialog was cancelled or could not be made, or when the user chose not to go on
    // at start-up because the chosen browser already runs.
    [[nodiscard]] bool quitRequested() const { return quitRequested_; }
    // The dialog while it is shown, else nullptr.
    [[nodiscard]] SetBrowserDialog* browserDialog() const { return browserDialog_.get(); }
    // The browser that shows the control pages when none runs: the configured one (modes 0 and 1)
    // when its executable exists, with what it must be started with to use the proxy (the page's
    // address goes after them). false when none is configured.
    [[nodiscard]] bool pageBrowser(std::string& path, std::vector<std::string>& arguments) const;
    // How the desktop's own browser is given a page when no browser is configured: opener
    // ("": xdg-open, looked up on PATH) with the address, except for a default browser that
    // xdg-open cannot give the flags it needs, started directly with them: a Chromium while this
    // process runs as root (see ChromiumSandbox). path is "" when there is no way. The page's
    // address goes after arguments.
    void desktopPageCommand(const std::string& opener, std::string& path, std::vector<std::string>& arguments) const;
    [[nodiscard]] static std::string desktopPageCommand(const BrowserCatalogue* browsers, const std::string& opener,
                                                        std::vector<std::string>& arguments);

    // The host the browser is pointed at.
    static constexpr const char* LocalProxyName = "http://localhost";
    // The proxy's host as a user types it into a browser's settings, beside the port.
    static constexpr const char* ShownProxyHost = "127.0.0.1";

private:
    void adoptUpstreamProxy();
    [[nodiscard]] bool confirmBrowserRunning() const;

    SettingsStore& settings_;
    BrowserCatalogue* browsers_;
    int port_;
    BrowserLaunchHost* host_;
    SetBrowserDialogFactory* dialogs_;
    bool quitRequested_ = false;
    bool startingUp_ = false;
    bool firstRun_ = false; // the HTTPS question is still to be asked with the first choice
    std::unique_ptr<SetBrowserDialog> browserDialog_;
    std::function<std::string()> authorityFile_;
    std::function<void(const std::string&)> log_;
};

} // namespace tarvello
