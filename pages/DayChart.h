#pragma once

#include "pages/ControlPageHost.h"

#include <string>
#include <vector>

namespace tarvello
{

// The statistics page's chart of the last days: for each day a bar of the megabytes from the
// network beside one of the megabytes from the look-ahead (left scale), and a line of the
// seconds saved (right scale). It lays the days out; the template draws them as inline SVG
// within the frame given here (a viewBox of Width x Height, the plot between Left and Right,
// Top and Bottom), each scale running from 0 at Bottom to its top value (1, 2 or 5 times a power
// of ten) at Top, with a middle line at MiddleY.
class DayChart
{
public:
    static constexpr int Width = 640;
    static constexpr int Height = 240;
    static constexpr int Left = 60;
    static constexpr int Right = 580;
    static constexpr int Top = 20;
    static constexpr int Bottom = 190;
    static constexpr int MiddleY = (Top + Bottom) / 2;
    static constexpr int BarWidth = 14;

    struct Bar
    {
        int center = 0;   // the x of the day's middle: its label and its point of the line
        int networkX = 0; // the network bar, left of the middle
        int networkY = 0;
        int networkHeight = 0;
        int aheadX = 0; // the look-ahead bar, right of it
        int aheadY = 0;
        int aheadHeight = 0;
        int secondsY = 0;
        std::string label; // "3/5"
        std::string title; // the day's figures in words
    };

    explicit DayChart(const std::vector<DayTraffic>& days);

    [[nodiscard]] const std::vector<Bar>& bars() const { return bars_; }
    // Whether any day had traffic: an empty chart is said in words instead.
    [[nodiscard]] bool hasTraffic() const { return hasTraffic_; }
    // The seconds line as SVG points ("x,y x,y ...").
    [[nodiscard]] const std::string& secondsPoints() const { return points_; }
    // The scales' top and middle values in words ("20 MB", "10 MB"; "5 s", "2,5 s").
    [[nodiscard]] const std::string& megabytesTop() const { return megabytesTop_; }
    [[nodiscard]] const std::string& megabytesMiddle() const { return megabytesMiddle_; }
    [[nodiscard]] const std::string& secondsTop() const { return secondsTop_; }
    [[nodiscard]] const std::string& secondsMiddle() const { return secondsMiddle_; }

    // The least of 1, 2 or 5 times a power of ten that is at least value (1 for nothing).
    [[nodiscard]] static double scaleTop(double value);

private:
    std::vector<Bar> bars_;
    bool hasTraffic_ = false;
    std::string points_;
    std::string megabytesTop_;
    std::string megabytesMiddle_;
    std::string secondsTop_;
    std::string secondsMiddle_;
};

} // namespace tarvello
