#include "prefetch/MailDate.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tarvello
{

namespace
{

int leadingNumber(std::string_view text)
{
    int value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            break;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string_view piece(std::string_view text, size_t start)
{
    return start < text.size() ? text.substr(start, 2) : std::string_view();
}

} // namespace

LocalDateTime systemLocalTime()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    localtime_r(&now, &parts);
    LocalDateTime result;
    result.year = parts.tm_year + 1900;
    result.month = parts.tm_mon + 1;
    result.day = parts.tm_mday;
    result.hour = parts.tm_hour;
    result.minute = parts.tm_min;
    result.second = parts.tm_sec;
    return result;
}

int MailDate::fullYear(int twoDigits, int referenceYear)
{
    const int digits = ((twoDigits % 100) + 100) % 100;
    const int highest = referenceYear + 1;
    int year = highest - (((highest % 100) - digits + 100) % 100);
    return year;
}

MailDate MailDate::fromDayText(std::string_view text, int referenceYear)
{
    int day = leadingNumber(piece(text, 0));
    int month = leadingNumber(piece(text, 2));
    const int year = leadingNumber(piece(text, 4));
    if (day < 1 || day > 31)
    {
        day = 1;
    }
    if (month < 1 || month > 12)
    {
        month = 1;
    }
    return MailDate(static_cast<int16_t>(day), static_cast<int16_t>(month),
                    static_cast<int16_t>(fullYear(year, referenceYear)));
}

std::string MailDate::dayText() const
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d", day % 100, month % 100, ((year % 100) + 100) % 100);
    return text;
}

bool MailDate::laterOrSame(const MailDate& other) const
{
    if (year != other.year)
    {
        return year > other.year;
    }
    if (month != other.month)
    {
        return month > other.month;
    }
    return day >= other.day;
}

} // namespace tarvello
