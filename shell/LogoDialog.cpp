/*
 * Gives a resource dialog the application's look by answering the messages that Dialog passes on.
 * The constructor picks and loads the bitmap once; onDrawItem() paints it whenever the owner-drawn
 * button asks, and onControlColour() fills in the colours for each control that asks.
 */
#include "shell/LogoDialog.h"

#include "shell/ShellResources.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace tarvello
{

const QColor LogoDialog::DarkRed(127, 0, 0);
const QColor LogoDialog::LightOrange(255, 206, 99);
const QColor LogoDialog::DarkBlue(0, 0, 127);

LogoDialog::LogoDialog(QWidget* owner, const DialogResource& resource) : Dialog(owner, resource)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // A display of 8 bits takes "TV16", one of 24 takes "TV256"; without a screen the larger one
    // is chosen too.
    logoName_ = screen != nullptr && screen->depth() < 9 ? "TV16" : "TV256";
    logo_ = loadBitmap(logoName_);
}

LogoDialog::~LogoDialog() = default;

bool LogoDialog::onCloseRequested(intptr_t, intptr_t, intptr_t&)
{
    end(0);
    return true;
}

bool LogoDialog::onDialogInit(intptr_t, intptr_t, intptr_t& result)
{
    result = 1; // the first control that takes the focus gets it
    return true;
}

bool LogoDialog::onDrawItem(intptr_t wParam, intptr_t, intptr_t& result)
{
    // wParam carries a pointer to the request. Without a request or a painter the message is
    // reported as not handled.
    auto* request = reinterpret_cast<DrawItemRequest*>(wParam);
    if (request == nullptr || request->painter == nullptr)
    {
        return false;
    }
    // The part of the button that the bitmap does not cover is the dialog's background.
    request->painter->fillRect(request->rect, DarkRed);
    // Drawn after the fill, at its own size from the top left corner; the other order would hide
    // it.
    request->painter->drawPixmap(request->rect.topLeft(), logo_);
    result = 1;
    return true;
}

bool LogoDialog::onControlColour(intptr_t wParam, intptr_t, intptr_t&)
{
    auto* request = reinterpret_cast<ColourRequest*>(wParam);
    if (request == nullptr)
    {
        return false;
    }
    if (request->kind == ColourEdit || request->kind == ColourListBox)
    {
        request->text = DarkBlue;
        request->background = Qt::white;
    }
    else
    {
        request->text = LightOrange;
        request->background = DarkRed;
    }
    return true;
}

} // namespace tarvello
