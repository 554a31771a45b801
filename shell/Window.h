#pragma once

#include "shell/MessageTarget.h"

#include <memory>
#include <string>

class QAction;
class QMenu;

namespace tarvello
{

class MessageRouter;

// A top-level window of a class of its own. The class gives the icon (a resource name) and the
// menu (a resource name, "" for none); create() makes the toolkit window, routes its events to
// this object's slots and delivers Created before it returns.
class Window : public MessageTarget
{
public:
    Window(QWidget* owner, std::string className, std::string iconName);
    ~Window() override;

    // Makes the window at (x, y) with size (width, height), not yet visible. false when it
    // exists already or its Created handler refused it (result -1).
    bool create(int x, int y, int width, int height, const std::string& title);
    // Ends the window: Destroyed is delivered and the toolkit window closes for good.
    void destroy();

    // Thread-safe: the message is delivered later on the user-interface thread.
    void post(int message, intptr_t wParam = 0, intptr_t lParam = 0);
    // Delivers the message now, with the default processing when it is not handled.
    intptr_t send(int message, intptr_t wParam = 0, intptr_t lParam = 0);

    [[nodiscard]] bool exists() const { return handle() != nullptr && !destroyed_; }

    // What happens to a message that no handler took: a close request destroys the window.
    virtual void defaultProcessing(int message, intptr_t wParam, intptr_t lParam);

protected:
    // The toolkit widget of this class (a plain widget by default).
    virtual std::unique_ptr<QWidget> makeWidget();
    // Routes an action's trigger as the menu command id, and the menu's opening as "popup menu
    // about to show" (wParam: the QMenu*, lParam: its position in the menu bar).
    void routeCommand(QAction& action, int id);
    void routePopup(QMenu& menu, int position);

private:
    std::string className_;
    std::string iconName_;
    std::unique_ptr<QWidget> widget_;
    std::unique_ptr<MessageRouter> router_;
    bool destroyed_ = false;
};

} // namespace tarvello
