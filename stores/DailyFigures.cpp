/*
 * Splits running counters into amounts per day and keeps those of the last DayCount days. load()
 * reads the stored days and takes the current counters as the mark; record() adds the growth since
 * the mark to today's entry and moves the mark; save() writes the days back. days_ stays sorted by
 * date, and record() relies on that to find today at the end. load() belongs before the first
 * record(), since it sets the mark that growth is measured from.
 */
#include "stores/DailyFigures.h"

#include "foundation/SettingsStore.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace tarvello
{

namespace
{

// The pieces of a stored value, in order.
constexpr int FieldCount = 4;

// What a running counter gained since its mark; all of it when it went down (a reset).
uint64_t growth(uint64_t now, uint64_t mark)
{
    // Mark 500 and now 650 give 150; after a reset, now 40 gives 40.
    return now >= mark ? now - mark : now;
}

} // namespace

double DailyFigures::Day::secondsSaved() const
{
    Statistics counters;
    counters.fromCache = aheadBytes;
    counters.relayed = networkBytes;
    counters.networkUs = networkUs;
    counters.cacheUs = cacheUs;
    return counters.secondsSaved();
}

int64_t DailyFigures::dayNumber(int date)
{
    using namespace std::chrono;
    // Dates are YYYYMMDD numbers: 19700101 gives day 0, 19700201 gives 31, and 20230230 passes
    // this range but fails ok() below.
    if (date < 10000101 || date > 99991231)
    {
        return NoDay;
    }
    const year_month_day day{year{date / 10000}, month{static_cast<unsigned>(date / 100 % 100)},
                             std::chrono::day{static_cast<unsigned>(date % 100)}};
    if (!day.ok())
    {
        return NoDay;
    }
    return sys_days(day).time_since_epoch().count();
}

int DailyFigures::dateOf(int64_t dayNumber)
{
    using namespace std::chrono;
    const year_month_day day{sys_days(days(dayNumber))};
    return static_cast<int>(day.year()) * 10000 + static_cast<int>(static_cast<unsigned>(day.month())) * 100 +
           static_cast<int>(static_cast<unsigned>(day.day()));
}

uint64_t DailyFigures::parseNumber(std::string_view text)
{
    if (text.empty() || text.size() > 20)
    {
        return 0;
    }
    uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return 0;
        }
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap unnoticed: 20 digits can
        // hold UINT64_MAX but also larger numbers.
        if (value > (UINT64_MAX - digit) / 10)
        {
            return 0;
        }
        value = value * 10 + digit;
    }
    return value;
}

void DailyFigures::load(const SettingsStore& settings, const Statistics& running, int today)
{
    days_.clear();
    mark_ = running;
    const int64_t last = dayNumber(today);
    for (int i = 0;; ++i)
    {
        const char* key = settings.keyNameAt(Section, i);
        if (key == nullptr)
        {
            break;
        }
        const std::string_view name(key);
        const bool digits =
            name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
        const int64_t number = digits ? dayNumber(std::stoi(std::string(name))) : NoDay;
        // Kept are real dates from last - DayCount + 1 to last; later ones, and a second entry for
        // the same day, are skipped.
        if (number == NoDay || last == NoDay || number > last || number <= last - DayCount ||
            std::any_of(days_.begin(), days_.end(), [number](const Day& day) { return dayNumber(day.date) == number; }))
        {
            continue;
        }
        Day day;
        day.date = dateOf(number);
        uint64_t* const fields[FieldCount] = {&day.aheadBytes, &day.networkBytes, &day.networkUs, &day.cacheUs};
        const char* value = settings.valueAt(Section, i);
        std::string_view rest = value != nullptr ? value : "";
        for (uint64_t* field : fields)
        {
            // The searches return npos when nothing is found, and min() turns that into the
            // length, so missing pieces read as empty and become 0: "120 3000 50" sets the first
            // three fields and leaves cacheUs 0.
            rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
            const size_t end = std::min(rest.find_first_of(" \t"), rest.size());
            *field = parseNumber(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        days_.push_back(day);
    }
    std::sort(days_.begin(), days_.end(), [](const Day& a, const Day& b) { return a.date < b.date; });
}

void DailyFigures::save(SettingsStore& settings) const
{
    // Clearing the section first also removes stored days that have dropped out of days_.
    settings.deleteSection(Section);
    for (const Day& day : days_)
    {
        settings.setString(Section, std::to_string(day.date),
                           std::to_string(day.aheadBytes) + " " + std::to_string(day.networkBytes) + " " +
                               std::to_string(day.networkUs) + " " + std::to_string(day.cacheUs));
    }
}

void DailyFigures::dropOutside(int today)
{
    const int64_t last = dayNumber(today);
    // Days after today, as a clock set back can leave, go too; otherwise today's entry would be
    // appended behind a later date and break the order.
    std::erase_if(days_,
                  [last](const Day& day)
                  {
                      const int64_t number = dayNumber(day.date);
                      return number > last || number <= last - DayCount;
                  });
}

void DailyFigures::record(const Statistics& running, int today)
{
    const Statistics mark = mark_;
    // The mark moves even when the date is unusable, so that growth is not booked on a later day.
    mark_ = running;
    if (dayNumber(today) == NoDay)
    {
        return;
    }
    dropOutside(today);
    if (days_.empty() || days_.back().date != today)
    {
        days_.push_back(Day{today});
    }
    Day& day = days_.back();
    day.aheadBytes += growth(running.fromCache, mark.fromCache);
    day.networkBytes += growth(running.relayed, mark.relayed);
    day.networkUs += growth(running.networkUs, mark.networkUs);
    day.cacheUs += growth(running.cacheUs, mark.cacheUs);
}

std::vector<DailyFigures::Day> DailyFigures::lastDays(int today) const
{
    std::vector<Day> out;
    const int64_t last = dayNumber(today);
    if (last == NoDay)
    {
        return out;
    }
    // Counting in day numbers steps over month ends: the day after 20240229 is 20240301. A day
    // without an entry is made from its date alone, so the list has DayCount items, oldest first.
    for (int64_t number = last - DayCount + 1; number <= last; ++number)
    {
        const int date = dateOf(number);
        const auto kept = std::find_if(days_.begin(), days_.end(), [date](const Day& day) { return day.date == date; });
        out.push_back(kept != days_.end() ? *kept : Day{date});
    }
    return out;
}

} // namespace tarvello
