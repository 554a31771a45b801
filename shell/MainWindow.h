#pragma once

#include "browser/BrowserChoice.h"
#include "browser/LaunchObserver.h"
#include "engine/EngineHost.h"
#include "foundation/ProfileFile.h"
#include "shell/AppWindow.h"
#include "shell/BrowserRemote.h"
#include "shell/EngineControl.h"
#include "shell/TrayClicks.h"

#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;

namespace tarvello
{

class BrowserLauncher;
class LogList;

// The application's one window, class "TTAR": the log list, the menu "TTAR", the tray icon and
// the menu commands; the Engine's host and the launched browser's observer.
//
// Window placement file "APP.INI" (application directory), section "DEFAULT": "X", "Y" (the
// window's top left, default 0, 0), "CX", "CY" (its size, default 400 x 200), decimal text;
// written at each size change to a normal size.
class MainWindow final : public AppWindow, public EngineHost, public LaunchObserver
{
public:
    static constexpr const char* Title = "Tarvello 1.80";
    static constexpr int TrayMessage = 1125;

    // What the window works with; tests give fakes.
    struct Services
    {
        EngineFactory makeEngine;              // empty: no Engine (the loop is not run)
        std::unique_ptr<BrowserRemote> remote; // nullptr: no browser ever answers
        std::function<uint32_t()> clock;       // empty: the system tick count
        std::string placementPath;             // "": "APP.INI" in the application directory
        std::string settingsPath;              // "": "TTAR.INI" in the application directory
        int trayAvailable = -1;                // -1: ask the desktop; 0 or 1: as given
        // Answers the warning that a browser already runs: true to go on. Empty: a message box.
        std::function<bool()> confirmBrowserRunning;
    };

    MainWindow(std::string commandLine, Services services);
    ~MainWindow() override;

    // The start-up of the window and the Engine, in order: placement, window, the running-browser
    // warning, the Engine, the tray icon, the default menu item; a close request when the Engine
    // asks to quit. true when an Engine exists (then run() runs the loop).
    bool start();

    // Another start of the program asked for this window.
    void raiseWindow();

    // EngineHost.
    void addLogLine(const std::string& text) override;
    void showActivity(int browserSide, int bothSides, int originSide, int percent) override;
    void setShown(bool shown) override;
    void launchBrowser(const std::string& path, bool watch, const std::vector<std::string>& arguments,
                       const std::function<int()>& handOff) override;
    // LaunchObserver: called on the watcher thread.
    void browserExited() override;

    bool dispatch(int message, intptr_t wParam, intptr_t lParam, intptr_t& result) override;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] bool shown() const { return shown_; }
    [[nodiscard]] LogList* logList() const { return logList_; }
    [[nodiscard]] QAction* action(int id) const; // the first item with that id
    [[nodiscard]] QMenu* popup(int index) const;
    [[nodiscard]] const std::string& trayIconName() const { return trayIconName_; }
    [[nodiscard]] bool hasTrayIcon() const { return trayIcon_ != nullptr; }
    [[nodiscard]] const TrayClicks& trayClicks() const { return trayClicks_; }
    [[nodiscard]] EngineControl* engine() const { return engine_.get(); }
    [[nodiscard]] BrowserLauncher* launcher() const { return launcher_.get(); }
    // The popup menu of the tray is shown through this hook when set (tests).
    void setPopupHook(std::function<void(QMenu&)> hook) { popupHook_ = std::move(hook); }
    // The text of the about box.
    [[nodiscard]] static std::string aboutText();

protected:
    std::unique_ptr<QWidget> makeWidget() override;
    bool onCreated(intptr_t wParam, intptr_t lParam, intptr_t& result) override;
    bool onPositionChanged(intptr_t wParam, intptr_t lParam, intptr_t& result) override;
    bool onSizeChanged(intptr_t wParam, intptr_t lParam, intptr_t& result) override;
    bool onCloseRequested(intptr_t wParam, intptr_t lParam, intptr_t& result) override;
    bool onPopupAboutToShow(intptr_t wParam, intptr_t lParam, intptr_t& result) override;
    bool onCommand(intptr_t wParam, intptr_t lParam, intptr_t& result) override;
    void idle() override;

private:
    void buildMenu();
    void enableItems();
    void openPage(const std::string& page);
    void onTrayMouse(int event);
    void showTrayPopup();
    void armPopupTimer();
    void addTrayIcon();
    void removeTrayIcon();
    [[nodiscard]] uint32_t now() const;
    [[nodiscard]] bool trayAvailable() const;

    Services services_;
    int port_;
    bool shown_ = false;
    std::unique_ptr<ProfileFile> placement_;
    int x_ = 0;
    int y_ = 0;
    int cx_ = 400;
    int cy_ = 200;
    LogList* logList_ = nullptr; // owned by the window's widget
    QMenuBar* menuBar_ = nullptr;
    std::multimap<int, QAction*> actions_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::string trayIconName_;
    std::string tooltip_;
    TrayClicks trayClicks_;
    std::function<void(QMenu&)> popupHook_;
    bool popupQueued_ = false;
    QTimer popupTimer_;
    std::unique_ptr<BrowserLauncher> launcher_;
    std::unique_ptr<EngineControl> engine_;
};

} // namespace tarvello
