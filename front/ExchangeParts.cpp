#include "front/ExchangeParts.h"

#include "foundation/SettingsStore.h"

namespace tarvello
{

bool ExchangeParts::flag(std::string_view name) const
{
    int value = 0;
    return settings != nullptr && settings->getBool("BASE", name, value) == 1 && value != 0;
}

void ExchangeParts::log(const std::string& text) const
{
    if (logLine)
    {
        logLine(text);
    }
}

} // namespace tarvello
