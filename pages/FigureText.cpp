#include "pages/FigureText.h"

#include <algorithm>
#include <cstdio>

namespace tarvello
{

std::string FigureText::decimal(double value)
{
    const int decimals = value < 10 ? 2 : 1;
    char text[64];
    (void)std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string out(text);
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

std::string FigureText::megabytes(uint64_t bytes)
{
    return decimal(static_cast<double>(bytes) / 1e6) + " MB";
}

std::string FigureText::seconds(double value)
{
    return decimal(value) + " s";
}

std::string FigureText::count(uint64_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

} // namespace tarvello
