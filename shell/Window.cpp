/*
 * Owns a top-level toolkit window and passes its messages through a MessageRouter. create() builds
 * the widget, publishes it as the handle and attaches the router before it sends Created;
 * destroy() sends Destroyed, detaches the router and hides the widget. Both objects stay allocated
 * until the destructor, so one Window object can be created only once.
 */
#include "shell/Window.h"

#include "shell/MessageRouter.h"
#include "shell/ShellResources.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace tarvello
{

Window::Window(QWidget* owner, std::string className, std::string iconName)
    : MessageTarget(owner), className_(std::move(className)), iconName_(std::move(iconName))
{
}

Window::~Window()
{
    // Detaching comes first so that the widget's own teardown is not routed to an object that is
    // being destroyed.
    if (router_)
    {
        router_->detach();
    }
    setHandle(nullptr);
    widget_.reset();
    router_.reset();
}

std::unique_ptr<QWidget> Window::makeWidget()
{
    return std::make_unique<QWidget>();
}

bool Window::create(int x, int y, int width, int height, const std::string& title)
{
    if (widget_)
    {
        return false;
    }
    widget_ = makeWidget();
    widget_->setObjectName(QString::fromLatin1(className_));
    widget_->setWindowTitle(fromLatin1(title));
    if (!iconName_.empty())
    {
        widget_->setWindowIcon(loadIcon(iconName_));
    }
    // The position is the frame's and the size the client area's, as the placement is read back.
    widget_->move(x, y);
    widget_->resize(width, height);
    setHandle(widget_.get());
    router_ = std::make_unique<MessageRouter>(*this, *widget_);
    intptr_t result = 0;
    router_->send(Msg::Created, 0, 0, result);
    // After a refusal destroy() still delivers Destroyed, so its handler must cope with a
    // half-finished setup.
    if (result == -1)
    {
        destroy();
        return false;
    }
    return true;
}

void Window::destroy()
{
    if (!widget_ || destroyed_)
    {
        return;
    }
    // Set before sending, so a Destroyed handler that calls destroy() again returns at once
    // instead of recursing.
    destroyed_ = true;
    intptr_t result = 0;
    router_->send(Msg::Destroyed, 0, 0, result);
    router_->detach();
    widget_->hide();
}

void Window::post(int message, intptr_t wParam, intptr_t lParam)
{
    if (router_)
    {
        router_->post(message, wParam, lParam);
    }
}

intptr_t Window::send(int message, intptr_t wParam, intptr_t lParam)
{
    intptr_t result = 0;
    if (router_)
    {
        router_->send(message, wParam, lParam, result);
    }
    return result;
}

void Window::defaultProcessing(int message, intptr_t, intptr_t)
{
    if (message == Msg::CloseRequested)
    {
        destroy();
    }
}

void Window::routeCommand(QAction& action, int id)
{
    // The action is the connection's context, so the link ends with it; the lambda holds a bare
    // this, so the Window must still exist whenever the action triggers.
    QObject::connect(&action, &QAction::triggered, &action, [this, id] { send(Msg::Command, commandParam(id, 0), 0); });
}

void Window::routePopup(QMenu& menu, int position)
{
    QObject::connect(&menu, &QMenu::aboutToShow, &menu,
                     [this, &menu, position]
                     { send(Msg::PopupAboutToShow, reinterpret_cast<intptr_t>(&menu), position); });
}

} // namespace tarvello
