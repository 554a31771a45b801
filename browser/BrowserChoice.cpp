#include "browser/BrowserChoice.h"

#include "browser/BrowserLaunchHost.h"
#include "browser/ChromiumSandbox.h"
#include "browser/SetBrowserDialog.h"
#include "foundation/AsciiFold.h"
#include "foundation/SettingsStore.h"
#include "foundation/Url.h"
#include "platform/CommandRunner.h"

#include <filesystem>
#include <system_error>

namespace tarvello
{

namespace
{

constexpr const char* Base = "BASE";

// Leading decimal digits; 0 when there are none. Saturates instead of overflowing.
int leadingNumber(std::string_view text)
{
    int value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            break;
        }
        value = value > 100000000 ? value : value * 10 + (c - '0');
    }
    return value;
}

bool isExistingFile(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

} // namespace

BrowserChoice::BrowserChoice(SettingsStore& settings, BrowserCatalogue* browsers, int port, BrowserLaunchHost* host,
                             SetBrowserDialogFactory* dialogs)
    : settings_(settings), browsers_(browsers), port_(port), host_(host), dialogs_(dialogs)
{
}

BrowserChoice::~BrowserChoice() = default;

void BrowserChoice::startup()
{
    const bool firstRun = settings_.getString(Base, "_DONTPROMPT") == nullptr;
    firstRun_ = firstRun;
    if (firstRun)
    {
        if (browsers_ != nullptr)
        {
            const int c = browsers_->count();
            if (c > 0)
            {
                const BrowserProfile* first = browsers_->at(0);
                settings_.setString(Base, "_BROWSERPATH", first != nullptr ? first->path : std::string());
            }
            settings_.setBool(Base, "_DONTPROMPT", c == 1);
            settings_.setInt(Base, "_RUNBROWSER", c > 0 ? 0 : 2);
        }
        else
        {
            settings_.setBool(Base, "_DONTPROMPT", false);
            settings_.setInt(Base, "_RUNBROWSER", 2);
            settings_.setString(Base, "_BROWSERPATH", "");
        }
    }
    int dontPrompt = 0;
    if (settings_.getBool(Base, "_DONTPROMPT", dontPrompt) != 1)
    {
        dontPrompt = 0;
    }
    startingUp_ = true;
    if (firstRun || dontPrompt == 0)
    {
        chooseBrowser(true);
    }
    else
    {
        applyBrowserChoice();
    }
    startingUp_ = false;
}

void BrowserChoice::chooseBrowser(bool atStartup)
{
    if (browsers_ == nullptr)
    {
        return;
    }
    const std::string portText = std::to_string(port_);
    const int n = browsers_->count();

    const char* stored = settings_.getString(Base, "_BROWSERPATH");
    std::string path = stored != nullptr ? stored : "";
    if (path.empty() && browsers_->defaultHandlerPath(path) != 1)
    {
        path.clear();
    }

    std::string listText;
    int sel = -1;
    for (int i = 0; i < n; ++i)
    {
        const BrowserProfile* profile = browsers_->at(i);
        listText += profile != nullptr ? profile->name : std::string();
        listText += '\r';
        if (profile != nullptr && ascii::equalsFold(profile->path, path))
        {
            sel = i;
        }
    }

    int mode = 2;
    if (settings_.getInt(Base, "_RUNBROWSER", mode) != 1)
    {
        mode = 2;
    }
    int dontPrompt = 0;
    if (settings_.getBool(Base, "_DONTPROMPT", dontPrompt) != 1)
    {
        dontPrompt = 0;
    }

    browserDialog_ =
        std::make_unique<SetBrowserDialog>(listText, n, sel, mode, path, dontPrompt != 0, ShownProxyHost, portText);
    std::unique_ptr<SetBrowserDialogView> view = dialogs_ != nullptr ? dialogs_->create(*browserDialog_) : nullptr;
    if (!view)
    {
        browserDialog_.reset();
        if (dialogs_ != nullptr)
        {
            dialogs_->beep();
        }
        quitRequested_ = true;
        return;
    }

    const int accepted = browserDialog_->run(*view);
    view.reset();
    // Cleared before anything else runs, so that a launch or a log line never sees a dialog.
    const std::unique_ptr<SetBrowserDialog> dialog = std::move(browserDialog_);
    if (accepted != 1)
    {
        quitRequested_ = true;
        return;
    }

    settings_.setBool(Base, "_DONTPROMPT", dialog->dontPrompt);
    if (firstRun_ && dialogs_ != nullptr)
    {
        // Asked before the browser is configured: its HTTPS goes through the proxy only with it.
        int httpsCache = 0;
        const bool current = settings_.getBool(Base, "_HTTPSCACHE", httpsCache) == 1 && httpsCache != 0;
        settings_.setBool(Base, "_HTTPSCACHE", dialogs_->askHttpsCache(current));
        firstRun_ = false;
    }
    if (!atStartup && dialog->mode == mode)
    {
        const bool same =
            (mode == 0 && dialog->sel == sel) || (mode == 1 && ascii::equalsFold(dialog->path, path)) || mode == 2;
        if (same)
        {
            return;
        }
    }
    settings_.setInt(Base, "_RUNBROWSER", dialog->mode);
    switch (dialog->mode)
    {
    case 0:
    {
        const BrowserProfile* profile = browsers_->at(dialog->sel);
        if (profile != nullptr)
        {
            settings_.setString(Base, "_BROWSERPATH", profile->path);
        }
        else
        {
            settings_.setInt(Base, "_RUNBROWSER", 2);
            settings_.setString(Base, "_BROWSERPATH", "");
        }
        break;
    }
    case 1:
        settings_.setString(Base, "_BROWSERPATH", dialog->path);
        break;
    default:
        settings_.setString(Base, "_BROWSERPATH", "");
        break;
    }
    applyBrowserChoice();
}

void BrowserChoice::applyBrowserChoice()
{
    int mode = 2;
    if (settings_.getInt(Base, "_RUNBROWSER", mode) != 1)
    {
        mode = 2;
    }
    if (browsers_ == nullptr || browsers_->count() == 0)
    {
        settings_.setInt(Base, "_RUNBROWSER", 2);
        return;
    }
    const char* stored = settings_.getString(Base, "_BROWSERPATH");
    const std::string path = stored != nullptr ? stored : "";
    bool watch = true;
    bool offerAdoption = true;
    std::vector<std::string> arguments;
    std::function<int()> handOff;

    switch (mode)
    {
    case 0:
        for (int i = 0; i < browsers_->count(); ++i)
        {
            const BrowserProfile* profile = browsers_->at(i);
            if (profile != nullptr && ascii::equalsFold(profile->path, path))
            {
                // Internet Explorer 4 hands its window to the shell process and ends at once:
                // watching it would close the application right away.
                if (profile->kind == BrowserKindExplorer4)
                {
                    watch = false;
                }
                // Firefox and Chromium read their settings only when they start, and a new start
                // is handed to the instance already running: the proxy would not be used.
                if (browsers_->runningPid(i) != 0 && !confirmBrowserRunning())
                {
                    // Nothing is changed; at start-up that ends the application.
                    quitRequested_ = quitRequested_ || startingUp_;
                    return;
                }
                // A Linux browser whose settings could not be written (it runs on them) says
                // nothing about its old proxy: it is asked again another time.
                int httpsCache = 0;
                const bool https = profile->kind >= BrowserKindFirefox && authorityFile_ &&
                                   settings_.getBool(Base, "_HTTPSCACHE", httpsCache) == 1 && httpsCache != 0;
                browsers_->setAuthority(https ? authorityFile_() : std::string());
                const bool configured = browsers_->configure(i, LocalProxyName, port_) == 1;
                if (const std::string note = browsers_->trustNote(); !note.empty() && log_)
                {
                    log_(note);
                }
                offerAdoption = configured || profile->kind < BrowserKindFirefox;
                arguments = browsers_->launchArguments(i, port_);
                handOff = browsers_->handOff(i);
                break;
            }
        }
        break;
    case 1:
        break; // configured by hand, as the dialog's lower section told the user
    case 2:
        return;
    default:
        settings_.setInt(Base, "_RUNBROWSER", 2);
        return;
    }

    // A browser that has gone since it was chosen is still handed to the host, which tells the
    // user that it cannot be run rather than leaving them without a browser and a word.
    if (host_ != nullptr && !path.empty())
    {
        host_->launchBrowser(path, watch, arguments, handOff);
    }
    if (mode == 0 && offerAdoption && settings_.getString(Base, "_USEPROXY") == nullptr)
    {
        adoptUpstreamProxy();
    }
}

bool BrowserChoice::pageBrowser(std::string& path, std::vector<std::string>& arguments) const
{
    int mode = 2;
    if (settings_.getInt(Base, "_RUNBROWSER", mode) != 1 || browsers_ == nullptr || (mode != 0 && mode != 1))
    {
        return false;
    }
    const char* stored = settings_.getString(Base, "_BROWSERPATH");
    if (stored == nullptr || !isExistingFile(stored))
    {
        return false;
    }
    path = stored;
    arguments.clear();
    if (mode == 0)
    {
        for (int i = 0; i < browsers_->count(); ++i)
        {
            const BrowserProfile* profile = browsers_->at(i);
            if (profile != nullptr && ascii::equalsFold(profile->path, path))
            {
                arguments = browsers_->launchArguments(i, port_);
                break;
            }
        }
    }
    ChromiumSandbox::apply(ChromiumSandbox::isChromium(path), arguments);
    return true;
}

void BrowserChoice::desktopPageCommand(const std::string& opener, std::string& path,
                                       std::vector<std::string>& arguments) const
{
    path = desktopPageCommand(browsers_, opener, arguments);
}

std::string BrowserChoice::desktopPageCommand(const BrowserCatalogue* browsers, const std::string& opener,
                                              std::vector<std::string>& arguments)
{
    arguments.clear();
    std::string found;
    if (ChromiumSandbox::needsFlag() && browsers != nullptr && browsers->defaultHandlerPath(found) == 1 &&
        ChromiumSandbox::isChromium(found))
    {
        ChromiumSandbox::apply(true, arguments);
        return found;
    }
    return opener.empty() ? platform::CommandRunner::findOnPath("xdg-open") : opener;
}

bool BrowserChoice::confirmBrowserRunning() const
{
    return dialogs_ == nullptr || dialogs_->confirmBrowserRunning();
}

void BrowserChoice::adoptUpstreamProxy()
{
    const std::string host = browsers_->oldHost();
    const int port = leadingNumber(browsers_->oldPortText());
    const Url url(host);
    // Our own address would make the proxy forward every request to itself.
    if (port > 0 && !host.empty() && url.path().size() <= 1 && !ascii::containsFold(host, "localhost") &&
        !ascii::containsFold(host, "127.0.0.1"))
    {
        settings_.setBool(Base, "_USEPROXY", true);
        settings_.setString(Base, "_PROXYNAME", host);
        settings_.setInt(Base, "_PROXYPORT", port);
    }
    else
    {
        settings_.setBool(Base, "_USEPROXY", false);
    }
}

} // namespace tarvello
