/*
 * Loads, saves and evaluates the look-ahead counters. load and save walk the counters by index
 * through slot, which pairs the fields with KeyNames, and load also brings times stored in
 * milliseconds to microseconds. The percentages share one 128-bit helper, while the time figures
 * build on networkEstimateUs and savedUs in long double.
 */
#include "stores/Statistics.h"

#include "foundation/AsciiFold.h"
#include "foundation/SettingsStore.h"

#include <algorithm>
#include <string>

namespace tarvello
{

namespace
{

constexpr const char* Section = "BASE";
// Positions of the two times in KeyNames and in slot; a change of order there must be followed
// here.
constexpr int NetworkTimeIndex = 5;
constexpr int CacheTimeIndex = 6;

using Wide = unsigned __int128;

// part * 100 / whole, truncated, 0 when whole is 0, held below 2^31.
uint32_t percent(uint64_t part, Wide whole)
{
    if (whole == 0)
    {
        return 0;
    }
    // Multiplied before dividing, in 128 bits so that the product cannot overflow: 3 of 8 gives
    // 300 / 8 = 37.
    const Wide value = Wide(part) * 100u / whole;
    return value > Wide(INT32_MAX) ? uint32_t(INT32_MAX) : static_cast<uint32_t>(value);
}

} // namespace

uint64_t* Statistics::slot(int index)
{
    return const_cast<uint64_t*>(static_cast<const Statistics*>(this)->slot(index));
}

const uint64_t* Statistics::slot(int index) const
{
    // Same order as KeyNames, or counters would be stored under each other's names. An index out
    // of range is clamped to the nearest end.
    const uint64_t* slots[CounterCount] = {&relayed,   &received, &fromCache,     &urlsSent, &urlsFromCache,
                                           &networkUs, &cacheUs,  &aheadReceived, &tunnels,  &tunnelBytes};
    return slots[std::clamp(index, 0, CounterCount - 1)];
}

uint64_t Statistics::parseCounter(const char* text)
{
    if (text == nullptr)
    {
        return 0;
    }
    while (*text == ' ' || *text == '\t')
    {
        ++text;
    }
    bool negative = false;
    if (*text == '-' || *text == '+')
    {
        negative = *text == '-';
        ++text;
    }
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
    {
        value = value * 10u + static_cast<uint64_t>(*text - '0');
    }
    // The negation is done in 32 bits, where it wraps: "-10" gives 4294967286.
    return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value)) : value;
}

void Statistics::load(SettingsStore& settings)
{
    const char* unit = settings.getString(Section, TimeUnitKey);
    const bool micro = unit != nullptr && ascii::equalsFold(unit, "us");
    for (int i = 0; i < CounterCount; ++i)
    {
        const char* text = settings.getString(Section, KeyNames[i]);
        if (text == nullptr)
        {
            settings.setString(Section, KeyNames[i], "0");
            *slot(i) = 0;
            continue;
        }
        *slot(i) = parseCounter(text);
        if (!micro && (i == NetworkTimeIndex || i == CacheTimeIndex))
        {
            *slot(i) *= 1000u;
        }
    }
    if (!micro)
    {
        // The times are converted now: the file says so from here on.
        settings.setString(Section, TimeUnitKey, "us");
        // Written back together with the unit; otherwise the next load would take the old
        // millisecond text for microseconds.
        for (const int i : {NetworkTimeIndex, CacheTimeIndex})
        {
            settings.setString(Section, KeyNames[i], std::to_string(*slot(i)));
        }
    }
}

void Statistics::save(SettingsStore& settings) const
{
    for (int i = 0; i < CounterCount; ++i)
    {
        settings.setString(Section, KeyNames[i], std::to_string(*slot(i)));
    }
    settings.setString(Section, TimeUnitKey, "us");
}

void Statistics::reset()
{
    *this = Statistics();
}

uint32_t Statistics::share() const
{
    return percent(fromCache, Wide(fromCache) + relayed);
}

uint32_t Statistics::timeGained() const
{
    // With NT 1000, T 100, C 100 and CT 200 the estimate is 1000, so 800 is saved out of 2000: 40.
    const long double saved = savedUs();
    const long double withoutLookAhead = static_cast<long double>(networkUs) + networkEstimateUs();
    if (saved <= 0 || withoutLookAhead <= 0)
    {
        return 0;
    }
    // saved <= the estimate <= withoutLookAhead: at most 100.
    return static_cast<uint32_t>(std::min(saved * 100 / withoutLookAhead, 100.0L));
}

long double Statistics::networkEstimateUs() const
{
    if (relayed == 0)
    {
        return 0;
    }
    const long double perByte = static_cast<long double>(networkUs) / static_cast<long double>(relayed);
    return perByte * static_cast<long double>(fromCache);
}

long double Statistics::savedUs() const
{
    return networkEstimateUs() - static_cast<long double>(cacheUs);
}

uint32_t Statistics::aheadUrlShare() const
{
    return percent(urlsFromCache, Wide(urlsFromCache) + urlsSent);
}

uint32_t Statistics::proxyVolume() const
{
    return percent(received, Wide(relayed) + fromCache);
}

double Statistics::secondsSaved() const
{
    const long double saved = savedUs();
    return saved > 0 ? static_cast<double>(saved / 1e6L) : 0.0;
}

uint64_t Statistics::unseenAheadBytes() const
{
    // The test keeps the unsigned subtraction from wrapping when more was served than these
    // fetches received.
    return aheadReceived > fromCache ? aheadReceived - fromCache : 0;
}

} // namespace tarvello
