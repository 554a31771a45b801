#include "pages/DayChart.h"

#include "pages/FigureText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarvello
{

namespace
{

constexpr double PlotHeight = DayChart::Bottom - DayChart::Top;

// A scale value as short as it can be written ("0,5", "20", "2,5").
std::string scaleText(double value)
{
    char text[32];
    (void)std::snprintf(text, sizeof text, "%g", value);
    std::string out(text);
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

// The height of value on a scale whose top is top; a day with anything shows at least a line.
int heightOf(double value, double top)
{
    if (value <= 0)
    {
        return 0;
    }
    return std::clamp(static_cast<int>(std::lround(value / top * PlotHeight)), 1, static_cast<int>(PlotHeight));
}

} // namespace

double DayChart::scaleTop(double value)
{
    if (!(value > 0) || !std::isfinite(value))
    {
        return 1;
    }
    double power = std::pow(10.0, std::floor(std::log10(value)));
    for (;;)
    {
        for (const double step : {1.0, 2.0, 5.0})
        {
            if (step * power >= value * (1 - 1e-12))
            {
                return step * power;
            }
        }
        power *= 10;
    }
}

DayChart::DayChart(const std::vector<DayTraffic>& days)
{
    double mostMegabytes = 0;
    double mostSeconds = 0;
    for (const DayTraffic& day : days)
    {
        mostMegabytes = std::max(
            {mostMegabytes, static_cast<double>(day.aheadBytes) / 1e6, static_cast<double>(day.networkBytes) / 1e6});
        mostSeconds = std::max(mostSeconds, day.secondsSaved);
        hasTraffic_ = hasTraffic_ || day.aheadBytes != 0 || day.networkBytes != 0 || day.secondsSaved > 0;
    }
    const double megabytes = scaleTop(mostMegabytes);
    const double seconds = scaleTop(mostSeconds);
    megabytesTop_ = scaleText(megabytes) + " MB";
    megabytesMiddle_ = scaleText(megabytes / 2) + " MB";
    secondsTop_ = scaleText(seconds) + " s";
    secondsMiddle_ = scaleText(seconds / 2) + " s";

    const double slot = days.empty() ? 0 : static_cast<double>(Right - Left) / static_cast<double>(days.size());
    for (size_t i = 0; i < days.size(); ++i)
    {
        const DayTraffic& day = days[i];
        Bar bar;
        bar.center = Left + static_cast<int>(std::lround(slot * (static_cast<double>(i) + 0.5)));
        bar.networkX = bar.center - BarWidth - 1;
        bar.networkHeight = heightOf(static_cast<double>(day.networkBytes) / 1e6, megabytes);
        bar.networkY = Bottom - bar.networkHeight;
        bar.aheadX = bar.center + 1;
        bar.aheadHeight = heightOf(static_cast<double>(day.aheadBytes) / 1e6, megabytes);
        bar.aheadY = Bottom - bar.aheadHeight;
        bar.secondsY = Bottom - heightOf(day.secondsSaved, seconds);
        bar.label = std::to_string(day.day) + "/" + std::to_string(day.month);
        bar.title = bar.label + ": " + FigureText::megabytes(day.aheadBytes) + " de la anticipación, " +
                    FigureText::megabytes(day.networkBytes) + " de la red, " + FigureText::seconds(day.secondsSaved) +
                    " ahorrados";
        points_ += (points_.empty() ? "" : " ") + std::to_string(bar.center) + "," + std::to_string(bar.secondsY);
        bars_.push_back(std::move(bar));
    }
}

} // namespace tarvello
