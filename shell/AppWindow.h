#pragma once

#include "shell/Window.h"

#include <QMetaObject>

class QEventLoop;

namespace tarvello
{

enum class ShowMode
{
    Hidden,
    Normal,
    Minimized,
};

// The application's main window: it owns the message loop. Its Destroyed handler asks the loop to
// end with code 0.
class AppWindow : public Window
{
public:
    AppWindow(std::string className, std::string iconName, std::string commandLine, ShowMode initialShow);
    ~AppWindow() override;

    // Shows the window with the initial show mode, then runs the loop until it is asked to end;
    // the code it was ended with.
    int run();

    [[nodiscard]] const std::string& commandLine() const { return commandLine_; }

protected:
    void setInitialShow(ShowMode mode) { initialShow_ = mode; }
    // Slot 58: run each time the event queue has been emptied, before the loop waits.
    virtual void idle();

    bool onDestroyed(intptr_t wParam, intptr_t lParam, intptr_t& result) override;

private:
    std::string commandLine_;
    ShowMode initialShow_;
    QMetaObject::Connection idleConnection_;
    QEventLoop* loop_ = nullptr; // while run() runs
    int quitCode_ = 0;
};

} // namespace tarvello
