#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvello
{

// Figures as the control pages write them, in Spanish.
class FigureText
{
public:
    // A decimal comma: two decimals below 10, one from there on ("1,50", "12,3").
    [[nodiscard]] static std::string decimal(double value);
    // Bytes as megabytes ("2,50 MB").
    [[nodiscard]] static std::string megabytes(uint64_t bytes);
    // Seconds ("1,50 s").
    [[nodiscard]] static std::string seconds(double value);
    // The count with the word that agrees with it: one for 1, many for any other ("1 página",
    // "0 páginas").
    [[nodiscard]] static std::string count(uint64_t n, std::string_view one, std::string_view many);
};

} // namespace tarvello
