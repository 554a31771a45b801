#pragma once

#include "browser/SetBrowserDialog.h"
#include "shell/LogoDialog.h"

#include <functional>

class QFileDialog;
class QMessageBox;

namespace tarvello
{

// The dialog "SETBROWSER" on the toolkit: a LogoDialog whose notifications drive the
// SetBrowserDialog logic, and the controls that logic reads and sets.
class SetBrowserDialogWindow final : public LogoDialog, public SetBrowserDialogView
{
public:
    SetBrowserDialogWindow(QWidget* owner, SetBrowserDialog& logic);

    // SetBrowserDialogView.
    [[nodiscard]] DialogRect windowRect() const override;
    [[nodiscard]] int controlTop(int id) const override;
    [[nodiscard]] int screenWidth() const override;
    [[nodiscard]] int screenHeight() const override;
    void moveWindow(const DialogRect& rect) override;
    void setChecked(int id, bool checked) override;
    [[nodiscard]] bool isChecked(int id) const override;
    void setItemText(int id, const std::string& text) override;
    [[nodiscard]] std::string itemText(int id) const override;
    void addListString(int id, const std::string& text) override;
    void setListSelection(int id, int index) override;
    [[nodiscard]] int listSelection(int id) const override;
    void focusControl(int id) override;
    void focusFirst() override;
    [[nodiscard]] bool chooseFile(const std::string& title, const std::string& filterName, const std::string& pattern,
                                  const std::string& initialName, std::string& chosen) override;
    [[nodiscard]] int runModal() override { return Dialog::runModal(); }
    void end(int code) override { Dialog::end(code); }

    // Called while the dialog runs, once it is shown (tests drive the dialog through it).
    static void setShownHook(std::function<void(SetBrowserDialogWindow&)> hook);
    // Called once the file dialog of "Examinar..." is shown (tests).
    static void setChooseFileHook(std::function<void(QFileDialog&)> hook);

protected:
    bool onDialogInit(intptr_t wParam, intptr_t lParam, intptr_t& result) override;
    bool onCloseRequested(intptr_t wParam, intptr_t lParam, intptr_t& result) override;
    bool buttonClicked(int id) override;
    bool selectionChanged(int id) override;
    bool doubleClicked(int id) override;

private:
    SetBrowserDialog& logic_;
};

// Makes SetBrowserDialogWindow dialogs owned by a window.
class SetBrowserDialogWindows final : public SetBrowserDialogFactory
{
public:
    explicit SetBrowserDialogWindows(QWidget* owner) : owner_(owner) {}
    [[nodiscard]] std::unique_ptr<SetBrowserDialogView> create(SetBrowserDialog& dialog) override;
    void beep() override;
    // A message box with warning 2002, Yes and No.
    [[nodiscard]] bool confirmBrowserRunning() override;
    // A box with the privacy text and the check box of the question, and "Aceptar".
    [[nodiscard]] bool askHttpsCache(bool current) override;
    // Called once the HTTPS question's box is shown (tests answer it through it).
    static void setHttpsQuestionHook(std::function<void(QMessageBox&)> hook);

private:
    QWidget* owner_;
};

} // namespace tarvello
