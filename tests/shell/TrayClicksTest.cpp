/*
 * Feeds tray mouse events to TrayClicks with made-up tick values, so no test waits for real time.
 * A button release only arms the popup, and popupDue, polled with later ticks, reports it a single
 * time. A double click in between cancels the popup and opens the panel instead. The last argument
 * of onMouseEvent is the dialog-open state, which turns clicks into beeps.
 */
#include "shell/TrayClicks.h"

#include <gtest/gtest.h>

using tarvello::TrayClicks;
using Action = TrayClicks::Action;

namespace
{

TEST(TrayClicks, SingleClickOpensThePopupAfterTheDelay)
{
    for (const int release : {TrayClicks::LeftUp, TrayClicks::RightUp})
    {
        TrayClicks tray;
        EXPECT_EQ(tray.onMouseEvent(release, 1000, false), Action::None);
        EXPECT_TRUE(tray.popupPending());
        EXPECT_FALSE(tray.popupDue(1050));
        EXPECT_FALSE(tray.popupDue(1100)); // exactly 100 ms is not yet "more than"
        EXPECT_TRUE(tray.popupDue(1101));
        EXPECT_FALSE(tray.popupDue(1200)); // once
    }
}

TEST(TrayClicks, DoubleClickOpensThePanelWithoutPopupAndSwallowsItsRelease)
{
    TrayClicks tray;
    EXPECT_EQ(tray.onMouseEvent(TrayClicks::LeftUp, 5000, false), Action::None);
    EXPECT_EQ(tray.onMouseEvent(TrayClicks::LeftDoubleClick, 5060, false), Action::OpenPanel);
    EXPECT_FALSE(tray.popupPending());
    // The release that ends the double click comes after it; if it counted as a click, it would
    // arm a popup over the panel.
    EXPECT_EQ(tray.onMouseEvent(TrayClicks::LeftUp, 5080, false), Action::None);
    EXPECT_FALSE(tray.popupPending());
    EXPECT_FALSE(tray.popupDue(6000));
    // The next single click works as usual.
    EXPECT_EQ(tray.onMouseEvent(TrayClicks::LeftUp, 7000, false), Action::None);
    EXPECT_TRUE(tray.popupDue(7101));
}

TEST(TrayClicks, DialogOpenOnlyBeepsAndOtherEventsAreIgnored)
{
    TrayClicks tray;
    for (const int event : {TrayClicks::LeftUp, TrayClicks::RightUp, TrayClicks::LeftDoubleClick})
    {
        EXPECT_EQ(tray.onMouseEvent(event, 10, true), Action::Beep);
    }
    EXPECT_FALSE(tray.popupPending());
    EXPECT_FALSE(tray.doubleClickSeen());
    EXPECT_EQ(tray.onMouseEvent(0x201 /* left down */, 10, false), Action::None);
    EXPECT_EQ(tray.onMouseEvent(0x200 /* move */, 10, true), Action::None);
    EXPECT_FALSE(tray.popupPending());
}

TEST(TrayClicks, DelayIsMeasuredAcrossTheTickWrap)
{
    TrayClicks tray;
    // This is 16 ticks before the wrap, so 0x40 is 16 + 64 = 80 ms later and 0x60 is 16 + 96 = 112
    // ms later.
    EXPECT_EQ(tray.onMouseEvent(TrayClicks::LeftUp, 0xFFFFFFF0u, false), Action::None);
    EXPECT_FALSE(tray.popupDue(0x40));
    EXPECT_TRUE(tray.popupDue(0x60));
}

} // namespace
