#pragma once

#include "resources/DialogSetBrowser.h"
#include "shell/MessageTarget.h"

#include <QColor>
#include <QFont>
#include <QRect>

#include <memory>
#include <string>
#include <vector>

class QDialog;
class QPainter;

namespace tarvello
{

class MessageRouter;

// Kinds of a control colour request (slot 52).
enum ControlColourKind : int
{
    ColourMessageBox = 0,
    ColourEdit = 1,
    ColourListBox = 2,
    ColourButton = 3,
    ColourDialog = 4,
    ColourScrollBar = 5,
    ColourStatic = 6,
};

// Slot 52's question: wParam points to it, lParam is the control (QWidget*). A handler that fills
// it (and reports handled) gives the control these colours.
struct ColourRequest
{
    int kind = ColourStatic;
    QColor text;
    QColor background;
};

// Slot 50's work: wParam points to it, lParam is the control.
struct DrawItemRequest
{
    int id = 0;
    QPainter* painter = nullptr;
    QRect rect;
};

// A modal dialog built from a dialog resource. Control notifications reach slots by the class
// of the sending control: "BUTTON" clicked -> buttonClicked; "EDIT" focus, change, out of space;
// "LISTBOX" and "COMBOBOX" selection, double click, focus. runModal() returns the code given to
// end(); end() takes effect once.
class Dialog : public MessageTarget
{
public:
    // Notification codes as the controls send them.
    static constexpr int ButtonClicked = 0;
    static constexpr int EditFocusGained = 256;
    static constexpr int EditFocusLost = 512;
    static constexpr int EditChanged = 768;
    static constexpr int EditOutOfSpace = 1280;
    static constexpr int ListSelectionChanged = 1;
    static constexpr int ListDoubleClick = 2;
    static constexpr int ListFocusGained = 4;
    static constexpr int ListFocusLost = 5;
    static constexpr int ListOutOfSpace = -2;
    static constexpr int ComboFocusGained = 3;
    static constexpr int ComboFocusLost = 4;
    static constexpr int ComboEditChanged = 5;
    static constexpr int ComboOutOfSpace = -1;
    // The private message that ends the dialog.
    static constexpr int EndMessage = Msg::User + 0xAB;

    Dialog(QWidget* owner, const DialogResource& resource);
    ~Dialog() override;

    // Builds the dialog, delivers DialogInit and runs it until end(); the end code (0 when the
    // toolkit closed it some other way).
    [[nodiscard]] int runModal();
    void end(int code);

    // The control's text, whole (Latin-1; an edit's text is file-system bytes).
    [[nodiscard]] std::string getItemText(int id) const;
    [[nodiscard]] QWidget* item(int id) const;
    [[nodiscard]] QDialog* dialogWidget() const;
    [[nodiscard]] bool isEnding() const { return ending_; }
    // Dialog units to pixels with the dialog font's metrics.
    [[nodiscard]] QRect toPixels(int x, int y, int width, int height) const;
    [[nodiscard]] static std::string controlClass(const QWidget* control);

    bool dispatch(int message, intptr_t wParam, intptr_t lParam, intptr_t& result) override;

protected:
    bool onCommand(intptr_t wParam, intptr_t lParam, intptr_t& result) override;

    virtual bool buttonClicked(int id);             // 58
    virtual bool textChanged(int id);               // 59
    virtual bool focusChanged(int id, bool gained); // 60
    virtual bool selectionChanged(int id);          // 61
    virtual bool doubleClicked(int id);             // 62
    virtual bool outOfSpace(int id);                // 63
    virtual void onEnd();                           // 64

private:
    void build();
    void applyFonts();
    void applyColours();
    void finish(int code);

    const DialogResource& resource_;
    std::unique_ptr<QDialog> dialog_;
    std::unique_ptr<MessageRouter> router_;
    std::vector<std::pair<int, QWidget*>> controls_;
    QFont font_;
    int baseX_ = 6;
    int baseY_ = 13;
    bool ending_ = false;
    int endCode_ = 0;
};

} // namespace tarvello
