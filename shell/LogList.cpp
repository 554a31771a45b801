#include "shell/LogList.h"

#include "shell/ShellResources.h"

namespace tarvello
{

LogList::LogList(QWidget* parent) : QListWidget(parent)
{
    setObjectName(QString::number(ControlId));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSortingEnabled(false);
    setUniformItemSizes(true);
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
    if (count() >= MaxLines)
    {
        clear();
    }
    auto* line = new QListWidgetItem(fromLatin1(text + " "), this);
    // Every line is as wide as the scroll extent, so the list scrolls sideways over 1600 pixels.
    line->setSizeHint(QSize(ScrollExtent, fontMetrics().height() + 2));
    setCurrentItem(line);
    scrollToItem(line);
}

std::string LogList::copyText() const
{
    std::string text;
    for (int i = 0; i < count(); ++i)
    {
        text += toLatin1(item(i)->text());
        text += "\r\n";
    }
    return text;
}

} // namespace tarvello
