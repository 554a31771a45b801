/*
 * Builds a modal dialog from a resource table and runs it, translating Qt signals and focus
 * changes into numbered command messages. runModal creates the widgets, settles fonts and colours
 * through messages, sends DialogInit and enters the event loop. Commands go through dispatch, and
 * onCommand sorts them by control class onto hooks that a derived dialog overrides. To close, a
 * hook calls end(), which posts EndMessage; finish then runs onEnd and closes the widget, and
 * runModal returns the code. The pointers in controls_ belong to the Qt dialog and are valid only
 * while runModal is active.
 */
#include "shell/Dialog.h"

#include "shell/MessageRouter.h"
#include "shell/ShellResources.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>

namespace tarvello
{

namespace
{

// The dialog window: Escape and the close box are requests that the dialog object answers.
class DialogWidget : public QDialog
{
public:
    DialogWidget(QWidget* parent, Dialog& owner) : QDialog(parent), owner_(owner) {}
    // QDialog's close event calls reject() as well, so the close box takes this road too. Nothing
    // closes here: the dialog stays open until the hook that receives button 2 calls end().
    void reject() override
    {
        // Escape is the "Cancelar" command, as for any dialog with a cancel button.
        intptr_t result = 0;
        owner_.dispatch(Msg::Command, commandParam(2, Dialog::ButtonClicked), 0, result);
    }
    // Ends exec() with the code. It goes straight to QDialog::done because reject() no longer
    // closes the window.
    void finishWith(int code) { QDialog::done(code); }

private:
    Dialog& owner_;
};

// An owner-drawn button: the dialog paints it (slot 50).
class OwnerDrawButton : public QPushButton
{
public:
    OwnerDrawButton(QWidget* parent, Dialog& owner, int id) : QPushButton(parent), owner_(owner), id_(id) {}

protected:
    // The base class is not called, so the button shows only what the DrawItem handler paints. The
    // request and its painter live on this stack frame: a handler must not keep them, nor open a
    // second painter on the button.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        DrawItemRequest request{id_, &painter, rect()};
        intptr_t result = 0;
        owner_.dispatch(Msg::DrawItem, reinterpret_cast<intptr_t>(&request), reinterpret_cast<intptr_t>(this), result);
    }

private:
    Dialog& owner_;
    int id_;
};

// Focus changes of edits and lists become their focus notifications.
class FocusNotifier : public QObject
{
public:
    // The codes are parameters because edits and list boxes number their focus notifications
    // differently. The watched control is also the parent, which deletes the filter with it.
    FocusNotifier(QObject* parent, Dialog& owner, int id, int gainedCode, int lostCode)
        : QObject(parent), owner_(owner), id_(id), gained_(gainedCode), lost_(lostCode)
    {
    }

protected:
    // Returning false lets the control handle the event as usual; the dialog hears of it just
    // before the control does.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        {
            intptr_t result = 0;
            owner_.dispatch(Msg::Command, commandParam(id_, event->type() == QEvent::FocusIn ? gained_ : lost_),
                            reinterpret_cast<intptr_t>(watched), result);
        }
        return false;
    }

private:
    Dialog& owner_;
    int id_;
    int gained_;
    int lost_;
};

} // namespace

Dialog::Dialog(QWidget* owner, const DialogResource& resource) : MessageTarget(owner), resource_(resource) {}

// Matters when the object goes while the dialog still exists; after runModal both pointers are
// already null. The router was built on the widget, so it is released first.
Dialog::~Dialog()
{
    if (router_)
    {
        router_->detach();
    }
    setHandle(nullptr);
    router_.reset();
    dialog_.reset();
}

// Converts dialog units: a quarter of baseX_ across, an eighth of baseY_ down, each value
// truncated by itself. With bases 6 and 13, a 50 by 14 button becomes 75 by 22 pixels. build() has
// to set the bases first.
QRect Dialog::toPixels(int x, int y, int width, int height) const
{
    return {x * baseX_ / 4, y * baseY_ / 8, width * baseX_ / 4, height * baseY_ / 8};
}

// Gives the window class name that onCommand, applyFonts and applyColours choose by. Check boxes
// and separators count as "BUTTON". Null or another kind of widget gives "".
std::string Dialog::controlClass(const QWidget* control)
{
    if (qobject_cast<const QAbstractButton*>(control) != nullptr || qobject_cast<const QGroupBox*>(control) != nullptr)
    {
        return "BUTTON";
    }
    if (qobject_cast<const QLineEdit*>(control) != nullptr)
    {
        return "EDIT";
    }
    if (qobject_cast<const QListWidget*>(control) != nullptr)
    {
        return "LISTBOX";
    }
    if (qobject_cast<const QComboBox*>(control) != nullptr)
    {
        return "COMBOBOX";
    }
    if (qobject_cast<const QLabel*>(control) != nullptr)
    {
        return "STATIC";
    }
    return "";
}

void Dialog::build()
{
    auto* widget = new DialogWidget(owner(), *this);
    dialog_.reset(widget);
    widget->setWindowTitle(fromLatin1(resource_.title));
    widget->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    font_ = QFont(QString::fromLatin1(resource_.fontFamily), resource_.fontPoints);
    widget->setFont(font_);
    const QFontMetrics metrics(font_);
    // The average width of the Latin letters, rounded as the dialog units of the Windows era.
    const QString letters = QString::fromLatin1("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The string has 52 letters; dividing by 26, adding 1 and halving rounds the average to the
    // nearest pixel. A width of 338 gives 13, then 14 / 2 = 7 for an average of 6.5. The lower
    // bound of 1 keeps controls from collapsing to nothing.
    baseX_ = std::max(1, (metrics.horizontalAdvance(letters) / 26 + 1) / 2);
    baseY_ = std::max(1, metrics.height());
    const QRect client = toPixels(0, 0, resource_.width, resource_.height);
    widget->resize(client.width(), client.height());

    for (int i = 0; i < resource_.count; ++i)
    {
        const ControlResource& c = resource_.controls[i];
        QWidget* control = nullptr;
        const QString text = fromLatin1(c.text);
        switch (c.type)
        {
        case ControlType::OwnerDrawButton:
            control = new OwnerDrawButton(widget, *this, c.id);
            // Keeps the button out of the tab order and out of runModal's search for a first
            // focus. No clicked signal is connected here, so it sends no command.
            control->setFocusPolicy(Qt::NoFocus);
            break;
        case ControlType::Label:
        case ControlType::LabelRight:
        {
            auto* label = new QLabel(text, widget);
            label->setAlignment((c.type == ControlType::LabelRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
            label->setWordWrap(true);
            control = label;
            break;
        }
        case ControlType::List:
        {
            auto* list = new QListWidget(widget);
            list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            const int id = c.id;
            // The signal also comes when code changes the current row, so selectionChanged can run
            // while a dialog is still filling its list.
            QObject::connect(list, &QListWidget::currentRowChanged, list,
                             [this, id, list](int)
                             {
                                 intptr_t result = 0;
                                 dispatch(Msg::Command, commandParam(id, ListSelectionChanged),
                                          reinterpret_cast<intptr_t>(list), result);
                             });
            QObject::connect(list, &QListWidget::itemDoubleClicked, list,
                             [this, id, list](QListWidgetItem*)
                             {
                                 intptr_t result = 0;
                                 dispatch(Msg::Command, commandParam(id, ListDoubleClick),
                                          reinterpret_cast<intptr_t>(list), result);
                             });
            list->installEventFilter(new FocusNotifier(list, *this, c.id, ListFocusGained, ListFocusLost));
            control = list;
            break;
        }
        case ControlType::CheckBox:
        case ControlType::DefaultButton:
        case ControlType::Button:
        {
            QAbstractButton* button = nullptr;
            if (c.type == ControlType::CheckBox)
            {
                button = new QCheckBox(text, widget);
            }
            else
            {
                auto* push = new QPushButton(text, widget);
                // Qt makes push buttons in a dialog auto-default, and a focused one would then
                // take Enter from the button the resource marks as default.
                push->setAutoDefault(false);
                push->setDefault(c.type == ControlType::DefaultButton);
                button = push;
            }
            const int id = c.id;
            // Sent for the mouse, the keyboard and click(), but not for setChecked(). A check box
            // already has its new state when the command arrives.
            QObject::connect(button, &QAbstractButton::clicked, button,
                             [this, id, button]
                             {
                                 intptr_t result = 0;
                                 dispatch(Msg::Command, commandParam(id, ButtonClicked),
                                          reinterpret_cast<intptr_t>(button), result);
                             });
            control = button;
            break;
        }
        case ControlType::Separator:
        {
            auto* line = new QGroupBox(widget);
            line->setEnabled(false);
            line->setFlat(true);
            line->setStyleSheet(QString::fromLatin1("QGroupBox { border: none; border-top: 1px solid #808080; "
                                                    "border-bottom: 1px solid #ffffff; margin: 0; }"));
            control = line;
            break;
        }
        case ControlType::LowerCaseEdit:
        {
            auto* edit = new QLineEdit(widget);
            const int id = c.id;
            // textChanged fires for setText() too, so filling the field from code reaches the
            // hook, and a hook that alters the text is called again.
            QObject::connect(edit, &QLineEdit::textChanged, edit,
                             [this, id, edit](const QString&)
                             {
                                 intptr_t result = 0;
                                 dispatch(Msg::Command, commandParam(id, EditChanged), reinterpret_cast<intptr_t>(edit),
                                          result);
                             });
            edit->installEventFilter(new FocusNotifier(edit, *this, c.id, EditFocusGained, EditFocusLost));
            control = edit;
            break;
        }
        }
        // A new ControlType needs its own case above; without one, control is still null here.
        control->setGeometry(toPixels(c.x, c.y, c.width, c.height));
        control->setObjectName(QString::number(c.id));
        // Resource order is kept: applyFonts takes the first entry's font and runModal searches
        // for the first focus in this order.
        controls_.emplace_back(c.id, control);
    }
}

void Dialog::applyFonts()
{
    // The first control's font, at normal weight, for every static text and button.
    if (controls_.empty())
    {
        return;
    }
    QFont normal = controls_.front().second->font();
    normal.setWeight(QFont::Normal);
    for (const auto& [id, control] : controls_)
    {
        const std::string kind = controlClass(control);
        // Edits and list boxes are passed over and keep the font set in build().
        if (kind == "STATIC" || kind == "BUTTON")
        {
            control->setFont(normal);
        }
    }
}

void Dialog::applyColours()
{
    // Sends the request in wParam and the control in lParam; the handler fills in the text and
    // background colours.
    const auto ask = [this](QWidget* control, int kind)
    {
        ColourRequest request;
        request.kind = kind;
        intptr_t result = 0;
        // False means that no handler answered, and the control keeps the palette it has.
        if (!dispatch(Msg::ControlColour, reinterpret_cast<intptr_t>(&request), reinterpret_cast<intptr_t>(control),
                      result))
        {
            return;
        }
        QPalette palette = control->palette();
        // Edits and lists draw with Text and Base, the other controls with WindowText and Window,
        // so the same answer goes to different roles.
        if (kind == ColourEdit || kind == ColourListBox)
        {
            palette.setColor(QPalette::Text, request.text);
            palette.setColor(QPalette::Base, request.background);
        }
        else if (qobject_cast<QPushButton*>(control) != nullptr)
        {
            // A push button keeps its face; only what surrounds it is the dialog's.
            palette.setColor(QPalette::Window, request.background);
        }
        else
        {
            palette.setColor(QPalette::WindowText, request.text);
            palette.setColor(QPalette::Window, request.background);
            // A label does not fill its own background by default, so the Window colour would not
            // show without this.
            control->setAutoFillBackground(true);
        }
        control->setPalette(palette);
        if (qobject_cast<QCheckBox*>(control) != nullptr)
        {
            // Desktop styles paint a check box's label area themselves; the sheet wins over them.
            control->setStyleSheet(QString::fromLatin1("QCheckBox { background-color: %1; color: %2; }"
                                                       "QCheckBox::indicator { background-color: white; border: 1px "
                                                       "solid #404040; width: 11px; height: 11px; }"
                                                       "QCheckBox::indicator:checked { background-color: %2; }")
                                       .arg(request.background.name(), request.text.name()));
        }
    };
    ask(dialog_.get(), ColourDialog);
    for (const auto& [id, control] : controls_)
    {
        const std::string kind = controlClass(control);
        ask(control, kind == "EDIT"      ? ColourEdit
                     : kind == "LISTBOX" ? ColourListBox
                     : kind == "BUTTON"  ? ColourButton
                                         : ColourStatic);
        // The scroll bar is a child of the list and has no entry in controls_, so it is asked for
        // separately.
        if (auto* list = qobject_cast<QListWidget*>(control))
        {
            ask(list->verticalScrollBar(), ColourScrollBar);
        }
    }
}

// Returns the code given to end(), or 0 at once when the dialog is already up. The same object can
// be run again afterwards, since the widgets are built anew on each run.
int Dialog::runModal()
{
    if (dialog_)
    {
        return 0; // already running
    }
    ending_ = false;
    endCode_ = 0;
    build();
    setHandle(dialog_.get());
    // Has to exist before DialogInit is sent: end() does nothing without a router, and an init
    // handler may want to close the dialog straight away.
    router_ = std::make_unique<MessageRouter>(*this, *dialog_);
    applyFonts();
    applyColours();
    // Starts at 1 so that only a handler that returns true and sets result to 0 keeps the focus it
    // chose. In the other cases the default search below runs.
    intptr_t result = 1;
    if (!dispatch(Msg::DialogInit, 0, 0, result) || result != 0)
    {
        // The first control that takes the focus gets it.
        for (const auto& [id, control] : controls_)
        {
            // isHidden() and not isVisible(): the dialog is not shown yet, so isVisible() would be
            // false for every control.
            if (control->focusPolicy() != Qt::NoFocus && control->isEnabled() && !control->isHidden())
            {
                control->setFocus();
                break;
            }
        }
    }
    // When DialogInit has already called end(), the event loop is never entered.
    const int code = ending_ ? endCode_ : dialog_->exec();
    if (router_)
    {
        router_->detach();
    }
    setHandle(nullptr);
    // These pointers die with dialog_ below; clearing them makes item() return null from here on.
    controls_.clear();
    router_.reset();
    dialog_.reset();
    // Tested again because end() may have been called during exec(). The code from exec() counts
    // only when the loop stopped without it.
    return ending_ ? endCode_ : code;
}

// The first call wins: end(1) followed by end(2) returns 1. The close travels as a posted message,
// not as a direct call to finish(), so the calling hook is not closing the widget beneath itself.
// Outside runModal the call has no effect.
void Dialog::end(int code)
{
    if (ending_ || !router_)
    {
        return;
    }
    ending_ = true;
    endCode_ = code;
    router_->post(EndMessage, code, 0);
}

// onEnd comes first, while handle and controls are still there, so a derived dialog can read its
// fields in it. The cast holds because build() puts nothing but a DialogWidget in dialog_.
void Dialog::finish(int code)
{
    onEnd();
    setHandle(nullptr);
    if (auto* widget = static_cast<DialogWidget*>(dialog_.get()))
    {
        widget->finishWith(code);
    }
}

// Takes EndMessage before the base class sees it and leaves result untouched; everything else goes
// on to MessageTarget.
bool Dialog::dispatch(int message, intptr_t wParam, intptr_t lParam, intptr_t& result)
{
    if (message == EndMessage)
    {
        finish(static_cast<int>(wParam));
        return true;
    }
    return MessageTarget::dispatch(message, wParam, lParam, result);
}

// The sender's class decides what a code means, so the same number can stand for different events.
// A command without a control counts as a button: Escape arrives with id 2 and lParam 0 and
// becomes buttonClicked(2). False tells the caller that the command was not handled.
bool Dialog::onCommand(intptr_t wParam, intptr_t lParam, intptr_t&)
{
    const int id = commandId(wParam);
    const int code = commandCode(wParam);
    const auto* control = reinterpret_cast<const QWidget*>(lParam);
    const std::string kind = control != nullptr ? controlClass(control) : "BUTTON";
    if (kind == "BUTTON")
    {
        return code == ButtonClicked && buttonClicked(id);
    }
    if (kind == "EDIT")
    {
        switch (code)
        {
        case EditFocusGained:
            return focusChanged(id, true);
        case EditFocusLost:
            return focusChanged(id, false);
        case EditChanged:
            return textChanged(id);
        case EditOutOfSpace:
            return outOfSpace(id);
        default:
            return false;
        }
    }
    if (kind == "LISTBOX")
    {
        switch (code)
        {
        case ListSelectionChanged:
            return selectionChanged(id);
        case ListDoubleClick:
            return doubleClicked(id);
        case ListFocusGained:
            return focusChanged(id, true);
        case ListFocusLost:
            return focusChanged(id, false);
        case ListOutOfSpace:
            return outOfSpace(id);
        default:
            return false;
        }
    }
    if (kind == "COMBOBOX")
    {
        // Selection and double click use the list box codes; the rest have combo codes of their
        // own.
        switch (code)
        {
        case ListSelectionChanged:
            return selectionChanged(id);
        case ListDoubleClick:
            return doubleClicked(id);
        case ComboFocusGained:
            return focusChanged(id, true);
        case ComboFocusLost:
            return focusChanged(id, false);
        case ComboEditChanged:
            return textChanged(id);
        case ComboOutOfSpace:
            return outOfSpace(id);
        default:
            return false;
        }
    }
    return false;
}

// Edit text is converted by toFileName, labels and buttons by toLatin1. A list, a missing id and
// an empty field all give "".
std::string Dialog::getItemText(int id) const
{
    QWidget* control = item(id);
    if (control == nullptr)
    {
        return "";
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control))
    {
        return toFileName(edit->text());
    }
    if (auto* label = qobject_cast<QLabel*>(control))
    {
        return toLatin1(label->text());
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control))
    {
        return toLatin1(button->text());
    }
    return "";
}

// Null for an unknown id and whenever no dialog is up. If two controls share an id, the earlier
// one in the resource is found.
QWidget* Dialog::item(int id) const
{
    for (const auto& [controlId, control] : controls_)
    {
        if (controlId == id)
        {
            return control;
        }
    }
    return nullptr;
}

// Still owned by this object, and null outside runModal.
QDialog* Dialog::dialogWidget() const
{
    return dialog_.get();
}

// The default hooks answer false, which onCommand passes on as not handled; an override returns
// true for the ids it deals with.
bool Dialog::buttonClicked(int)
{
    return false;
}
bool Dialog::textChanged(int)
{
    return false;
}
bool Dialog::focusChanged(int, bool)
{
    return false;
}
bool Dialog::selectionChanged(int)
{
    return false;
}
bool Dialog::doubleClicked(int)
{
    return false;
}
bool Dialog::outOfSpace(int)
{
    return false;
}
void Dialog::onEnd() {}

} // namespace tarvello
