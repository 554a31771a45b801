#include "browser/SetBrowserDialog.h"

#include "resources/StringTable.h"

#include <filesystem>
#include <system_error>

namespace tarvello
{

namespace
{

bool isExistingFile(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

} // namespace

SetBrowserDialog::SetBrowserDialog(std::string listText, int n, int sel, int mode, std::string path, bool dontPrompt,
                                   std::string proxyName, std::string portText)
    : mode(mode), sel(sel), path(std::move(path)), dontPrompt(dontPrompt), listText_(std::move(listText)),
      n_(n < 0 ? 0 : n), proxyName_(std::move(proxyName)), portText_(std::move(portText))
{
}

int SetBrowserDialog::run(SetBrowserDialogView& view)
{
    view_ = &view;
    const int code = view.runModal();
    view_ = nullptr;
    return code == 1 ? 1 : 0;
}

void SetBrowserDialog::initialise()
{
    if (view_ == nullptr)
    {
        return;
    }
    SetBrowserDialogView& view = *view_;
    fullRect_ = view.windowRect();
    lowerHeight_ = fullRect_.bottom - view.controlTop(SetBrowserIds::Separator);
    if (lowerHeight_ < 0 || lowerHeight_ > fullRect_.height())
    {
        lowerHeight_ = 0;
    }

    // Centred for the height it will mostly have, the lower section hidden.
    const int width = fullRect_.width();
    const int height = fullRect_.height();
    DialogRect centred;
    centred.left = (view.screenWidth() - width) / 2;
    centred.top = (view.screenHeight() - (height - lowerHeight_)) / 2;
    centred.right = centred.left + width;
    centred.bottom = centred.top + height;
    view.moveWindow(centred);

    view.setChecked(SetBrowserIds::DontPrompt, dontPrompt);
    view.setItemText(SetBrowserIds::Path, path);
    view.setItemText(SetBrowserIds::ProxyName, proxyName_);
    view.setItemText(SetBrowserIds::ProxyPort, portText_);

    size_t start = 0;
    for (int i = 0; i < n_; ++i)
    {
        const size_t end = listText_.find('\r', start);
        const size_t stop = end == std::string::npos ? listText_.size() : end;
        view.addListString(SetBrowserIds::List, listText_.substr(start, stop - start));
        start = end == std::string::npos ? listText_.size() : end + 1;
    }
    view.addListString(SetBrowserIds::List, loadString(StringNoBrowser));
    view.addListString(SetBrowserIds::List, loadString(StringUnknownBrowser));

    switch (mode)
    {
    case 0:
        view.setListSelection(SetBrowserIds::List, sel >= 0 && sel < n_ ? sel : -1);
        showLower(false);
        break;
    case 1:
        view.setListSelection(SetBrowserIds::List, n_ + 1);
        view.setItemText(SetBrowserIds::Path, path);
        showLower(true);
        break;
    case 2:
        view.setListSelection(SetBrowserIds::List, n_);
        showLower(false);
        break;
    default:
        // An unknown mode from a hand-edited file: nothing selected, the short form.
        showLower(false);
        break;
    }
    view.focusFirst();
}

void SetBrowserDialog::showLower(bool show)
{
    if (view_ == nullptr)
    {
        return;
    }
    DialogRect rect = view_->windowRect();
    rect.right = rect.left + fullRect_.width();
    rect.bottom = rect.top + fullRect_.height() - (show ? 0 : lowerHeight_);
    view_->moveWindow(rect);
}

void SetBrowserDialog::selectionChanged(int id)
{
    if (id == SetBrowserIds::List && view_ != nullptr)
    {
        showLower(view_->listSelection(SetBrowserIds::List) == n_ + 1);
    }
}

void SetBrowserDialog::doubleClicked(int id)
{
    if (id == SetBrowserIds::List && view_ != nullptr && view_->listSelection(SetBrowserIds::List) != n_ + 1)
    {
        accept();
    }
}

void SetBrowserDialog::buttonClicked(int id)
{
    switch (id)
    {
    case SetBrowserIds::Ok:
        accept();
        break;
    case SetBrowserIds::Cancel:
        closeRequested();
        break;
    case SetBrowserIds::Browse:
        browse();
        break;
    default:
        break;
    }
}

void SetBrowserDialog::closeRequested()
{
    if (view_ != nullptr)
    {
        view_->end(0);
    }
}

void SetBrowserDialog::accept()
{
    if (view_ == nullptr)
    {
        return;
    }
    SetBrowserDialogView& view = *view_;
    dontPrompt = view.isChecked(SetBrowserIds::DontPrompt);
    const int s = view.listSelection(SetBrowserIds::List);
    if (s < n_)
    {
        mode = 0;
        sel = s;
    }
    else if (s == n_)
    {
        mode = 2;
    }
    else
    {
        path = view.itemText(SetBrowserIds::Path);
        if (!isExistingFile(path))
        {
            view.focusControl(SetBrowserIds::Browse);
            return;
        }
        mode = 1;
    }
    view.end(1);
}

void SetBrowserDialog::browse()
{
    if (view_ == nullptr)
    {
        return;
    }
    // Browsers are installed in /usr/bin; a path already typed opens its own folder.
    const std::filesystem::path typed(view_->itemText(SetBrowserIds::Path));
    std::error_code error;
    const std::string folder = !typed.empty() && std::filesystem::is_directory(typed.parent_path(), error)
                                   ? typed.parent_path().string()
                                   : std::string("/usr/bin");
    std::string chosen;
    // The pattern "" stands for executable files: Linux programs have no extension to match.
    if (view_->chooseFile("Elegir el programa del navegador", "Programas", "", folder + "/", chosen) && !chosen.empty())
    {
        path = chosen;
        view_->setItemText(SetBrowserIds::Path, path);
    }
}

} // namespace tarvello
