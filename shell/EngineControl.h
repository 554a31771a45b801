#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace tarvello
{

class EngineHost;

// The figures the window's status area shows: the running totals of the statistics.
struct EngineStatus
{
    bool listening = false;
    int port = 0;
    uint64_t pages = 0;        // pages the browser got: from the network and from the look-ahead
    uint64_t pagesAhead = 0;   // of them, served from pages fetched ahead
    uint64_t aheadBytes = 0;   // bytes the look-ahead fetched
    double secondsSaved = 0.0; // Statistics::secondsSaved
};

// What the main window asks of the proxy engine: the start-up verdict, the browser choice
// dialog's presence, and the menu commands with their enabling state.
class EngineControl
{
public:
    virtual ~EngineControl() = default;
    // The browser choice was cancelled (or its dialog could not be made) during construction.
    [[nodiscard]] virtual bool quitRequested() const = 0;
    // The browser choice dialog is open.
    [[nodiscard]] virtual bool browserDialogOpen() const = 0;
    // "&Cambiar el navegador...": the choice dialog, not in its start-up form.
    virtual void chooseBrowser() = 0;
    virtual void stopLookAhead() = 0;
    virtual void resetStatistics() = 0;
    virtual void listQueue() = 0;
    [[nodiscard]] virtual int queueLength() const = 0;
    // "Trabajar sin conexión": the offline mode (see Engine::setOffline).
    [[nodiscard]] virtual bool offline() const { return false; }
    virtual void setOffline(bool /*offline*/) {}
    // The counters "_DWTRANSIT" and "_DWFROMCACHE" are not both 0.
    [[nodiscard]] virtual bool hasTraffic() const = 0;
    [[nodiscard]] virtual EngineStatus status() const = 0;
    // The configured browser, to show a control page when no browser runs: its executable and
    // the arguments before the page's address. false when no browser is configured.
    [[nodiscard]] virtual bool pageBrowser(std::string& path, std::vector<std::string>& arguments) const = 0;
    // How the desktop's own browser is given a page (BrowserChoice::desktopPageCommand): path ""
    // when there is no way.
    virtual void desktopPageCommand(const std::string& opener, std::string& path,
                                    std::vector<std::string>& arguments) const = 0;
};

// Builds the engine of the running program: host receives its log lines and launches, parent
// owns its dialogs. nullptr when it cannot be built.
using EngineFactory = std::function<std::unique_ptr<EngineControl>(EngineHost& host, QWidget* parent,
                                                                   const std::string& settingsPath, int port)>;

// The proxy Engine with its browser set and browser choice.
[[nodiscard]] std::unique_ptr<EngineControl> makeProxyEngine(EngineHost& host, QWidget* parent,
                                                             const std::string& settingsPath, int port);

} // namespace tarvello
