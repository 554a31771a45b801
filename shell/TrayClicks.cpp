/*
 * Turns raw tray mouse events into actions: a release only arms the popup, and a later popupDue()
 * poll reports it due unless a double click disarms it first.
 */
#include "shell/TrayClicks.h"

namespace tarvello
{

TrayClicks::Action TrayClicks::onMouseEvent(int event, uint32_t now, bool dialogOpen)
{
    const bool known = event == LeftUp || event == RightUp || event == LeftDoubleClick;
    if (!known)
    {
        return Action::None;
    }
    if (dialogOpen)
    {
        return Action::Beep;
    }
    if (event == LeftDoubleClick)
    {
        popupPending_ = false;
        doubleClickSeen_ = true;
        return Action::OpenPanel;
    }
    if (doubleClickSeen_)
    {
        doubleClickSeen_ = false; // the release that ends the double click
        return Action::None;
    }
    popupPending_ = true;
    clickTime_ = now;
    return Action::None;
}

bool TrayClicks::popupDue(uint32_t now)
{
    // Unsigned subtraction survives the tick wrap: a click at 0xFFFFFFF0 polled at 20 gives 36, so
    // the popup still waits.
    if (!popupPending_ || static_cast<uint32_t>(now - clickTime_) <= PopupDelayMs)
    {
        return false;
    }
    popupPending_ = false;
    return true;
}

} // namespace tarvello
