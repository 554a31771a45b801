#include "browser/BrowserChoice.h"
#include "browser/BrowserSet.h"
#include "engine/Engine.h"
#include "engine/EngineHost.h"
#include "foundation/SettingsStore.h"
#include "shell/EngineControl.h"
#include "shell/SetBrowserDialogWindow.h"

namespace tarvello
{

namespace
{

// The Engine as the main window sees it. The browser set and the browser choice live beside the
// Engine here, on its settings: the choice runs right after the Engine's own start-up, and the
// browser's proxy settings are restored before the Engine saves its file at destruction.
class ProxyEngine final : public EngineControl
{
public:
    ProxyEngine(EngineHost& host, QWidget* parent, const std::string& settingsPath, int port)
        : dialogs_(parent), engine_(std::make_unique<Engine>(&host, settingsPath, port)),
          browsers_(std::make_unique<BrowserSet>()), catalogue_(*browsers_),
          choice_(std::make_unique<BrowserChoice>(engine_->settings(), &catalogue_, port, &host, &dialogs_))
    {
        choice_->startup();
        engine_->settings().save();
    }

    ~ProxyEngine() override
    {
        choice_.reset();
        browsers_.reset(); // restores the configured browser's proxy settings
        engine_.reset();
    }

    [[nodiscard]] bool quitRequested() const override { return engine_->quitRequested() || choice_->quitRequested(); }
    [[nodiscard]] bool browserDialogOpen() const override { return choice_->browserDialog() != nullptr; }
    void chooseBrowser() override
    {
        choice_->chooseBrowser(false);
        engine_->settings().save();
    }
    void stopLookAhead() override { engine_->stopLookAhead(); }
    void resetStatistics() override { engine_->resetStatistics(); }
    void listQueue() override { engine_->listQueue(); }
    [[nodiscard]] int queueLength() const override { return engine_->queueLength(); }
    [[nodiscard]] bool hasTraffic() const override
    {
        const Statistics& counters = engine_->statistics();
        return counters.relayed != 0 || counters.fromCache != 0;
    }

private:
    SetBrowserDialogWindows dialogs_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<BrowserSet> browsers_;
    BrowserSetCatalogue catalogue_;
    std::unique_ptr<BrowserChoice> choice_;
};

} // namespace

std::unique_ptr<EngineControl> makeProxyEngine(EngineHost& host, QWidget* parent, const std::string& settingsPath,
                                               int port)
{
    return std::make_unique<ProxyEngine>(host, parent, settingsPath, port);
}

} // namespace tarvello
