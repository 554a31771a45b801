#include "engine/Statistics.h"

#include "foundation/SettingsStore.h"

#include <string>

namespace tarvello
{

namespace
{
constexpr const char* Section = "BASE";
}

uint32_t* Statistics::slot(int index)
{
    return const_cast<uint32_t*>(static_cast<const Statistics*>(this)->slot(index));
}

const uint32_t* Statistics::slot(int index) const
{
    switch (index)
    {
    case 0:
        return &relayed;
    case 1:
        return &received;
    case 2:
        return &fromCache;
    case 3:
        return &urlsSent;
    case 4:
        return &urlsFromCache;
    case 5:
        return &networkMs;
    default:
        return &cacheMs;
    }
}

uint32_t Statistics::parseCounter(const char* text)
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
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
    {
        value = value * 10u + static_cast<uint32_t>(*text - '0');
    }
    return negative ? 0u - value : value;
}

void Statistics::load(SettingsStore& settings)
{
    for (int i = 0; i < 7; ++i)
    {
        const char* text = settings.getString(Section, KeyNames[i]);
        if (text == nullptr)
        {
            settings.setString(Section, KeyNames[i], "0");
            *slot(i) = 0;
        }
        else
        {
            *slot(i) = parseCounter(text);
        }
    }
}

void Statistics::save(SettingsStore& settings) const
{
    for (int i = 0; i < 7; ++i)
    {
        settings.setString(Section, KeyNames[i], std::to_string(*slot(i)));
    }
}

void Statistics::reset()
{
    *this = Statistics();
}

uint32_t Statistics::share() const
{
    const uint32_t sum = fromCache + relayed;
    return sum == 0 ? 0 : (fromCache * 100u) / sum;
}

uint32_t Statistics::timeGained() const
{
    if (cacheMs == 0 || relayed == 0)
    {
        return 0;
    }
    return ((fromCache / cacheMs) * networkMs / relayed) * share();
}

uint32_t Statistics::aheadUrlShare() const
{
    const uint32_t sum = urlsFromCache + urlsSent;
    return sum == 0 ? 0 : (urlsFromCache * 100u) / sum;
}

uint32_t Statistics::proxyVolume() const
{
    const uint32_t sum = relayed + fromCache;
    return sum == 0 ? 0 : (received * 100u) / sum;
}

} // namespace tarvello
