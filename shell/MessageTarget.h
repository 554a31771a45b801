#pragma once

#include <cstdint>

class QWidget;

namespace tarvello
{

// Message numbers: 0 to 55 are the handler slots of MessageTarget in slot order; the
// application's own messages start at 1024.
namespace Msg
{
enum : int
{
    QueryNewPalette = 0,    // query new palette
    PaletteChanging = 1,    // palette is changing
    PaletteChanged = 2,     // palette changed
    QueryEndSession = 3,    // query end of the user's log-on
    EndSession = 4,         // end of the user's log-on
    Created = 5,            // created
    Destroyed = 6,          // destroyed
    Enabled = 7,            // enabled or disabled
    PositionChanging = 8,   // position changing
    PositionChanged = 9,    // position changed
    Moved = 10,             // moved
    SizeChanged = 11,       // size changed (kind, width, height)
    CloseRequested = 12,    // close requested
    QueryOpen = 13,         // restore from icon requested
    SizeLimits = 14,        // size limits query
    Paint = 15,             // paint
    Activated = 16,         // activated or deactivated
    FocusGained = 17,       // focus gained
    FocusLost = 18,         // focus lost
    KeyDown = 19,           // key down
    KeyUp = 20,             // key up
    Char = 21,              // character
    DeadChar = 22,          // dead character
    SysKeyDown = 23,        // system key down
    SysKeyUp = 24,          // system key up
    SysChar = 25,           // system character
    SysDeadChar = 26,       // system dead character
    MouseMoved = 27,        // mouse moved
    LeftDown = 28,          // left button down
    LeftUp = 29,            // left button up
    LeftDoubleClick = 30,   // left double click
    RightDown = 31,         // right button down
    RightUp = 32,           // right button up
    RightDoubleClick = 33,  // right double click
    MiddleDown = 34,        // middle button down
    MiddleUp = 35,          // middle button up
    MiddleDoubleClick = 36, // middle double click
    Timer = 37,             // timer
    MenuInitialised = 38,   // menu initialised
    PopupAboutToShow = 39,  // popup menu about to show
    MenuSelected = 40,      // menu item selected (highlighted)
    Command = 41,           // command (id, control, notification code)
    HScroll = 42,           // horizontal scroll
    VScroll = 43,           // vertical scroll
    SysCommand = 44,        // system command
    DialogInit = 45,        // dialog initialising
    DialogCode = 46,        // dialog-code query
    DeleteItem = 47,        // owner-drawn item deleted
    CompareItem = 48,       // owner-drawn items compared
    MeasureItem = 49,       // owner-drawn item measured
    DrawItem = 50,          // owner-drawn item to draw
    ParentNotify = 51,      // parent notification
    ControlColour = 52,     // control colour (drawing context, control, kind)
    SetCursor = 53,         // cursor to set
    NcMouseMove = 54,       // mouse moved over the non-client area
    NcRightDown = 55,       // right button down on the non-client area
    SlotCount = 56,
    User = 1024, // the empty message posted after the tray popup closes
};
} // namespace Msg

// Packs a command's id (low 16 bits) and notification code (high 16 bits) into its first
// parameter; the second parameter is the sending control (a QWidget*), 0 for a menu command.
[[nodiscard]] inline intptr_t commandParam(int id, int code)
{
    return static_cast<intptr_t>((static_cast<uint32_t>(id) & 0xFFFFu) | (static_cast<uint32_t>(code) << 16));
}
[[nodiscard]] inline int commandId(intptr_t wParam)
{
    return static_cast<int>(static_cast<uint32_t>(wParam) & 0xFFFFu);
}
[[nodiscard]] inline int commandCode(intptr_t wParam)
{
    return static_cast<int16_t>(static_cast<uint32_t>(wParam) >> 16);
}

// The root of every window and dialog object: the toolkit's events arrive as messages, which
// dispatch() hands to the handler slot of their number. A handler reports whether it handled the
// message and may set the result; a slot that is not overridden handles nothing, and the
// toolkit's default processing then takes place.
class MessageTarget
{
public:
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;
    virtual ~MessageTarget();

    // Hands message to its slot; true when handled (result then holds the answer).
    virtual bool dispatch(int message, intptr_t wParam, intptr_t lParam, intptr_t& result);

    // The toolkit window, nullptr until it exists and after it is gone.
    [[nodiscard]] QWidget* handle() const { return handle_; }
    [[nodiscard]] QWidget* owner() const { return owner_; }

protected:
    explicit MessageTarget(QWidget* owner) : owner_(owner) {}
    void setHandle(QWidget* handle) { handle_ = handle; }

    virtual bool onQueryNewPalette(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onPaletteChanging(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onPaletteChanged(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onQueryEndSession(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onEndSession(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onCreated(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onDestroyed(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onEnabled(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onPositionChanging(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onPositionChanged(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onMoved(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onSizeChanged(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onCloseRequested(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onQueryOpen(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onSizeLimits(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onPaint(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onActivated(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onFocusGained(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onFocusLost(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onKeyDown(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onKeyUp(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onChar(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onDeadChar(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onSysKeyDown(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onSysKeyUp(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onSysChar(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onSysDeadChar(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onMouseMoved(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onLeftDown(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onLeftUp(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onLeftDoubleClick(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onRightDown(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onRightUp(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onRightDoubleClick(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onMiddleDown(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onMiddleUp(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onMiddleDoubleClick(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onTimer(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onMenuInitialised(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onPopupAboutToShow(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onMenuSelected(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onCommand(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onHScroll(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onVScroll(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onSysCommand(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onDialogInit(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onDialogCode(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onDeleteItem(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onCompareItem(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onMeasureItem(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onDrawItem(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onParentNotify(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onControlColour(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onSetCursor(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onNcMouseMove(intptr_t wParam, intptr_t lParam, intptr_t& result);
    virtual bool onNcRightDown(intptr_t wParam, intptr_t lParam, intptr_t& result);

private:
    friend class MessageRouter;
    QWidget* handle_ = nullptr;
    QWidget* owner_ = nullptr;
};

} // namespace tarvello
