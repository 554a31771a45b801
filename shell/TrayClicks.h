#pragma once

#include <cstdint>

namespace tarvello
{

// The tray icon's click rules. A single click (left or right release) opens the popup menu once
// more than 100 ms have passed; a double click within that time opens the control panel instead,
// and the release that ends it is swallowed. While the browser choice dialog is open, clicks only
// beep. Times are tick counts in milliseconds, compared as wrapping 32-bit values.
class TrayClicks
{
public:
    // Mouse events as the tray callback carries them.
    static constexpr int LeftUp = 0x202;
    static constexpr int LeftDoubleClick = 0x203;
    static constexpr int RightUp = 0x205;
    static constexpr uint32_t PopupDelayMs = 100;

    enum class Action
    {
        None,
        Beep,      // beep and give the main window the focus
        OpenPanel, // look for the running browser and open the control panel in it
    };

    [[nodiscard]] Action onMouseEvent(int event, uint32_t now, bool dialogOpen);
    // The idle step: true (once) when the popup menu is due.
    [[nodiscard]] bool popupDue(uint32_t now);

    [[nodiscard]] bool popupPending() const { return popupPending_; }
    [[nodiscard]] bool doubleClickSeen() const { return doubleClickSeen_; }
    [[nodiscard]] uint32_t clickTime() const { return clickTime_; }

private:
    bool popupPending_ = false;
    bool doubleClickSeen_ = false;
    uint32_t clickTime_ = 0;
};

} // namespace tarvello
