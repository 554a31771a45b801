#pragma once

#include "stores/Statistics.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvello
{

class SettingsStore;

// What the look-ahead did day by day over the last DayCount days, for the statistics page's
// chart, kept in section "DAYS" of the main settings file beside the running counters.
//
// Stored form: key = the day as eight digits YYYYMMDD, value = four decimal numbers separated by
// blanks: bytes served from the look-ahead (C), bytes of network replies (T), the network time
// (NT, µs) and the time serving the look-ahead files (CT, µs) of that day. A number that is not
// plain digits within 64 bits (or is missing) reads as 0; a key that is not a day of the calendar,
// or a day outside the DayCount days that end today, is dropped. Each day is the running
// counters' growth while it was today (record), so a reset of those counters loses no day.
class DailyFigures
{
public:
    static constexpr int DayCount = 14;
    static constexpr const char* Section = "DAYS";

    struct Day
    {
        int date = 0; // YYYYMMDD
        uint64_t aheadBytes = 0;
        uint64_t networkBytes = 0;
        uint64_t networkUs = 0;
        uint64_t cacheUs = 0;
        [[nodiscard]] bool operator==(const Day&) const = default;
        // The seconds the look-ahead saved that day, by the running counters' own rule.
        [[nodiscard]] double secondsSaved() const;
    };

    // Reads the days kept for the window ending today (YYYYMMDD); running is what the counters
    // hold now, the base of the next record.
    void load(const SettingsStore& settings, const Statistics& running, int today);
    // Writes the kept days in place of the section.
    void save(SettingsStore& settings) const;
    // Adds to today what the running counters gained since the last record (all they hold when
    // they went down: they were reset), and forgets the days that left the window.
    void record(const Statistics& running, int today);
    // The DayCount days ending today, oldest first; a day without a record is all zeros.
    [[nodiscard]] std::vector<Day> lastDays(int today) const;

    static constexpr int64_t NoDay = INT64_MIN;
    // The day count since 1970-01-01 of a YYYYMMDD date, NoDay when it is no day of the calendar.
    [[nodiscard]] static int64_t dayNumber(int date);
    // The YYYYMMDD date of a day count since 1970-01-01.
    [[nodiscard]] static int dateOf(int64_t dayNumber);
    // The text as a plain decimal number within 64 bits, else 0.
    [[nodiscard]] static uint64_t parseNumber(std::string_view text);

private:
    void dropOutside(int today);

    std::vector<Day> days_; // oldest first, at most DayCount, each date once
    Statistics mark_;       // the running counters at the last record
};

} // namespace tarvello
