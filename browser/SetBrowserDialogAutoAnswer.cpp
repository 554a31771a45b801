#include "browser/SetBrowserDialogAutoAnswer.h"

#include <map>
#include <vector>

namespace tarvello
{

namespace
{

// Controls held in memory, with a window that has no size: the dialog's logic runs unchanged.
class AutoAnswerView final : public SetBrowserDialogView
{
public:
    explicit AutoAnswerView(SetBrowserDialog& dialog) : dialog_(dialog) {}

    [[nodiscard]] DialogRect windowRect() const override { return rect_; }
    [[nodiscard]] int controlTop(int) const override { return rect_.bottom; }
    [[nodiscard]] int screenWidth() const override { return 0; }
    [[nodiscard]] int screenHeight() const override { return 0; }
    void moveWindow(const DialogRect& rect) override { rect_ = rect; }
    void setChecked(int id, bool checked) override { checks_[id] = checked; }
    [[nodiscard]] bool isChecked(int id) const override
    {
        const auto it = checks_.find(id);
        return it != checks_.end() && it->second;
    }
    void setItemText(int id, const std::string& text) override { texts_[id] = text; }
    [[nodiscard]] std::string itemText(int id) const override
    {
        const auto it = texts_.find(id);
        return it != texts_.end() ? it->second : std::string();
    }
    void addListString(int, const std::string& text) override { items_.push_back(text); }
    void setListSelection(int, int index) override { selection_ = index; }
    [[nodiscard]] int listSelection(int) const override { return selection_; }
    void focusControl(int) override {}
    void focusFirst() override {}
    [[nodiscard]] bool chooseFile(const std::string&, const std::string&, const std::string&, const std::string&,
                                  std::string&) override
    {
        return false;
    }

    [[nodiscard]] int runModal() override
    {
        dialog_.initialise();
        setListSelection(SetBrowserIds::List, dialog_.count());
        dialog_.selectionChanged(SetBrowserIds::List);
        dialog_.buttonClicked(SetBrowserIds::Ok);
        return ended_ ? code_ : 0;
    }
    void end(int code) override
    {
        if (!ended_)
        {
            ended_ = true;
            code_ = code;
        }
    }

private:
    SetBrowserDialog& dialog_;
    DialogRect rect_;
    std::map<int, bool> checks_;
    std::map<int, std::string> texts_;
    std::vector<std::string> items_;
    int selection_ = -1;
    bool ended_ = false;
    int code_ = 0;
};

} // namespace

std::unique_ptr<SetBrowserDialogView> SetBrowserDialogAutoAnswer::create(SetBrowserDialog& dialog)
{
    return std::make_unique<AutoAnswerView>(dialog);
}

} // namespace tarvello
