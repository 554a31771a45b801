#pragma once

#include "browser/SetBrowserDialog.h"

namespace tarvello
{

// The browser choice dialog without a display: every dialog is answered as if the user had picked
// "<Ninguno>" and pressed "Aceptar", so nothing is configured or launched and the check box keeps
// its state. Used by the headless shell.
class SetBrowserDialogAutoAnswer final : public SetBrowserDialogFactory
{
public:
    [[nodiscard]] std::unique_ptr<SetBrowserDialogView> create(SetBrowserDialog& dialog) override;
    void beep() override {}
};

} // namespace tarvello
