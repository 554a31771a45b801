#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvello
{

// A local calendar date and time of day.
struct LocalDateTime
{
    int year = 1970; // full year
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The local clock as the stores see it; tests pass a fixed one.
using LocalClock = std::function<LocalDateTime()>;

// The platform's local date and time now.
[[nodiscard]] LocalDateTime systemLocalTime();

// One day of the e-mail book, read from or written as the six-digit text DDMMYY.
//
// Only two digits of the year are stored. They are read back as the one year ending in those
// digits that lies within the century window [referenceYear - 98, referenceYear + 1], the
// reference being the current year of the local clock. Days recorded during the last 98 years (and
// a clock up to one year ahead) therefore keep their order across a change of century.
class MailDate
{
public:
    MailDate() = default;
    MailDate(int16_t day, int16_t month, int16_t year) : day(day), month(month), year(year) {}
    virtual ~MailDate() = default;

    // The first two characters give the day (outside 1..31: 1), the next two the month (outside
    // 1..12: 1), the next two the two-digit year; each piece is read as its leading decimal digits
    // (none: 0).
    [[nodiscard]] static MailDate fromDayText(std::string_view text, int referenceYear);
    // Two digits each of day, month and year modulo 100.
    [[nodiscard]] std::string dayText() const;

    // The full year for two stored digits, as described above.
    [[nodiscard]] static int fullYear(int twoDigits, int referenceYear);

    // True when this date is later than or the same as other (year, then month, then day).
    [[nodiscard]] bool laterOrSame(const MailDate& other) const;

    int16_t day = 1;
    int16_t month = 1;
    int16_t year = 1970;
};

} // namespace tarvello
