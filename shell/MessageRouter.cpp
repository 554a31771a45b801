/*
 * Translates events on one watched widget into numbered messages with two integer arguments and
 * hands them to a MessageTarget. The router is the widget's event filter, so eventFilter() runs
 * before the widget and its return value decides whether the widget still gets the event. Code
 * raises messages through send(), or through post(), which queues a send() on the router's thread.
 * After detach() none of these reaches a target.
 */
#include "shell/MessageRouter.h"

#include "shell/MessageTarget.h"
#include "shell/Window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimerEvent>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace tarvello
{

namespace
{

// Puts x in the low 16 bits and y in the next 16, so (-1, 2) becomes 0x0002FFFF. A reader must
// sign-extend each half to get negative coordinates back.
intptr_t packPoint(const QPoint& p)
{
    return static_cast<intptr_t>((static_cast<uint32_t>(p.x()) & 0xFFFFu) | (static_cast<uint32_t>(p.y()) << 16));
}

// Needs each button's down, up and double-click ids to be consecutive in that order: a middle
// release gives Msg::MiddleDown + 1. Any button but right and middle counts as left.
int mouseSlot(const QMouseEvent& event)
{
    const int base = event.button() == Qt::RightButton    ? Msg::RightDown
                     : event.button() == Qt::MiddleButton ? Msg::MiddleDown
                                                          : Msg::LeftDown;
    switch (event.type())
    {
    case QEvent::MouseButtonPress:
        return base;
    case QEvent::MouseButtonRelease:
        return base + 1;
    default:
        return base + 2;
    }
}

} // namespace

MessageRouter::MessageRouter(MessageTarget& target, QWidget& widget) : target_(&target), widget_(&widget)
{
    widget.installEventFilter(this);
}

MessageRouter::~MessageRouter() = default;

void MessageRouter::post(int message, intptr_t wParam, intptr_t lParam)
{
    QPointer<MessageRouter> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, message, wParam, lParam]
        {
            // Tested when the queued call runs, since detach() may have come after the post. The
            // result is dropped.
            if (self && self->target_ != nullptr)
            {
                intptr_t result = 0;
                self->send(message, wParam, lParam, result);
            }
        },
        Qt::QueuedConnection);
}

bool MessageRouter::send(int message, intptr_t wParam, intptr_t lParam, intptr_t& result)
{
    if (target_ == nullptr)
    {
        return false;
    }
    result = 0;
    const bool handled = target_->dispatch(message, wParam, lParam, result);
    if (!handled)
    {
        // The default processing cannot change result, and send() still returns false after it.
        if (auto* window = dynamic_cast<Window*>(target_))
        {
            window->defaultProcessing(message, wParam, lParam);
        }
    }
    return handled;
}

bool MessageRouter::eventFilter(QObject* watched, QEvent* event)
{
    if (target_ == nullptr || watched != widget_.data())
    {
        return false;
    }
    intptr_t result = 0;
    switch (event->type())
    {
    case QEvent::Close:
    {
        // The close box: a close request, whose default handling destroys the window.
        event->ignore();
        // Uses send() rather than dispatch() because an unhandled close needs the target's default
        // processing. Ignoring and swallowing the event keeps the toolkit from closing the widget
        // itself.
        send(Msg::CloseRequested, 0, 0, result);
        return true;
    }
    case QEvent::Move:
        target_->dispatch(Msg::PositionChanged, 0, 0, result);
        return false;
    case QEvent::Resize:
    {
        const auto* resize = static_cast<QResizeEvent*>(event);
        const Qt::WindowStates state = widget_->windowState();
        // Minimized is tested first, so a window with both states reports 1. A normal 760 x 420
        // window gives kind 0 and lParam 0x01A402F8.
        const int kind = (state & Qt::WindowMinimized) ? 1 : (state & Qt::WindowMaximized) ? 2 : 0;
        target_->dispatch(Msg::SizeChanged, kind, packPoint(QPoint(resize->size().width(), resize->size().height())),
                          result);
        return false;
    }
    case QEvent::WindowStateChange:
    {
        // Minimizing changes no size in the toolkit, but it is a size change of kind 1 here.
        const Qt::WindowStates state = widget_->windowState();
        const int kind = (state & Qt::WindowMinimized) ? 1 : (state & Qt::WindowMaximized) ? 2 : 0;
        target_->dispatch(Msg::SizeChanged, kind, packPoint(QPoint(widget_->width(), widget_->height())), result);
        return false;
    }
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        target_->dispatch(Msg::Activated, event->type() == QEvent::WindowActivate ? 1 : 0, 0, result);
        return false;
    case QEvent::FocusIn:
        target_->dispatch(Msg::FocusGained, 0, 0, result);
        return false;
    case QEvent::FocusOut:
        target_->dispatch(Msg::FocusLost, 0, 0, result);
        return false;
    case QEvent::EnabledChange:
        target_->dispatch(Msg::Enabled, widget_->isEnabled() ? 1 : 0, 0, result);
        return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The key code goes out without its modifiers; a handled key never reaches the widget.
        return target_->dispatch(event->type() == QEvent::KeyPress ? Msg::KeyDown : Msg::KeyUp, key->key(), 0, result);
    }
    case QEvent::MouseMove:
        return target_->dispatch(Msg::MouseMoved, 0, packPoint(static_cast<QMouseEvent*>(event)->position().toPoint()),
                                 result);
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The toolkit sends a double click in place of the second press, so the target sees down,
        // up, double click, up.
        return target_->dispatch(mouseSlot(*mouse), 0, packPoint(mouse->position().toPoint()), result);
    }
    case QEvent::Timer:
        // The widget's own timers pass here too, so a target must claim only ids it knows.
        return target_->dispatch(Msg::Timer, static_cast<QTimerEvent*>(event)->timerId(), 0, result);
    default:
        return false;
    }
}

} // namespace tarvello
