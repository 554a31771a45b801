#include "foundation/HttpDate.h"

#include "foundation/AsciiFold.h"

#include <array>
#include <cstdio>

namespace tarvello
{

namespace
{

constexpr std::array<std::string_view, 7> ShortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> LongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                      "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> Months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr int64_t SecondsPerDay = 86400;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool isLeap(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int64_t year, int month)
{
    static constexpr std::array<int, 12> Days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : Days[static_cast<size_t>(month - 1)];
}

// Reads from the front of text; each step removes what it read.
class Cursor
{
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    // Letters compare without case.
    [[nodiscard]] bool literal(std::string_view expected)
    {
        if (!ascii::equalsFold(text_.substr(0, expected.size()), expected))
        {
            return false;
        }
        text_.remove_prefix(expected.size());
        return true;
    }
    // Exactly count digits.
    [[nodiscard]] bool digits(size_t count, int& value)
    {
        if (text_.size() < count)
        {
            return false;
        }
        value = 0;
        for (size_t i = 0; i < count; ++i)
        {
            if (text_[i] < '0' || text_[i] > '9')
            {
                return false;
            }
            value = value * 10 + (text_[i] - '0');
        }
        text_.remove_prefix(count);
        return true;
    }
    template <size_t N> [[nodiscard]] bool name(const std::array<std::string_view, N>& names, int& index)
    {
        for (size_t i = 0; i < N; ++i)
        {
            if (literal(names[i]))
            {
                index = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }
    [[nodiscard]] bool atEnd() const { return text_.empty(); }

private:
    std::string_view text_;
};

struct Civil
{
    int64_t year = 0;
    int month = 0; // 1-12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

bool readTime(Cursor& in, Civil& civil)
{
    return in.digits(2, civil.hour) && in.literal(":") && in.digits(2, civil.minute) && in.literal(":") &&
           in.digits(2, civil.second);
}

std::optional<int64_t> toSeconds(const Civil& c)
{
    // A leap second (60) is read as the second after 59, as the protocol allows.
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > daysInMonth(c.year, c.month) || c.hour > 23 ||
        c.minute > 59 || c.second > 60)
    {
        return std::nullopt;
    }
    return daysFromCivil(c.year, c.month, c.day) * SecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second;
}

} // namespace

std::optional<int64_t> HttpDate::parse(std::string_view text, int64_t now)
{
    Civil c;
    int index = 0;
    int year = 0;
    {
        // Sun, 06 Nov 1994 08:49:37 GMT
        Cursor in(text);
        if (in.name(ShortDays, index) && in.literal(", ") && in.digits(2, c.day) && in.literal(" ") &&
            in.name(Months, index) && in.literal(" ") && in.digits(4, year) && in.literal(" ") && readTime(in, c) &&
            in.literal(" GMT") && in.atEnd())
        {
            c.month = index + 1;
            c.year = year;
            return toSeconds(c);
        }
    }
    {
        // Sunday, 06-Nov-94 08:49:37 GMT
        Cursor in(text);
        if (in.name(LongDays, index) && in.literal(", ") && in.digits(2, c.day) && in.literal("-") &&
            in.name(Months, index) && in.literal("-") && in.digits(2, year) && in.literal(" ") && readTime(in, c) &&
            in.literal(" GMT") && in.atEnd())
        {
            c.month = index + 1;
            // The century that puts the date no more than 50 years after now.
            const int64_t nowYear = 1970 + now / (SecondsPerDay * 36525 / 100);
            c.year = (nowYear / 100) * 100 + year;
            if (c.year > nowYear + 50)
            {
                c.year -= 100;
            }
            else if (c.year <= nowYear - 50)
            {
                c.year += 100;
            }
            return toSeconds(c);
        }
    }
    {
        // Sun Nov  6 08:49:37 1994
        Cursor in(text);
        if (in.name(ShortDays, index) && in.literal(" ") && in.name(Months, index) && in.literal(" "))
        {
            c.month = index + 1;
            int day = 0;
            const bool readDay = in.literal(" ") ? in.digits(1, day) : in.digits(2, day);
            c.day = day;
            if (readDay && in.literal(" ") && readTime(in, c) && in.literal(" ") && in.digits(4, year) && in.atEnd())
            {
                c.year = year;
                return toSeconds(c);
            }
        }
    }
    return std::nullopt;
}

std::string HttpDate::format(int64_t seconds)
{
    constexpr int64_t Lowest = 0;
    const int64_t highest = daysFromCivil(9999, 12, 31) * SecondsPerDay + SecondsPerDay - 1;
    seconds = seconds < Lowest ? Lowest : (seconds > highest ? highest : seconds);
    const int64_t days = seconds / SecondsPerDay;
    const int64_t rest = seconds % SecondsPerDay;
    // Civil date from days since 1970-01-01.
    const int64_t z = days + 719468;
    const int64_t era = z / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // 1970-01-01 was a Thursday.
    const std::string_view weekday = ShortDays[static_cast<size_t>((days + 3) % 7)];
    char out[40];
    const int length =
        std::snprintf(out, sizeof out, "%.3s, %02d %.3s %04d %02d:%02d:%02d GMT", weekday.data(), static_cast<int>(day),
                      Months[static_cast<size_t>(month - 1)].data(), static_cast<int>(year),
                      static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return std::string(out, static_cast<size_t>(length));
}

} // namespace tarvello
