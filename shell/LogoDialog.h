#pragma once

#include "shell/Dialog.h"

#include <QPixmap>

namespace tarvello
{

// A dialog in the application's colours with its logo: dark red (127, 0, 0) behind the texts in
// light orange (255, 206, 99), edits and lists dark blue (0, 0, 127) on white, and the bitmap
// "TV256" ("TV16" on displays of fewer than 9 bits per pixel) drawn on its owner-drawn button.
class LogoDialog : public Dialog
{
public:
    LogoDialog(QWidget* owner, const DialogResource& resource);
    ~LogoDialog() override;

    [[nodiscard]] const QPixmap& logo() const { return logo_; }
    [[nodiscard]] const std::string& logoName() const { return logoName_; }

    static const QColor DarkRed;
    static const QColor LightOrange;
    static const QColor DarkBlue;

protected:
    bool onCloseRequested(intptr_t wParam, intptr_t lParam, intptr_t& result) override;
    bool onDialogInit(intptr_t wParam, intptr_t lParam, intptr_t& result) override;
    bool onDrawItem(intptr_t wParam, intptr_t lParam, intptr_t& result) override;
    bool onControlColour(intptr_t wParam, intptr_t lParam, intptr_t& result) override;

private:
    std::string logoName_;
    QPixmap logo_;
};

} // namespace tarvello
