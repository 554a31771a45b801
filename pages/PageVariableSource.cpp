#include "pages/PageVariableSource.h"

#include "foundation/SettingsStore.h"
#include "pages/ControlPageHost.h"
#include "pages/DayChart.h"
#include "pages/FormQuery.h"
#include "pages/Template.h"

#include <cstdio>

namespace tarvello
{

void PageVariableSource::set(std::string_view name, std::string_view value)
{
    if (current_)
    {
        current_->setVariable(name, value);
    }
}

void PageVariableSource::setNumber(std::string_view name, const char* format, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    set(name, text);
}

void PageVariableSource::beginLoop(std::string_view loopName)
{
    if (loopName == "ALIAS")
    {
        (void)host_.listAliasWords(view_.mask, view_.sortAlpha, view_.offset, view_.pageSize);
    }
    else if (loopName == "URL")
    {
        host_.beginAliasTargets(current_ ? current_->getVariable("ALIAS", "") : std::string());
    }
    else if (loopName == "DATE")
    {
        host_.beginEmailDays();
    }
    else if (loopName == "EMAIL")
    {
        host_.resetEmailAddresses();
    }
    else if (loopName == "AHEAD_DOMAIN")
    {
        host_.beginAheadHosts();
    }
    else if (loopName == "AHEAD_URL")
    {
        host_.beginAheadUrls(current_ ? current_->getVariable("AHEAD_DOMAIN", "") : std::string());
    }
    else if (loopName == "FEXT")
    {
        host_.resetExtensionCursor();
    }
    else if (loopName == "GOHREFCGI")
    {
        gohrefcgiIndex_ = 0;
    }
    else if (loopName == "_HDOMS")
    {
        host_.beginRecentHosts();
    }
    else if (loopName == "_HEXTS")
    {
        host_.beginRecentExtensions();
    }
    else if (loopName == "DAY")
    {
        dayIndex_ = 0;
    }
}

std::optional<std::string> PageVariableSource::nextValue(std::string_view loopName)
{
    if (loopName == "ALIAS")
    {
        std::optional<std::string> word = host_.nextListedAlias();
        if (word)
        {
            set("ALIAS_Q", FormQuery::encode(*word));
        }
        return word;
    }
    if (loopName == "URL")
    {
        PageDateTime stamp;
        bool stamped = false;
        std::optional<std::string> url = host_.nextAliasTarget(stamp, stamped);
        if (url)
        {
            if (!stamped)
            {
                stamp = PageDateTime{};
            }
            setNumber("URL_DD", "%02d", stamp.day);
            setNumber("URL_MM", "%02d", stamp.month);
            setNumber("URL_YY", "%04d", stamp.year);
            setNumber("URL_HH", "%02d", stamp.hour);
            setNumber("URL_MI", "%02d", stamp.minute);
            setNumber("URL_SS", "%02d", stamp.second);
            set("URL_HASDATE", stamped ? "1" : "0");
            set("URL_Q", FormQuery::encode(*url));
        }
        return url;
    }
    if (loopName == "DATE")
    {
        PageDateTime date;
        if (host_.nextEmailDay(date) != 1)
        {
            return std::nullopt;
        }
        char text[32];
        std::snprintf(text, sizeof text, "%02d%02d%02d", date.day % 100, date.month % 100,
                      ((date.year % 100) + 100) % 100);
        setNumber("EMAIL_DD", "%02d", date.day);
        setNumber("EMAIL_MM", "%02d", date.month);
        setNumber("EMAIL_YY", "%04d", date.year);
        return std::string(text);
    }
    if (loopName == "EMAIL")
    {
        std::string page;
        std::string title;
        std::optional<std::string> address = host_.nextEmailAddress(page, title);
        if (address)
        {
            set("EMURL", page);
            set("EMURL_TITLE", title.empty() ? page : title);
            set("EMAIL_Q", FormQuery::encode(*address));
        }
        return address;
    }
    if (loopName == "AHEAD_DOMAIN")
    {
        return host_.nextAheadHost();
    }
    if (loopName == "AHEAD_URL")
    {
        return host_.nextAheadUrl();
    }
    if (loopName == "FEXT")
    {
        std::string name;
        bool wanted = false;
        if (host_.nextExtension(name, wanted) != 1)
        {
            return std::nullopt;
        }
        set("FEXT_VALUE", wanted ? "1" : "0");
        return name;
    }
    if (loopName == "GOHREFCGI")
    {
        SettingsStore& settings = host_.settings();
        const char* key = settings.keyNameAt("GOHREFCGI", gohrefcgiIndex_);
        if (!key || !*key)
        {
            return std::nullopt;
        }
        ++gohrefcgiIndex_;
        std::string name(key);
        int flag = 0;
        (void)settings.getBool("GOHREFCGI", name, flag);
        set("GOHREFCGI_VALUE", flag ? "1" : "0");
        return name;
    }
    if (loopName == "_HDOMS")
    {
        return host_.nextRecentHost();
    }
    if (loopName == "_HEXTS")
    {
        return host_.nextRecentExtension();
    }
    if (loopName == "DAY")
    {
        if (chart_ == nullptr || dayIndex_ >= chart_->bars().size())
        {
            return std::nullopt;
        }
        const DayChart::Bar& bar = chart_->bars()[dayIndex_++];
        set("DAY_TITLE", bar.title);
        for (const auto& [name, value] : {std::pair{"DAY_CX", bar.center},
                                          {"DAY_NETX", bar.networkX},
                                          {"DAY_NETY", bar.networkY},
                                          {"DAY_NETH", bar.networkHeight},
                                          {"DAY_AHEADX", bar.aheadX},
                                          {"DAY_AHEADY", bar.aheadY},
                                          {"DAY_AHEADH", bar.aheadHeight},
                                          {"DAY_SECY", bar.secondsY}})
        {
            set(name, std::to_string(value));
        }
        return bar.label;
    }
    return std::nullopt;
}

} // namespace tarvello
