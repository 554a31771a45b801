/*
 * Runs the main window: a status text above the log, a menu built from a resource table and a tray
 * icon that pops up the first menu. start() sets things up in a fixed order: port, placement,
 * window, then the engine, which receives this object as its host. Tray events arrive through
 * dispatch() and menu commands through onCommand(), and both lead to the engine or to a page in a
 * browser. In the other direction the host methods bring log lines, activity, visibility and
 * browser launches. shown_ and raised_ together decide whether the window may stay on the screen.
 */
#include "shell/MainWindow.h"

#include "browser/BrowserLauncher.h"
#include "browser/RunningBrowser.h"
#include "platform/CommandRunner.h"
#include "platform/EventLoop.h"
#include "platform/Process.h"
#include "resources/MenuTtar.h"
#include "resources/StringTable.h"
#include "shell/CommandLine.h"
#include "shell/LogList.h"
#include "shell/ShellResources.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDate>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tarvello
{

namespace
{

// The low 16 bits as a signed number: 0x00C80140 gives 320, and 0xFFFF gives -1. onSizeChanged()
// reads the width this way.
int unpackLow(intptr_t value)
{
    return static_cast<int16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
}

// The high 16 bits, signed as well: 0x00C80140 gives 200, the height in onSizeChanged().
int unpackHigh(intptr_t value)
{
    return static_cast<int16_t>(static_cast<uint32_t>(value) >> 16);
}

// The whole screen, panels included, against which a window's position is checked before it is
// remembered. Without a screen a 640 by 480 area stands in, so callers need no null check.
QRect screenRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry() : QRect(0, 0, 640, 480);
}

// The screen without its panels.
QRect availableRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 640, 480);
}

} // namespace

MainWindow::MainWindow(std::string commandLine, Services services)
    : AppWindow("TTAR", "TTAR", std::move(commandLine), ShowMode::Minimized), services_(std::move(services)), port_(0)
{
}

MainWindow::~MainWindow()
{
    // Stopped first, so that no timeout can call idle() while the members below are taken apart.
    popupTimer_.stop();
    launcher_.reset();        // terminates a watched browser that still runs
    services_.remote.reset(); // withdraws the service name "TTAR"
    removeTrayIcon();
    engine_.reset(); // restores the browser's proxy settings, saves "TTAR.INI"
    placement_.reset();
}

// onCreated() and buildMenu() cast handle() to QMainWindow without a check, so the widget made
// here has to be of that type.
std::unique_ptr<QWidget> MainWindow::makeWidget()
{
    auto window = std::make_unique<QMainWindow>();
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                           Qt::WindowCloseButtonHint);
    return window;
}

bool MainWindow::onCreated(intptr_t, intptr_t, intptr_t& result)
{
    auto* window = static_cast<QMainWindow*>(handle());
    const QRect area = availableRect();
    // An area smaller than the usual minimum lowers the minimum. placeWindow() applies the same
    // limits, so the size it picks is one that the window accepts.
    window->setMinimumSize(std::min(MinimumWidth, area.width()), std::min(MinimumHeight, area.height()));
    // The status area in the user's words above the log's English diagnostics.
    auto* central = new QWidget(window);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    status_ = new QLabel(central);
    status_->setObjectName(QString::fromLatin1("status"));
    status_->setWordWrap(true);
    status_->setMargin(6);
    // There is no engine yet, so the text says that the proxy is not running until updateStatus()
    // replaces it.
    status_->setText(QString::fromUtf8(statusText(false, {}, {}).c_str()));
    layout->addWidget(status_);
    logList_ = new LogList(central);
    layout->addWidget(logList_, 1);
    window->setCentralWidget(central);
    buildMenu();
    popupTimer_.setSingleShot(true);
    // With the window as context the connection ends when the window is destroyed.
    QObject::connect(&popupTimer_, &QTimer::timeout, window, [this] { idle(); });
    result = 0;
    return true;
}

void MainWindow::buildMenu()
{
    auto* window = static_cast<QMainWindow*>(handle());
    menuBar_ = window->menuBar();
    int position = 0;
    for (const MenuPopupResource& popupResource : MenuTtar)
    {
        QMenu* menu = menuBar_->addMenu(fromLatin1(popupResource.text));
        // Popups are numbered from 0 in table order. popup() uses the same numbers as positions in
        // the menu bar, so another entry added to the bar before these would shift them.
        routePopup(*menu, position++);
        for (int i = 0; i < popupResource.count; ++i)
        {
            const MenuItemResource& item = popupResource.items[i];
            if (item.id == 0)
            {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(fromLatin1(item.text));
            // Just the offline item carries a check mark; enableItems() sets it from the engine's
            // state.
            action->setCheckable(item.id == MenuIds::WorkOffline);
            routeCommand(*action, item.id);
            actions_.emplace(item.id, action);
        }
    }
}

// Null for an id that the menu table does not have, which callers have to test.
QAction* MainWindow::action(int id) const
{
    const auto it = actions_.find(id);
    return it != actions_.end() ? it->second : nullptr;
}

// Null before buildMenu() has run and for an index outside the bar.
QMenu* MainWindow::popup(int index) const
{
    if (menuBar_ == nullptr)
    {
        return nullptr;
    }
    const QList<QAction*> popups = menuBar_->actions();
    return index >= 0 && index < popups.size() ? popups[index]->menu() : nullptr;
}

// Milliseconds in 32 bits, from the caller's clock if one was given. The counter wraps around, so
// times are to be compared by unsigned subtraction, as armPopupTimer() does.
uint32_t MainWindow::now() const
{
    return services_.clock ? services_.clock() : platform::tickCount();
}

bool MainWindow::trayAvailable() const
{
    // A negative setting asks the toolkit; 0 and positive values settle the answer without asking.
    if (services_.trayAvailable >= 0)
    {
        return services_.trayAvailable != 0;
    }
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// False means that the window could not be created, the user declined to go on beside a running
// browser, or there is no engine. In the second case a close request is already posted.
bool MainWindow::start()
{
    port_ = portFromCommandLine(commandLine());
    if (!trayAvailable())
    {
        // No tray: the window is the only way to the application, shown as a normal window.
        setInitialShow(ShowMode::Normal);
    }

    placement_ = std::make_unique<ProfileFile>(
        services_.placementPath.empty() ? applicationFile("APP.INI") : services_.placementPath, "DEFAULT");
    // The conversation service is announced by the browser remote, made by the caller.
    placeWindow();
    if (!create(x_, y_, cx_, cy_, Title))
    {
        return false;
    }

    // Asked before the engine is made, so a refusal leaves no proxy to stop and no settings to
    // restore. The question needs the window as its parent and therefore comes after create().
    if (services_.remote && services_.remote->findRunningBrowser() == 1)
    {
        bool goOn = true;
        if (services_.confirmBrowserRunning)
        {
            goOn = services_.confirmBrowserRunning();
        }
        else
        {
            goOn =
                QMessageBox::warning(handle(), QString::fromLatin1(Title), fromLatin1(loadString(StringBrowserRunning)),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        }
        if (!goOn)
        {
            post(Msg::CloseRequested);
            return false;
        }
    }

    if (services_.makeEngine)
    {
        const std::string settings =
            services_.settingsPath.empty() ? applicationFile("TTAR.INI") : services_.settingsPath;
        // engine_ stays null until the factory returns, though the factory already has this object
        // as host. Host calls arriving meanwhile have to cope with that: updateStatus(), for one,
        // then shows the text for a stopped proxy. A factory that returns null leaves the window
        // working with the engine's commands disabled.
        engine_ = services_.makeEngine(*this, handle(), settings, port_);
    }
    addTrayIcon();
    if (QMenu* first = popup(0))
    {
        if (QAction* panel = action(MenuIds::ControlPanel))
        {
            QFont bold = panel->font();
            bold.setBold(true);
            panel->setFont(bold);
            // The bold default entry opens the same page as the tray's OpenPanel action.
            first->setDefaultAction(panel);
        }
    }
    if (engine_ && engine_->quitRequested())
    {
        // Posted rather than acted on here: the rest of start() still runs and it returns true,
        // and the close is handled once messages are processed.
        post(Msg::CloseRequested);
    }
    updateStatus();
    // The listener starts with the loop, and the day may change while nothing happens.
    auto* refresh = new QTimer(handle());
    QObject::connect(refresh, &QTimer::timeout, handle(), [this] { updateStatus(); });
    // Every two seconds. The timer is a child of the window and is destroyed with it.
    refresh->start(2000);
    return engine_ != nullptr;
}

// Works out x_, y_, cx_ and cy_ from the saved values; placement_ must exist by then. The size is
// settled first because both the centring and the limits of the position depend on it.
void MainWindow::placeWindow()
{
    const QRect area = availableRect();
    const int minimumWidth = std::min(MinimumWidth, area.width());
    const int minimumHeight = std::min(MinimumHeight, area.height());
    cx_ = std::clamp(placement_->getInt("CX", DefaultWidth), minimumWidth, std::max(minimumWidth, area.width()));
    cy_ = std::clamp(placement_->getInt("CY", DefaultHeight), minimumHeight, std::max(minimumHeight, area.height()));
    // Missing values are told by their empty text, because 0 is a valid coordinate. If either is
    // missing the window is centred: 600 pixels wide on an area of 1280 it starts 340 from the
    // left edge.
    if (placement_->getString("X").empty() || placement_->getString("Y").empty())
    {
        x_ = area.x() + (area.width() - cx_) / 2;
        y_ = area.y() + (area.height() - cy_) / 2;
        return;
    }
    // A place remembered on a larger screen (or another arrangement of screens) comes back into
    // sight, whole.
    x_ = std::clamp(placement_->getInt("X", 0), area.left(), std::max(area.left(), area.right() + 1 - cx_));
    // QRect::bottom() is the last row inside the area, hence the + 1. With an area of 800 rows
    // from 0, a height of 500 and a saved Y of 600, the upper limit is 799 + 1 - 500 = 300, so the
    // window moves up to 300.
    y_ = std::clamp(placement_->getInt("Y", 0), area.top(), std::max(area.top(), area.bottom() + 1 - cy_));
}

void MainWindow::addTrayIcon()
{
    // Set before the test for a tray, so that both names hold a value without one too.
    // showActivity() keeps them up to date in the same way.
    trayIconName_ = "T_NONE";
    tooltip_ = Title;
    if (!trayAvailable())
    {
        return;
    }
    trayIcon_ = std::make_unique<QSystemTrayIcon>(loadIcon(trayIconName_));
    trayIcon_->setToolTip(fromLatin1(tooltip_));
    // Toolkit activations are turned into the mouse events that TrayClicks understands and sent
    // through dispatch(), so that onTrayMouse() is the one place that decides what a click does.
    QObject::connect(trayIcon_.get(), &QSystemTrayIcon::activated, trayIcon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason)
                     {
                         switch (reason)
                         {
                         case QSystemTrayIcon::Trigger:
                             send(TrayMessage, 1, TrayClicks::LeftUp);
                             break;
                         case QSystemTrayIcon::Context:
                             send(TrayMessage, 1, TrayClicks::RightUp);
                             break;
                         case QSystemTrayIcon::DoubleClick:
                             // The toolkit reports no release after a double click; the tray
                             // rules expect the one that ends it.
                             send(TrayMessage, 1, TrayClicks::LeftDoubleClick);
                             send(TrayMessage, 1, TrayClicks::LeftUp);
                             break;
                         default:
                             break;
                         }
                     });
    trayIcon_->show();
}

// Called on a close request and again from the destructor; the second call finds no icon and does
// nothing.
void MainWindow::removeTrayIcon()
{
    if (trayIcon_)
    {
        trayIcon_->hide();
        trayIcon_.reset();
    }
}

// Takes the tray's message out before the base class sees it; lParam holds the mouse event.
// Everything else goes the usual way.
bool MainWindow::dispatch(int message, intptr_t wParam, intptr_t lParam, intptr_t& result)
{
    if (message == TrayMessage)
    {
        onTrayMouse(static_cast<int>(lParam));
        result = 0;
        return true;
    }
    return AppWindow::dispatch(message, wParam, lParam, result);
}

// TrayClicks decides what an event means from its kind, its time and whether the browser choice is
// open. A beep or an opened page ends the matter here. Otherwise a click may have left a popup
// pending, which is shown after a delay through armPopupTimer(), idle() and showTrayPopup().
void MainWindow::onTrayMouse(int event)
{
    const bool dialogOpen = engine_ && engine_->browserDialogOpen();
    switch (trayClicks_.onMouseEvent(event, now(), dialogOpen))
    {
    case TrayClicks::Action::Beep:
        QApplication::beep();
        if (handle() != nullptr)
        {
            handle()->activateWindow();
        }
        return;
    case TrayClicks::Action::OpenPanel:
        openPage("jstv.htm"); // as the menu's item does, whether a browser runs or not
        return;
    case TrayClicks::Action::None:
        break;
    }
    if (trayClicks_.popupPending())
    {
        // Wakes the loop when the delay is over, so that the idle step sees it.
        armPopupTimer();
    }
}

void MainWindow::idle()
{
    // With a call already queued, or with no popup pending, there is nothing to do. The first test
    // keeps repeated calls from queuing the menu twice.
    if (popupQueued_ || !trayClicks_.popupPending())
    {
        return;
    }
    if (!trayClicks_.popupDue(now()))
    {
        // Not yet: wake the loop again when the rest of the delay has passed.
        armPopupTimer();
        return;
    }
    // Never a nested loop from inside the dispatcher's own notification: queued.
    popupQueued_ = true;
    QMetaObject::invokeMethod(
        handle(),
        [this]
        {
            // Cleared before the menu opens, because menu->exec() runs a loop of its own and
            // returns when the menu closes.
            popupQueued_ = false;
            showTrayPopup();
        },
        Qt::QueuedConnection);
}

void MainWindow::armPopupTimer()
{
    if (handle() == nullptr)
    {
        return;
    }
    // Unsigned subtraction stays right when the counter wraps: a click at 0xFFFFFFF0 and a present
    // time of 0x10 give 32 ms.
    const uint32_t elapsed = now() - trayClicks_.clickTime();
    const int rest = elapsed > TrayClicks::PopupDelayMs ? 0 : static_cast<int>(TrayClicks::PopupDelayMs - elapsed);
    // The extra millisecond puts the wake-up past the end of the delay instead of exactly on it. A
    // delay that is already over gives 1 ms, so idle() still runs from the loop and not from here.
    popupTimer_.start(rest + 1);
}

void MainWindow::showTrayPopup()
{
    QMenu* menu = popup(0);
    if (menu == nullptr || handle() == nullptr)
    {
        return;
    }
    const QPoint cursor = QCursor::pos();
    handle()->activateWindow();
    // A hook takes the place of the blocking exec() and receives the menu instead.
    if (popupHook_)
    {
        popupHook_(*menu);
    }
    else
    {
        const QSize size = menu->sizeHint();
        // The menu opens to the left of the pointer: with the pointer at x = 1900 and a menu 200
        // wide, its left edge is at 1700.
        menu->exec(QPoint(cursor.x() - size.width(), cursor.y()));
    }
    post(Msg::User);
}

bool MainWindow::onPositionChanged(intptr_t, intptr_t, intptr_t&)
{
    QWidget* widget = handle();
    // The geometry of a minimized or maximized window is not the one to return to, so the
    // remembered values stay as they were.
    if (widget == nullptr || widget->isMinimized() || widget->isMaximized())
    {
        return true;
    }
    const QRect screen = screenRect();
    const QPoint position = widget->pos();
    // A position beyond the right or bottom edge of the primary screen is not remembered. This
    // updates the members; onSizeChanged() is what writes them to the placement file.
    if (position.x() <= screen.width() && position.y() <= screen.height())
    {
        x_ = position.x();
        y_ = position.y();
        cx_ = widget->width();
        cy_ = widget->height();
    }
    return true;
}

// wParam tells the kind of change, 1 for minimized and 2 for maximized, and lParam packs the new
// width and height. Visibility is settled first, then the geometry is remembered.
bool MainWindow::onSizeChanged(intptr_t wParam, intptr_t lParam, intptr_t&)
{
    QWidget* widget = handle();
    if (widget == nullptr)
    {
        return true;
    }
    // The log list fills the client area through the window's layout. A window that may not be
    // shown is hidden again, after the toolkit has finished showing it.
    const int kind = static_cast<int>(wParam);
    if (raised_ && kind == 1)
    {
        raised_ = false; // minimized by the user: back to the tray
    }
    if (!shown_ && !raised_)
    {
        // Both flags are tested again when the call runs, since raiseWindow() or setShown() may
        // have come in between. With the widget as context the call is dropped if the widget is
        // destroyed first, so the captured pointer is valid whenever the lambda runs.
        QTimer::singleShot(0, widget,
                           [this, widget]
                           {
                               if (!shown_ && !raised_)
                               {
                                   widget->hide();
                               }
                           });
    }
    // For other kinds the size is the normal one and worth saving. Here width and height come from
    // the message, while the position is read from the widget under the same screen test as in
    // onPositionChanged().
    if (kind != 1 && kind != 2)
    {
        cx_ = unpackLow(lParam);
        cy_ = unpackHigh(lParam);
        const QPoint position = widget->pos();
        const QRect screen = screenRect();
        if (position.x() <= screen.width() && position.y() <= screen.height())
        {
            x_ = position.x();
            y_ = position.y();
        }
        if (placement_)
        {
            placement_->setInt("X", x_);
            placement_->setInt("Y", y_);
            placement_->setInt("CX", cx_);
            placement_->setInt("CY", cy_);
        }
    }
    return true;
}

bool MainWindow::onCloseRequested(intptr_t, intptr_t, intptr_t&)
{
    // The icon goes first, so no tray click can arrive while the window is being destroyed.
    removeTrayIcon();
    return false; // the default close destroys the window
}

bool MainWindow::onPopupAboutToShow(intptr_t, intptr_t, intptr_t&)
{
    // The items are brought up to date each time a popup is about to open, so changes in the
    // engine need not notify the menu.
    enableItems();
    return true;
}

void MainWindow::enableItems()
{
    // A page can always be shown while the proxy runs: in the running browser, else in the
    // configured one or the desktop's own.
    const bool proxy = engine_ != nullptr;
    // Stopping or listing the queue makes sense with at least one entry in it; without an engine
    // both items are disabled.
    const bool queued = engine_ && engine_->queueLength() > 0;
    const bool traffic = engine_ && engine_->hasTraffic();
    for (auto& [id, action] : actions_)
    {
        switch (id)
        {
        case MenuIds::AheadPage:
        case MenuIds::AliasPage:
        case MenuIds::EmailPage:
        case MenuIds::ControlPanel:
        case MenuIds::Configure:
            action->setEnabled(proxy);
            break;
        case MenuIds::StopAheads:
        case MenuIds::ListQueue:
            action->setEnabled(queued);
            break;
        case MenuIds::ResetStats:
            action->setEnabled(traffic);
            break;
        case MenuIds::WorkOffline:
            action->setEnabled(proxy);
            // A checkable action flips its own mark when clicked. Setting it from the engine here
            // makes the mark show the real state each time the menu opens.
            action->setChecked(proxy && engine_->offline());
            break;
        default:
            action->setEnabled(true);
            break;
        }
    }
}

// Tries the running browser first, then the configured one, then the desktop's own. A result other
// than 1 from either call to the remote moves on to the next way. Without an engine the last two
// are not available and the request ends silently.
void MainWindow::openPage(const std::string& page)
{
    if (services_.remote && services_.remote->findRunningBrowser() == 1 && services_.remote->openPage(page) == 1)
    {
        return;
    }
    if (!engine_)
    {
        return;
    }
    const std::string url = pageUrl(page, port_);
    std::string path;
    std::vector<std::string> arguments;
    // Started plainly: a browser opened for one page is no reason to close the application when
    // it ends.
    if (!engine_->pageBrowser(path, arguments))
    {
        engine_->desktopPageCommand(services_.pageOpener, path, arguments);
    }
    // The address goes last, after whatever arguments the chosen command needs before it.
    arguments.push_back(url);
    if (path.empty() || !platform::Process::startDetached(path, arguments))
    {
        // An empty path means that not even the desktop offered a command; the message then names
        // "xdg-open" so that the user has something to look for.
        reportBrowserFailure(path.empty() ? std::string("xdg-open") : path, LaunchObserver::NotRun);
    }
}

void MainWindow::reportBrowserFailure(const std::string& path, int status)
{
    addLogLine(browserFailureLogLine(path, status));
    warn(browserFailureWarning(path, status));
}

// A handler given by the caller replaces the message box entirely.
void MainWindow::warn(const std::string& text)
{
    if (services_.warn)
    {
        services_.warn(text);
        return;
    }
    showBox(QMessageBox::Warning, text);
}

void MainWindow::showBox(int icon, const std::string& text)
{
    // Not modal: a nested loop would keep the process alive past a close request (a signal, the
    // end of the watched browser) until the user answered the box.
    auto* box = new QMessageBox(static_cast<QMessageBox::Icon>(icon), QString::fromLatin1(Title),
                                QString::fromUtf8(text.c_str()), QMessageBox::NoButton, handle());
    box->addButton(QString::fromLatin1("Aceptar"), QMessageBox::AcceptRole);
    // The box deletes itself when closed, and as a child of the window it also goes with it, so no
    // pointer is kept.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

// LogList::isFailure() recognises these lines by the start "Browser " and by " cannot be run" or "
// ended at its start". If the wording changes here and not there, the failure loses its bold red.
std::string MainWindow::browserFailureLogLine(const std::string& path, int status)
{
    if (status == LaunchObserver::NotRun)
    {
        return "Browser " + path + " cannot be run";
    }
    return "Browser " + path + " ended at its start, status " + std::to_string(status);
}

// The same event in the user's language. showBox() reads this text as UTF-8, whereas the log's
// lines are taken as Latin-1.
std::string MainWindow::browserFailureWarning(const std::string& path, int status)
{
    std::string text = "No se ha podido lanzar el navegador " + path;
    if (status == LaunchObserver::NotRun)
    {
        text += ": el programa no existe o no se puede ejecutar.";
    }
    else
    {
        text += ": terminó nada más arrancar (código " + std::to_string(status) + ").";
    }
    text += "\n\nTarvello sigue funcionando. Elija otro navegador con «Cambiar el navegador...» o abra "
            "las páginas de Tarvello en el suyo.";
    return text;
}

// Carries out a menu command and returns true when the id is known, even if the engine that it
// needs is missing. An unknown id returns false, which leaves it unhandled.
bool MainWindow::onCommand(intptr_t wParam, intptr_t lParam, intptr_t&)
{
    const int id = commandId(wParam);
    if (lParam != 0)
    {
        return commandCode(wParam) == 0; // from a control: not a menu command
    }
    switch (id)
    {
    case MenuIds::ControlPanel:
        openPage("jstv.htm");
        return true;
    case MenuIds::Configure:
        openPage("config?");
        return true;
    case MenuIds::AheadPage:
        openPage("ahead?");
        return true;
    case MenuIds::AliasPage:
        openPage("alias?");
        return true;
    case MenuIds::EmailPage:
        openPage("email?");
        return true;
    case MenuIds::StopAheads:
        if (engine_)
        {
            engine_->stopLookAhead();
        }
        return true;
    case MenuIds::ResetStats:
        if (engine_)
        {
            engine_->resetStatistics();
        }
        return true;
    case MenuIds::ListQueue:
        if (engine_)
        {
            engine_->listQueue();
        }
        return true;
    case MenuIds::WorkOffline:
        if (engine_)
        {
            // The new state is the opposite of the engine's, not of the check mark, which the
            // click has already flipped.
            engine_->setOffline(!engine_->offline());
        }
        return true;
    case MenuIds::ChangeBrowser:
        // A modal dialog: opened from a queued call, never from inside another dispatch.
        QMetaObject::invokeMethod(
            handle(),
            [this]
            {
                // Tested when the queued call runs, because the engine may have gone since the
                // command was chosen.
                if (engine_)
                {
                    engine_->chooseBrowser();
                }
            },
            Qt::QueuedConnection);
        return true;
    case MenuIds::ShowWindow:
        raiseWindow();
        return true;
    case MenuIds::Quit:
        // Takes the same road as closing the window, so the tray icon is removed there as well.
        post(Msg::CloseRequested);
        return true;
    case MenuIds::CopyLog:
        if (logList_ != nullptr)
        {
            QGuiApplication::clipboard()->setText(fromLatin1(logList_->copyText()));
        }
        return true;
    case MenuIds::ClearLog:
        if (logList_ != nullptr)
        {
            logList_->clear();
        }
        return true;
    case MenuIds::About:
        showBox(QMessageBox::Information, aboutText());
        return true;
    default:
        return false;
    }
}

std::string MainWindow::aboutText() const
{
    std::string version = versionText();
    // One line break at the end is dropped, so that the blank line added below is the only one.
    if (!version.empty() && version.back() == '\n')
    {
        version.pop_back();
    }
    return version + "\n\nAcelerador personal de la web: un proxy HTTP en 127.0.0.1:" + std::to_string(port_) +
           " para su navegador, que responde desde su caché y se anticipa a sus clics trayendo de antemano "
           "las páginas enlazadas.\n\nCompilado el " +
           buildDateInWords(__DATE__) + ".";
}

// Turns "Mar  7" and a year into "7 de marzo de" and the year. A text of another length or with an
// unknown month comes back unchanged.
std::string MainWindow::buildDateInWords(const std::string& date)
{
    // The compiler's form: "Mmm dd yyyy", the day padded with a blank.
    static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static constexpr const char* Names[] = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                            "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
    if (date.size() != 11)
    {
        return date;
    }
    for (size_t month = 0; month < 12; ++month)
    {
        if (date.compare(0, 3, Months[month]) == 0)
        {
            // The day takes positions 4 and 5 and the year starts at 7; atoi() skips the blank
            // that pads a one-digit day.
            const int day = std::atoi(date.substr(4, 2).c_str());
            return std::to_string(day) + " de " + Names[month] + " de " + date.substr(7);
        }
    }
    return date;
}

// A line that arrives before onCreated() has made the list is dropped.
void MainWindow::addLogLine(const std::string& text)
{
    if (logList_ != nullptr)
    {
        logList_->addLine(text);
    }
}

void MainWindow::showActivity(int browserSide, int bothSides, int originSide, int percent)
{
    updateStatus();
    char text[64];
    // The percentage is padded to two places, so 5 gives two blanks after the dash. The text
    // serves as both window title and tooltip, and snprintf() cuts it if it would overrun the
    // buffer.
    std::snprintf(text, sizeof text, "%s - %2d%%", Title, percent);
    tooltip_ = text;
    if (handle() != nullptr)
    {
        handle()->setWindowTitle(fromLatin1(tooltip_));
    }
    // The browser's side is looked at first: with it active, bothSides chooses between "T_INOUT"
    // and "T_IN", and originSide is not consulted. With it idle, originSide chooses between
    // "T_OUT" and "T_NONE".
    if (browserSide != 0)
    {
        trayIconName_ = bothSides != 0 ? "T_INOUT" : "T_IN";
    }
    else
    {
        trayIconName_ = originSide != 0 ? "T_OUT" : "T_NONE";
    }
    if (trayIcon_)
    {
        trayIcon_->setIcon(loadIcon(trayIconName_));
        trayIcon_->setToolTip(fromLatin1(tooltip_));
    }
}

// The engine's totals keep running, so today's figures are their distance from dayStart_, the
// totals noted when the day began. With 40 pages noted and 55 now the text says 15. If a reset
// brings the total down to 3, that becomes the new start and the text says 0.
void MainWindow::updateStatus()
{
    if (status_ == nullptr)
    {
        return;
    }
    const EngineStatus now = engine_ ? engine_->status() : EngineStatus();
    const int64_t today = QDate::currentDate().toJulianDay();
    // A reset of the statistics starts the day again too.
    if (today != day_ || now.pages < dayStart_.pages || now.aheadBytes < dayStart_.aheadBytes)
    {
        day_ = today;
        dayStart_ = now;
    }
    status_->setText(QString::fromUtf8(statusText(engine_ != nullptr && now.listening, now, dayStart_).c_str()));
}

std::string MainWindow::statusText(bool running, const EngineStatus& now, const EngineStatus& dayStart)
{
    if (!running)
    {
        return "Tarvello no está en marcha: el navegador no puede usarlo.";
    }
    // Picks the singular for exactly 1: "1 página", but "0 páginas".
    const auto count = [](uint64_t n, const char* one, const char* many)
    { return std::to_string(n) + " " + (n == 1 ? one : many); };
    const auto decimal = [](double value)
    {
        char text[32];
        // One decimal, with a comma in place of the point: 2500000 bytes divided by 1e6 become
        // "2,5".
        std::snprintf(text, sizeof text, "%.1f", value);
        std::string out = text;
        std::replace(out.begin(), out.end(), '.', ',');
        return out;
    };
    const uint64_t pages = now.pages - std::min(now.pages, dayStart.pages);
    // The totals are unsigned, so subtracting the smaller of the two keeps a total that fell below
    // its start from wrapping: 2 now against 5 at the start gives 2 - 2 = 0. updateStatus()
    // compares pages and bytes but not this total.
    const uint64_t ahead = now.pagesAhead - std::min(now.pagesAhead, dayStart.pagesAhead);
    const uint64_t bytes = now.aheadBytes - std::min(now.aheadBytes, dayStart.aheadBytes);
    const double seconds = std::max(0.0, now.secondsSaved - dayStart.secondsSaved);
    return "En marcha en 127.0.0.1:" + std::to_string(now.port) + ".  Hoy: " + count(pages, "página", "páginas") +
           ", " + count(ahead, "servida", "servidas") + " desde la caché de la anticipación, " +
           decimal(static_cast<double>(bytes) / 1e6) + " MB traídos por adelantado, " + decimal(seconds) +
           " s ganados.";
}

// shown_ is stored before the widget is touched, because onSizeChanged() reads it when the showing
// below changes the size. It is stored even when there is no widget.
void MainWindow::setShown(bool shown)
{
    // Without a tray the window is the only way to the application: it stays on the screen.
    shown_ = shown || !trayAvailable();
    QWidget* widget = handle();
    if (widget == nullptr)
    {
        return;
    }
    if (shown_ && !trayAvailable())
    {
        widget->showNormal();
    }
    else if (shown_)
    {
        // With a tray, being shown means an entry among the minimized windows; raiseWindow() is
        // what opens it at full size.
        widget->showMinimized();
    }
    else
    {
        widget->hide();
    }
}

void MainWindow::raiseWindow()
{
    QWidget* widget = handle();
    if (widget == nullptr || !exists())
    {
        return;
    }
    // shown_ keeps what "_SHOW" says: minimizing it later takes it back to the tray.
    raised_ = !shown_;
    // raised_ has to be set by now: showing the window leads to onSizeChanged(), which hides a
    // window that is neither shown nor raised.
    widget->showNormal();
    widget->raise();
    widget->activateWindow();
}

void MainWindow::launchBrowser(const std::string& path, bool watch, const std::vector<std::string>& arguments,
                               const std::function<int()>& handOff)
{
    // A browser still being watched is given up first, even when the path is empty and nothing new
    // is started.
    launcher_.reset();
    if (path.empty())
    {
        return;
    }
    if (watch)
    {
        // A watched browser reports back through browserExited() and browserFailed(). One that is
        // not watched runs on its own, and just a failure to start it is noticed, at once.
        launcher_ = std::make_unique<BrowserLauncher>(*this, path, arguments, handOff);
    }
    else if (!platform::Process::startDetached(path, arguments))
    {
        reportBrowserFailure(path, LaunchObserver::NotRun);
    }
    if (services_.remote)
    {
        (void)services_.remote->findRunningBrowser();
    }
}

void MainWindow::browserExited()
{
    // The end of the watched browser closes the application, by the same request as the menu's
    // Quit.
    post(Msg::CloseRequested);
}

void MainWindow::browserFailed(const std::string& path, int status)
{
    // Possibly on the watcher thread: the report runs on the user-interface thread.
    QMetaObject::invokeMethod(
        handle(), [this, path, status] { reportBrowserFailure(path, status); }, Qt::QueuedConnection);
}

} // namespace tarvello
