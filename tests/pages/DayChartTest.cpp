/*
 * Checks how DayChart turns a list of day figures into axis labels, bar geometry and text.
 * scaleTop is tested alone first, then a chart of 14 days shows the tops at work: a bar's height
 * is its share of the rounded top, measured up from Bottom. The last checks cover days without
 * traffic and a list without days.
 */
#include "pages/DayChart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvello
{
namespace
{

TEST(DayChartTest, ScalesEndOnOneTwoOrFiveTimesAPowerOfTen)
{
    // A value already on a step keeps it (2 gives 2), while one just above moves to the next: 1.01
    // gives 2, 999 gives 1000. Zero and negative input give 1, which leaves a quiet chart a usable
    // scale.
    const std::pair<double, double> cases[] = {{0, 1},   {0.03, 0.05}, {0.1, 0.1}, {1, 1},   {1.01, 2},   {2, 2},
                                               {2.5, 5}, {7, 10},      {10, 10},   {11, 20}, {999, 1000}, {-3, 1}};
    for (const auto& [value, top] : cases)
    {
        EXPECT_DOUBLE_EQ(DayChart::scaleTop(value), top) << value;
    }
}

TEST(DayChartTest, BarsAndLineStandOnTheirScales)
{
    std::vector<DayTraffic> days(14);
    for (int i = 0; i < 14; ++i)
    {
        days[static_cast<size_t>(i)].day = i + 1;
        days[static_cast<size_t>(i)].month = 3;
    }
    days[0].networkBytes = 16'000'000; // the largest day: a scale of 20 MB
    days[0].aheadBytes = 4'000'000;
    days[0].secondsSaved = 2.5; // the largest saving: a scale of 5 s
    days[13].aheadBytes = 1;    // a trace is still seen
    const DayChart chart(days);
    EXPECT_TRUE(chart.hasTraffic());
    EXPECT_EQ(chart.megabytesTop(), "20 MB");
    EXPECT_EQ(chart.megabytesMiddle(), "10 MB");
    EXPECT_EQ(chart.secondsTop(), "5 s");
    EXPECT_EQ(chart.secondsMiddle(), "2,5 s");

    const std::vector<DayChart::Bar>& bars = chart.bars();
    ASSERT_EQ(bars.size(), 14u);
    constexpr int plot = DayChart::Bottom - DayChart::Top;
    EXPECT_EQ(bars[0].networkHeight, plot * 16 / 20);
    EXPECT_EQ(bars[0].networkY + bars[0].networkHeight, DayChart::Bottom);
    EXPECT_EQ(bars[0].aheadHeight, plot * 4 / 20);
    // 2.5 s is half of the 5 s top, so the point falls on the middle line.
    EXPECT_EQ(bars[0].secondsY, DayChart::MiddleY);
    EXPECT_EQ(bars[1].networkHeight, 0);
    EXPECT_EQ(bars[1].secondsY, DayChart::Bottom);
    // One byte against 20 MB comes to 0 in whole units, so a nonzero amount needs a minimum height
    // of 1. A day with 0 bytes, like bars[1], must stay at 0.
    EXPECT_EQ(bars[13].aheadHeight, 1);
    // The days share the plot evenly, their two bars side by side within it.
    EXPECT_GE(bars[0].networkX, DayChart::Left);
    EXPECT_LE(bars[13].aheadX + DayChart::BarWidth, DayChart::Right);
    for (size_t i = 1; i < bars.size(); ++i)
    {
        EXPECT_GE(bars[i].networkX, bars[i - 1].aheadX + DayChart::BarWidth) << i;
    }
    EXPECT_EQ(bars[0].label, "1/3");
    EXPECT_EQ(bars[0].title, "1/3: 4,00 MB de la anticipación, 16,0 MB de la red, 2,50 s ahorrados");
    const std::string points = chart.secondsPoints();
    EXPECT_EQ(points.substr(0, points.find(' ')),
              std::to_string(bars[0].center) + "," + std::to_string(DayChart::MiddleY));

    std::vector<DayTraffic> quiet(14);
    EXPECT_FALSE(DayChart(quiet).hasTraffic());
    EXPECT_TRUE(DayChart({}).bars().empty());
}

} // namespace
} // namespace tarvello
