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
class QLabel;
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
// window's top left; absent: centred on the screen), "CX", "CY" (its size, default 760 x 420,
// never less than 480 x 240, where a log line can be read), decimal text; written at each size
// change to a normal size. A remembered place is fitted into the screen's available area.
class MainWindow final : public AppWindow, public EngineHost, public LaunchObserver
{
public:
    static constexpr const char* Title = "Tarvello 1.80";
    static constexpr int TrayMessage = 1125;
    static constexpr int DefaultWidth = 760;
    static constexpr int DefaultHeight = 420;
    static constexpr int MinimumWidth = 480;
    static constexpr int MinimumHeight = 240;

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
        // Shows a warning to the user (UTF-8). Empty: a message box.
        std::function<void(const std::string&)> warn;
        // What opens a control page when no browser runs and none is configured, given the
        // page's address. "": xdg-open, looked up on PATH.
        std::string pageOpener;
    };

    MainWindow(std::string commandLine, Services services);
    ~MainWindow() override;

    // The start-up of the window and the Engine, in order: placement, window, the running-browser
    // warning, the Engine, the tray icon, the default menu item; a close request when the Engine
    // asks to quit. true when an Engine exists (then run() runs the loop).
    bool start();

    // Another start of the program asked for this window: it comes up in front, as a normal
    // window. With "_SHOW" off it goes back to the tray (hidden) once the user minimizes it.
    void raiseWindow();

    // EngineHost.
    void addLogLine(const std::string& text) override;
    void showActivity(int browserSide, int bothSides, int originSide, int percent) override;
    void setShown(bool shown) override;
    void launchBrowser(const std::string& path, bool watch, const std::vector<std::string>& arguments,
                       const std::function<int()>& handOff) override;
    // LaunchObserver: called on the watcher thread (browserFailed() also on this one, for a
    // browser that could not be run at all).
    void browserExited() override;
    void browserFailed(const std::string& path, int status) override;

    bool dispatch(int message, intptr_t wParam, intptr_t lParam, intptr_t& result) override;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] bool shown() const { return shown_; }
    [[nodiscard]] LogList* logList() const { return logList_; }
    [[nodiscard]] QAction* action(int id) const; // the first item with that id
    [[nodiscard]] QMenu* popup(int index) const;
    [[nodiscard]] const std::string& trayIconName() const { return trayIconName_; }
    [[nodiscard]] bool hasTrayIcon() const { return trayIcon_ != nullptr; }
    [[nodiscard]] EngineControl* engine() const { return engine_.get(); }
    [[nodiscard]] BrowserLauncher* launcher() const { return launcher_.get(); }
    // The popup menu of the tray is shown through this hook when set (tests).
    void setPopupHook(std::function<void(QMenu&)> hook) { popupHook_ = std::move(hook); }
    // The status area above the log (UTF-8): whether the proxy runs and on which port, then what
    // it did today: the difference between now and dayStart, the figures at the day's first
    // look (midnight, or the start).
    [[nodiscard]] static std::string statusText(bool running, const EngineStatus& now, const EngineStatus& dayStart);
    [[nodiscard]] QLabel* statusLabel() const { return status_; }
    // The text of the about box (UTF-8): name, version, what the program is, the build's date.
    [[nodiscard]] std::string aboutText() const;
    // A date as the compiler writes it ("Dec  8 2025") in words: "8 de diciembre de 2025"; any
    // other text as it is.
    [[nodiscard]] static std::string buildDateInWords(const std::string& date);
    // The log line and the warning for a browser that could not be started (see
    // LaunchObserver::browserFailed).
    [[nodiscard]] static std::string browserFailureLogLine(const std::string& path, int status);
    [[nodiscard]] static std::string browserFailureWarning(const std::string& path, int status);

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
    void reportBrowserFailure(const std::string& path, int status);
    void warn(const std::string& text);
    // A message box of that QMessageBox::Icon with an "Aceptar" button, left open while the
    // application goes on.
    void showBox(int icon, const std::string& text);
    void placeWindow();
    void updateStatus();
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
    bool raised_ = false; // brought up by another start while "_SHOW" keeps it in the tray
    std::unique_ptr<ProfileFile> placement_;
    int x_ = 0;
    int y_ = 0;
    int cx_ = DefaultWidth;
    int cy_ = DefaultHeight;
    LogList* logList_ = nullptr; // owned by the window's widget
    QLabel* status_ = nullptr;   // likewise
    EngineStatus dayStart_;
    int64_t day_ = -1; // the day dayStart_ belongs to (days since the epoch, local time)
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
