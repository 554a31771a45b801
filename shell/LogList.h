#pragma once

#include <QListWidget>

#include <string>

namespace tarvello
{

// The main window's log list (control id 1001): lines in arrival order, each shown with one space
// after its text, at most 500 (the 501st empties the list first), the newest selected so that the
// list scrolls to it. Navy text on white. The list scrolls sideways over 1600 pixels, or over a
// longer line's whole width: a line is never cut short or elided.
class LogList : public QListWidget
{
public:
    static constexpr int ControlId = 1001;
    static constexpr int MaxLines = 500;
    static constexpr int ScrollExtent = 1600;
    // Room the item's frame takes on each side of its text.
    static constexpr int TextMargin = 4;

    explicit LogList(QWidget* parent);

    // Adds a line; a failure (isFailure) stands out in bold dark red.
    void addLine(const std::string& text);
    // A line that reports something that went wrong: the engine's "***" lines other than its
    // notes (an advertisement skipped, a reload asked), and a browser that could not be started.
    [[nodiscard]] static bool isFailure(const std::string& text);
    // Every line followed by CR LF, as one text (Latin-1, like the lines).
    [[nodiscard]] std::string copyText() const;
};

} // namespace tarvello
