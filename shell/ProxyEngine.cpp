#include "browser/BrowserChoice.h"
#include "engine/Engine.h"
#include "engine/EngineHost.h"
#include "foundation/SettingsStore.h"
#include "shell/EngineControl.h"
#include "shell/SetBrowserDialogWindow.h"

namespace tarvello
{

namespace
{

// The Engine as the main window sees it: the Engine runs the browser start-up itself, with the
// main window's dialogs.
class ProxyEngine final : public EngineControl
{
public:
    ProxyEngine(EngineHost& host, QWidget* parent, const std::string& settingsPath, int port)
        : dialogs_(parent), engine_(std::make_unique<Engine>(&host, settingsPath, port, &dialogs_))
    {
        engine_->settings().save();
    }

    ~ProxyEngine() override { engine_.reset(); }

    [[nodiscard]] bool quitRequested() const override { return engine_->quitRequested(); }
    [[nodiscard]] bool browserDialogOpen() const override { return engine_->browserDialog() != nullptr; }
    void chooseBrowser() override { engine_->chooseBrowser(); }
    void stopLookAhead() override { engine_->stopLookAhead(); }
    void resetStatistics() override { engine_->resetStatistics(); }
    void listQueue() override {} // the menu command has no effect: the queue is on the look-ahead page
    [[nodiscard]] int queueLength() const override { return engine_->queueLength(); }
    [[nodiscard]] bool offline() const override { return engine_->offline(); }
    void setOffline(bool offline) override { engine_->setOffline(offline); }
    [[nodiscard]] bool hasTraffic() const override
    {
        const Statistics& counters = engine_->statistics();
        return counters.relayed != 0 || counters.fromCache != 0;
    }
    [[nodiscard]] EngineStatus status() const override
    {
        const Statistics& counters = engine_->statistics();
        EngineStatus status;
        status.listening = engine_->isListening();
        status.port = engine_->listeningPort();
        status.pages = counters.urlsSent + counters.urlsFromCache;
        status.pagesAhead = counters.urlsFromCache;
        status.aheadBytes = counters.aheadReceived;
        status.secondsSaved = counters.secondsSaved();
        return status;
    }
    [[nodiscard]] bool pageBrowser(std::string& path, std::vector<std::string>& arguments) const override
    {
        const BrowserChoice* choice = engine_->browserChoice();
        return choice != nullptr && choice->pageBrowser(path, arguments);
    }
    void desktopPageCommand(const std::string& opener, std::string& path,
                            std::vector<std::string>& arguments) const override
    {
        const BrowserChoice* choice = engine_->browserChoice();
        if (choice != nullptr)
        {
            choice->desktopPageCommand(opener, path, arguments);
        }
        else
        {
            path = BrowserChoice::desktopPageCommand(nullptr, opener, arguments);
        }
    }

private:
    // Declared first: the Engine uses it until it is gone.
    SetBrowserDialogWindows dialogs_;
    std::unique_ptr<Engine> engine_;
};

} // namespace

std::unique_ptr<EngineControl> makeProxyEngine(EngineHost& host, QWidget* parent, const std::string& settingsPath,
                                               int port)
{
    return std::make_unique<ProxyEngine>(host, parent, settingsPath, port);
}

} // namespace tarvello
