/*
 * Gives each message id its own virtual handler, so that a window class overrides only those it
 * cares about. dispatch() picks the handler by id and passes the arguments and result through;
 * MessageRouter calls it for toolkit events and for sent or posted messages. Every handler here is
 * a default that returns false, meaning not handled, and leaves result alone. For a toolkit event
 * that false lets the widget have it; in MessageRouter::send() it starts the window's default
 * processing.
 */
#include "shell/MessageTarget.h"

namespace tarvello
{

MessageTarget::~MessageTarget() = default;

// A new message needs a case here as well as a handler: without the case its id ends in the
// default branch and counts as not handled, even if a derived class overrides the handler.
// dispatch() is virtual too, and MainWindow overrides it; such an override has to pass the ids it
// leaves alone on to the base version, or their handlers stop running.
bool MessageTarget::dispatch(int message, intptr_t wParam, intptr_t lParam, intptr_t& result)
{
    switch (message)
    {
    case Msg::QueryNewPalette:
        return onQueryNewPalette(wParam, lParam, result);
    case Msg::PaletteChanging:
        return onPaletteChanging(wParam, lParam, result);
    case Msg::PaletteChanged:
        return onPaletteChanged(wParam, lParam, result);
    case Msg::QueryEndSession:
        return onQueryEndSession(wParam, lParam, result);
    case Msg::EndSession:
        return onEndSession(wParam, lParam, result);
    case Msg::Created:
        return onCreated(wParam, lParam, result);
    case Msg::Destroyed:
        return onDestroyed(wParam, lParam, result);
    case Msg::Enabled:
        return onEnabled(wParam, lParam, result);
    case Msg::PositionChanging:
        return onPositionChanging(wParam, lParam, result);
    case Msg::PositionChanged:
        return onPositionChanged(wParam, lParam, result);
    case Msg::Moved:
        return onMoved(wParam, lParam, result);
    case Msg::SizeChanged:
        return onSizeChanged(wParam, lParam, result);
    case Msg::CloseRequested:
        return onCloseRequested(wParam, lParam, result);
    case Msg::QueryOpen:
        return onQueryOpen(wParam, lParam, result);
    case Msg::SizeLimits:
        return onSizeLimits(wParam, lParam, result);
    case Msg::Paint:
        return onPaint(wParam, lParam, result);
    case Msg::Activated:
        return onActivated(wParam, lParam, result);
    case Msg::FocusGained:
        return onFocusGained(wParam, lParam, result);
    case Msg::FocusLost:
        return onFocusLost(wParam, lParam, result);
    case Msg::KeyDown:
        return onKeyDown(wParam, lParam, result);
    case Msg::KeyUp:
        return onKeyUp(wParam, lParam, result);
    case Msg::Char:
        return onChar(wParam, lParam, result);
    case Msg::DeadChar:
        return onDeadChar(wParam, lParam, result);
    case Msg::SysKeyDown:
        return onSysKeyDown(wParam, lParam, result);
    case Msg::SysKeyUp:
        return onSysKeyUp(wParam, lParam, result);
    case Msg::SysChar:
        return onSysChar(wParam, lParam, result);
    case Msg::SysDeadChar:
        return onSysDeadChar(wParam, lParam, result);
    case Msg::MouseMoved:
        return onMouseMoved(wParam, lParam, result);
    case Msg::LeftDown:
        return onLeftDown(wParam, lParam, result);
    case Msg::LeftUp:
        return onLeftUp(wParam, lParam, result);
    case Msg::LeftDoubleClick:
        return onLeftDoubleClick(wParam, lParam, result);
    case Msg::RightDown:
        return onRightDown(wParam, lParam, result);
    case Msg::RightUp:
        return onRightUp(wParam, lParam, result);
    case Msg::RightDoubleClick:
        return onRightDoubleClick(wParam, lParam, result);
    case Msg::MiddleDown:
        return onMiddleDown(wParam, lParam, result);
    case Msg::MiddleUp:
        return onMiddleUp(wParam, lParam, result);
    case Msg::MiddleDoubleClick:
        return onMiddleDoubleClick(wParam, lParam, result);
    case Msg::Timer:
        return onTimer(wParam, lParam, result);
    case Msg::MenuInitialised:
        return onMenuInitialised(wParam, lParam, result);
    case Msg::PopupAboutToShow:
        return onPopupAboutToShow(wParam, lParam, result);
    case Msg::MenuSelected:
        return onMenuSelected(wParam, lParam, result);
    case Msg::Command:
        return onCommand(wParam, lParam, result);
    case Msg::HScroll:
        return onHScroll(wParam, lParam, result);
    case Msg::VScroll:
        return onVScroll(wParam, lParam, result);
    case Msg::SysCommand:
        return onSysCommand(wParam, lParam, result);
    case Msg::DialogInit:
        return onDialogInit(wParam, lParam, result);
    case Msg::DialogCode:
        return onDialogCode(wParam, lParam, result);
    case Msg::DeleteItem:
        return onDeleteItem(wParam, lParam, result);
    case Msg::CompareItem:
        return onCompareItem(wParam, lParam, result);
    case Msg::MeasureItem:
        return onMeasureItem(wParam, lParam, result);
    case Msg::DrawItem:
        return onDrawItem(wParam, lParam, result);
    case Msg::ParentNotify:
        return onParentNotify(wParam, lParam, result);
    case Msg::ControlColour:
        return onControlColour(wParam, lParam, result);
    case Msg::SetCursor:
        return onSetCursor(wParam, lParam, result);
    case Msg::NcMouseMove:
        return onNcMouseMove(wParam, lParam, result);
    case Msg::NcRightDown:
        return onNcRightDown(wParam, lParam, result);
    default:
        return false;
    }
}

bool MessageTarget::onQueryNewPalette(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onPaletteChanging(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onPaletteChanged(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onQueryEndSession(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onEndSession(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onCreated(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onDestroyed(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// From the router, wParam is 1 when the widget has just been enabled and 0 when disabled. The
// return value is ignored there, so the widget handles the change either way.
bool MessageTarget::onEnabled(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onPositionChanging(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// The router sends this for a toolkit move with both arguments 0, so an override has to read the
// new place from the window itself. Returning true does not keep the move from the widget.
bool MessageTarget::onPositionChanged(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// The router reports toolkit moves as PositionChanged, so code that follows the window's place
// belongs in onPositionChanged().
bool MessageTarget::onMoved(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// From the router, wParam is 1 for minimized, 2 for maximized and 0 otherwise, and lParam holds
// the width in its low 16 bits and the height in the next 16. Both a resize and a state change
// send it, so maximizing can bring two calls with kind 2; an override must bear repeats.
bool MessageTarget::onSizeChanged(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// Returning false lets send() go on to the default processing, which destroys the window. An
// override that returns true keeps the window open unless it closes it by its own means.
bool MessageTarget::onCloseRequested(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onQueryOpen(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onSizeLimits(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onPaint(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// One handler serves both directions: from the router, wParam is 1 on activation and 0 on
// deactivation.
bool MessageTarget::onActivated(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onFocusGained(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onFocusLost(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// From the router, wParam is a Qt key code such as Qt::Key_Escape and lParam is 0. Return true
// only for keys really used, since true takes the key away from the widget. A key held down can
// call this repeatedly.
bool MessageTarget::onKeyDown(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onKeyUp(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onChar(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onDeadChar(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// The router does not look at modifiers: a letter pressed with Alt arrives at onKeyDown(), not
// here.
bool MessageTarget::onSysKeyDown(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onSysKeyUp(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onSysChar(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onSysDeadChar(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// From the router, lParam is the position relative to the widget, x in the low 16 bits and y in
// the next 16, both signed: a drag past the left edge gives a negative x. Unless the widget has
// mouse tracking on, moves come only while a button is held.
bool MessageTarget::onMouseMoved(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// Also receives presses of extra buttons, such as a back button, because mouseSlot() in the router
// maps whatever is not right or middle to left.
bool MessageTarget::onLeftDown(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onLeftUp(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// Comes after a full onLeftDown() and onLeftUp() pair, so whatever a single click does has already
// happened by now.
bool MessageTarget::onLeftDoubleClick(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onRightDown(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onRightUp(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onRightDoubleClick(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onMiddleDown(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onMiddleUp(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onMiddleDoubleClick(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// From the router, wParam is the timer's id. An override that returns true for every id would also
// stop the timers the widget runs for itself.
bool MessageTarget::onTimer(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onMenuInitialised(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onPopupAboutToShow(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onMenuSelected(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// A command that was posted runs later from the event loop and its result is discarded, but the
// return value still decides whether the default processing runs.
bool MessageTarget::onCommand(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onHScroll(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onVScroll(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onSysCommand(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onDialogInit(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onDialogCode(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onDeleteItem(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// send() sets result to 0 before the call, so the caller reads 0 unless an override writes
// something else. An override that answers this way should also return true, or the default
// processing runs after it.
bool MessageTarget::onCompareItem(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onMeasureItem(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onDrawItem(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onParentNotify(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onControlColour(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onSetCursor(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

// The router reports pointer moves on the widget as MouseMoved, so they arrive at onMouseMoved()
// instead.
bool MessageTarget::onNcMouseMove(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

bool MessageTarget::onNcRightDown(intptr_t, intptr_t, intptr_t&)
{
    return false;
}

} // namespace tarvello
