/*
 * Keeps the log as a plain list widget whose items are the only store of the lines. addLine()
 * appends an item, sizes it, marks it when isFailure() matches and scrolls to it; copyText() later
 * reads the same items back, so what is copied is what is shown.
 */
#include "shell/LogList.h"

#include "shell/ShellResources.h"

#include <algorithm>

namespace tarvello
{

LogList::LogList(QWidget* parent) : QListWidget(parent)
{
    setObjectName(QString::number(ControlId));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSortingEnabled(false);
    setTextElideMode(Qt::ElideNone);
    QFont font(QString::fromLatin1("MS Sans Serif"));
    font.setPixelSize(11);
    font.setWeight(QFont::ExtraLight);
    setFont(font);
    QPalette colours = palette();
    colours.setColor(QPalette::Text, QColor(0, 0, 128));
    colours.setColor(QPalette::Base, Qt::white);
    setPalette(colours);
}

void LogList::addLine(const std::string& text)
{
    // With 500 lines present the next one clears the list and becomes its single line; older lines
    // are not kept elsewhere.
    if (count() >= MaxLines)
    {
        clear();
    }
    auto* line = new QListWidgetItem(fromLatin1(text + " "), this);
    // Every line is at least as wide as the scroll extent, so the list scrolls sideways over 1600
    // pixels, and a longer one as wide as its text.
    const int width = std::max(ScrollExtent, fontMetrics().horizontalAdvance(line->text()) + 2 * TextMargin);
    line->setSizeHint(QSize(width, fontMetrics().height() + 2));
    if (isFailure(text))
    {
        QFont bold = font();
        bold.setWeight(QFont::Bold);
        line->setFont(bold);
        line->setForeground(QColor(176, 0, 0));
    }
    setCurrentItem(line);
    scrollToItem(line);
}

bool LogList::isFailure(const std::string& text)
{
    if (text.rfind("***", 0) == 0)
    {
        // These two prefixes are notes although they begin with "***". The match is exact, blank
        // included: "*** Asked" would count as a failure.
        for (const char* note : {"*** Ignoring", "***Asked"})
        {
            if (text.rfind(note, 0) == 0)
            {
                return false;
            }
        }
        return true;
    }
    return text.rfind("Browser ", 0) == 0 &&
           (text.find(" cannot be run") != std::string::npos || text.find(" ended at its start") != std::string::npos);
}

std::string LogList::copyText() const
{
    std::string text;
    for (int i = 0; i < count(); ++i)
    {
        // The item's text carries the blank that addLine() put after it, so a copied line ends
        // with a blank, CR and LF.
        text += toLatin1(item(i)->text());
        text += "\r\n";
    }
    return text;
}

} // namespace tarvello
