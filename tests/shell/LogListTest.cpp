/*
 * Checks the list that shows the log: how it fills and empties, what text it copies out, how wide
 * its rows are, and which lines are marked as failures. Each test builds its own list without a
 * parent and adds lines as the program would.
 */
#include "shell/LogList.h"
#include "tests/shell/QtTestEnvironment.h"

#include <gtest/gtest.h>

using tarvello::LogList;

namespace
{

TEST(LogList, LinesEndWithASpaceAndTheListEmptiesPastFiveHundred)
{
    LogList list(nullptr);
    for (int i = 1; i <= LogList::MaxLines; ++i)
    {
        list.addLine("line " + std::to_string(i));
    }
    ASSERT_EQ(list.count(), 500);
    EXPECT_EQ(list.item(499)->text(), QString::fromLatin1("line 500 "));
    EXPECT_EQ(list.currentRow(), 499); // the newest is selected, so the list shows it

    // The line past the limit does not push out the oldest one. It empties the list and then goes
    // in alone, so the count falls from 500 to 1.
    list.addLine("line 501");
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.item(0)->text(), QString::fromLatin1("line 501 "));
    EXPECT_EQ(list.currentRow(), 0);
}

TEST(LogList, CopyGivesEveryLineWholeWithCrLf)
{
    LogList list(nullptr);
    const std::string longLine(3000, 'x');
    list.addLine("Ask http://a/, socket 5");
    list.addLine(longLine);
    list.addLine("caf\xe9"); // Latin-1 bytes survive the round trip
    // The space added to each line is copied too, and the last line also ends with CR LF. A lone
    // 0xE9 is not valid UTF-8, so the text must be Latin-1 both on its way in and out.
    EXPECT_EQ(list.copyText(), "Ask http://a/, socket 5 \r\n" + longLine + " \r\ncaf\xe9 \r\n");
    list.clear();
    EXPECT_EQ(list.copyText(), "");
}

TEST(LogList, ALongLineIsShownWholeNeverElided)
{
    LogList list(nullptr);
    list.addLine("Ask http://a/, socket 5");
    const std::string longLine = "Completed http://example.test/" + std::string(600, 'q') + ", socket 7";
    list.addLine(longLine);
    EXPECT_EQ(list.textElideMode(), Qt::ElideNone);
    // A short line still gets the full scroll width as its minimum.
    EXPECT_EQ(list.item(0)->sizeHint().width(), LogList::ScrollExtent);
    const int textWidth = list.fontMetrics().horizontalAdvance(list.item(1)->text());
    // Without this the next check would prove nothing, as the minimum width alone could hold the
    // text.
    ASSERT_GT(textWidth, LogList::ScrollExtent);
    EXPECT_GE(list.item(1)->sizeHint().width(), textWidth);
    EXPECT_EQ(list.visualItemRect(list.item(1)).width(), list.item(1)->sizeHint().width());
}

TEST(LogList, FailuresStandOutAndNotesDoNot)
{
    LogList list(nullptr);
    // Neither the stars nor the first word decides: "***Cannot listen" is a failure and "***Asked"
    // is not, and lines starting with "Browser" fall on both sides.
    const std::pair<const char*, bool> lines[] = {
        {"***Cannot listen on port 1998", true},
        {"***Reply cut short: http://a.example/", true},
        {"Browser /usr/bin/chromium cannot be run", true},
        {"Browser /usr/bin/chromium ended at its start, status 1", true},
        {"*** Ignoring image advertisement http://ads.example/a.gif", false},
        {"***Asked \"no-cache\" for: http://a.example/", false},
        {"Completed http://a.example/", false},
        {"Browser chose: opera", false},
    };
    for (const auto& [text, failure] : lines)
    {
        EXPECT_EQ(LogList::isFailure(text), failure) << text;
        list.addLine(text);
        const QListWidgetItem* item = list.item(list.count() - 1);
        // Comparing with the flag tests both ways: failures must be bold and red, and other lines
        // must be neither.
        EXPECT_EQ(item->font().bold(), failure) << text;
        EXPECT_EQ(item->foreground().color() == QColor(176, 0, 0), failure) << text;
    }
}

} // namespace
