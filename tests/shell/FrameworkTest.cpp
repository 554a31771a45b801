/*
 * Drives a window and a modal dialog and compares the slots that ran, in their order, with the
 * expected list. Both recording classes add one entry to seen for each recorded slot. The window
 * test sends, posts and closes from outside. The dialog tests cannot, because runModal returns
 * only when the dialog has ended, so they hand over a script that a timer starts inside the modal
 * loop. The scripts work on the real Qt controls, which takes in the way from a Qt signal to its
 * notification slot.
 */
#include "shell/Dialog.h"
#include "shell/LogoDialog.h"
#include "shell/Window.h"
#include "tests/shell/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <string>
#include <vector>

using namespace tarvello;

namespace
{

// Records which slots run; closing is refused while keepOpen is set.
class RecordingWindow : public Window
{
public:
    RecordingWindow() : Window(nullptr, "TEST", "TTAR") {}
    std::vector<std::string> seen;
    bool keepOpen = false;

protected:
    bool onCreated(intptr_t, intptr_t, intptr_t& result) override
    {
        seen.push_back("created");
        result = 0;
        return true;
    }
    bool onDestroyed(intptr_t, intptr_t, intptr_t&) override
    {
        seen.push_back("destroyed");
        return true;
    }
    bool onCloseRequested(intptr_t, intptr_t, intptr_t&) override
    {
        seen.push_back("close");
        return keepOpen; // not handled: the default close destroys the window
    }
    bool onCommand(intptr_t wParam, intptr_t, intptr_t& result) override
    {
        seen.push_back("command " + std::to_string(commandId(wParam)) + "/" + std::to_string(commandCode(wParam)));
        // An arbitrary value that send() must hand back to its caller, as the test checks.
        result = 42;
        return true;
    }
};

TEST(WindowFramework, MessagesReachTheirSlotsWithTheHandledConvention)
{
    RecordingWindow window;
    ASSERT_TRUE(window.create(10, 20, 300, 200, "Test"));
    // The created slot has already run when create() returns, with no turn of the event loop.
    EXPECT_EQ(window.seen, (std::vector<std::string>{"created"}));
    EXPECT_EQ(window.handle()->windowTitle(), QString::fromLatin1("Test"));

    EXPECT_EQ(window.send(Msg::Command, commandParam(105, 0)), 42);
    intptr_t result = 7;
    // A slot that is not overridden handles nothing.
    EXPECT_FALSE(window.dispatch(Msg::Paint, 0, 0, result));
    // A message number past the last slot must be answered as not handled, just like a slot
    // without an override.
    EXPECT_FALSE(window.dispatch(Msg::SlotCount + 3, 0, 0, result));

    // Posted messages wait for the loop.
    window.post(Msg::Command, commandParam(112, 0));
    // Still only "created" and "command 105/0": post() must not call the slot itself.
    EXPECT_EQ(window.seen.size(), 2u);
    // An assertion and not an expectation, since the next line reads the entry that the loop was
    // to deliver.
    ASSERT_TRUE(test::processUntil([&] { return window.seen.size() == 3; }));
    EXPECT_EQ(window.seen.back(), "command 112/0");

    // The close box is a close request: refused while handled, else the window is destroyed.
    window.keepOpen = true;
    window.handle()->show();
    window.handle()->close();
    EXPECT_TRUE(window.exists());
    window.keepOpen = false;
    // The same slot is now reached by a message instead of Qt's close(). It answers false, so the
    // default handling destroys the window before send() returns.
    window.send(Msg::CloseRequested);
    EXPECT_FALSE(window.exists());
    // "close" stands twice, once for the refused request and once for the one that went through;
    // only the second is followed by "destroyed".
    EXPECT_EQ(window.seen,
              (std::vector<std::string>{"created", "command 105/0", "command 112/0", "close", "close", "destroyed"}));
}

// The first number of each row is the id that the scripts give to item() and that comes back in
// the notifications, so the tests depend on these ids.
constexpr ControlResource TestControls[] = {
    {209, ControlType::OwnerDrawButton, 2, 1, 64, 80, ""},
    {11, ControlType::Label, 70, 2, 100, 8, "Etiqueta"},
    {12, ControlType::List, 70, 12, 100, 34, ""},
    {13, ControlType::LowerCaseEdit, 70, 50, 100, 12, ""},
    {1, ControlType::DefaultButton, 70, 66, 48, 12, "Aceptar"},
    {14, ControlType::CheckBox, 70, 80, 100, 12, "Marca"},
};
// The 6 at the end is the number of rows in TestControls and has to change with the table.
constexpr DialogResource TestDialog = {"TEST", "Tarvello", "MS Sans Serif", 10, 200, 100, TestControls, 6};

// A logo dialog that records its notifications and ends when told to.
class RecordingDialog : public LogoDialog
{
public:
    RecordingDialog() : LogoDialog(nullptr, TestDialog) {}
    std::vector<std::string> seen;
    // Must be set before runModal(): the timer calls it unchecked, and calling an empty
    // std::function throws.
    std::function<void(RecordingDialog&)> script;

protected:
    bool onDialogInit(intptr_t w, intptr_t l, intptr_t& result) override
    {
        // The base class goes first, so the script finds the fonts, colours and logo already in
        // place.
        LogoDialog::onDialogInit(w, l, result);
        // A timer of 0 ms fires once the event loop runs, so the script starts inside the modal
        // loop, where end() has something to end. With the dialog widget as context, the call is
        // dropped if the widget is gone by then.
        QTimer::singleShot(0, dialogWidget(), [this] { script(*this); });
        return true;
    }
    bool buttonClicked(int id) override
    {
        seen.push_back("button " + std::to_string(id));
        return true;
    }
    bool textChanged(int id) override
    {
        seen.push_back("text " + std::to_string(id));
        return true;
    }
    bool selectionChanged(int id) override
    {
        seen.push_back("selection " + std::to_string(id));
        return true;
    }
    bool doubleClicked(int id) override
    {
        seen.push_back("double " + std::to_string(id));
        return true;
    }
    void onEnd() override { seen.push_back("end"); }
};

// The kind of control decides the slot: push button and check box both arrive as a button click,
// while the list and the edit field have slots of their own.
TEST(WindowFramework, DialogRoutesControlNotificationsByClassAndEndsOnce)
{
    RecordingDialog dialog;
    dialog.script = [](RecordingDialog& d)
    {
        static_cast<QPushButton*>(d.item(1))->click();
        static_cast<QCheckBox*>(d.item(14))->click();
        auto* list = static_cast<QListWidget*>(d.item(12));
        list->addItem(QString::fromLatin1("a"));
        list->addItem(QString::fromLatin1("b"));
        // This gives the one "selection 12" in the list below; adding the two items before it
        // gives none.
        list->setCurrentRow(1);
        // The signal is emitted directly, so no mouse events are needed to stand for a double
        // click.
        emit list->itemDoubleClicked(list->item(1));
        // The text is lower case already, so the lower-case edit field gives it back unchanged.
        static_cast<QLineEdit*>(d.item(13))->setText(QString::fromLatin1("/usr/bin/x"));
        EXPECT_EQ(d.getItemText(13), "/usr/bin/x");
        EXPECT_EQ(d.getItemText(11), "Etiqueta");
        // A command from a control of no known class, and a button notification other than a
        // click, are not handled.
        intptr_t result = 0;
        EXPECT_FALSE(d.dispatch(Msg::Command, commandParam(1, 5), reinterpret_cast<intptr_t>(d.item(1)), result));
        d.end(7);
        d.end(3); // a second end changes nothing
    };
    // The result is that of the first end(), and "end" appears once in the list although end() was
    // called twice.
    EXPECT_EQ(dialog.runModal(), 7);
    EXPECT_EQ(dialog.seen,
              (std::vector<std::string>{"button 1", "button 14", "selection 12", "double 12", "text 13", "end"}));
    // The widget no longer exists after the modal run, so control pointers taken in the script
    // must not be used here.
    EXPECT_EQ(dialog.handle(), nullptr);
}

TEST(WindowFramework, LogoDialogColoursAndCloseBox)
{
    RecordingDialog dialog;
    dialog.script = [](RecordingDialog& d)
    {
        // The palettes are read while the dialog runs, as its controls are gone once runModal()
        // returns.
        const QPalette label = d.item(11)->palette();
        EXPECT_EQ(label.color(QPalette::Window), LogoDialog::DarkRed);
        EXPECT_EQ(label.color(QPalette::WindowText), LogoDialog::LightOrange);
        const QPalette edit = d.item(13)->palette();
        EXPECT_EQ(edit.color(QPalette::Text), LogoDialog::DarkBlue);
        EXPECT_EQ(edit.color(QPalette::Base), QColor(Qt::white));
        EXPECT_EQ(d.dialogWidget()->palette().color(QPalette::Window), LogoDialog::DarkRed);
        // Static texts and buttons get the dialog font at normal weight.
        EXPECT_EQ(d.item(11)->font().weight(), QFont::Normal);
        EXPECT_FALSE(d.logo().isNull());
        d.dialogWidget()->close(); // the close box ends with 0
    };
    EXPECT_EQ(dialog.runModal(), 0);
    // Closing by the box also passes through onEnd(), once, and reports no button.
    EXPECT_EQ(dialog.seen, (std::vector<std::string>{"end"}));
}

} // namespace
