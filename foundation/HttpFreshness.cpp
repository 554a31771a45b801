#include "foundation/HttpFreshness.h"

#include "foundation/CacheControl.h"
#include "foundation/HttpDate.h"
#include "foundation/HttpHead.h"

#include <algorithm>
#include <optional>

namespace tarvello
{

namespace
{

// "Age": the first element of the first field, decimal digits only.
std::optional<int64_t> ageValue(const HttpHead& reply)
{
    const std::optional<std::string_view> field = reply.field("Age");
    if (!field)
    {
        return std::nullopt;
    }
    std::string_view first = field->substr(0, field->find(','));
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t'))
    {
        first.remove_suffix(1);
    }
    if (first.empty())
    {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char c : first)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        value = std::min<int64_t>(value * 10 + (c - '0'), CacheControl::MaxSeconds);
    }
    return value;
}

std::optional<int64_t> dateField(const HttpHead& reply, std::string_view name, int64_t now)
{
    const std::optional<std::string_view> field = reply.field(name);
    return field ? HttpDate::parse(*field, now) : std::nullopt;
}

} // namespace

bool HttpFreshness::cacheableByDefault(int status)
{
    switch (status)
    {
    case 200:
    case 203:
    case 204:
    case 300:
    case 301:
    case 308:
    case 404:
    case 405:
    case 410:
    case 414:
    case 501:
        return true;
    default:
        return false;
    }
}

bool HttpFreshness::isUnderstood(int status)
{
    return (status >= 200 && status <= 206) || (status >= 300 && status <= 308 && status != 306) ||
           (status >= 400 && status <= 417) || status == 421 || status == 422 || status == 426 ||
           (status >= 500 && status <= 505);
}

bool HttpFreshness::hasExplicitLifetime(const HttpHead& reply)
{
    const CacheControl control = CacheControl::read(reply, CacheControl::Of::Reply);
    return control.maxAge || control.badMaxAge || reply.fieldCount("Expires") > 0;
}

HttpFreshness::HttpFreshness(const HttpHead& reply, int64_t requestTime, int64_t responseTime)
    : responseTime_(responseTime)
{
    const int64_t date = dateField(reply, "Date", responseTime).value_or(responseTime);
    const int64_t apparentAge = std::max<int64_t>(0, responseTime - date);
    const int64_t delay = std::max<int64_t>(0, responseTime - requestTime);
    initialAge_ = std::max(apparentAge, ageValue(reply).value_or(0) + delay);

    const CacheControl control = CacheControl::read(reply, CacheControl::Of::Reply);
    if (control.maxAge || control.badMaxAge)
    {
        lifetime_ = control.maxAge.value_or(0);
        return;
    }
    if (reply.fieldCount("Expires") > 0)
    {
        const std::optional<int64_t> expires = dateField(reply, "Expires", responseTime);
        lifetime_ = expires ? std::max<int64_t>(0, *expires - date) : 0;
        return;
    }
    if (!cacheableByDefault(reply.status()) && !control.isPublic)
    {
        return;
    }
    const std::optional<int64_t> lastModified = dateField(reply, "Last-Modified", responseTime);
    if (lastModified && *lastModified < date)
    {
        lifetime_ = std::min<int64_t>((date - *lastModified) / 10, HeuristicCap);
    }
}

int64_t HttpFreshness::age(int64_t now) const
{
    return initialAge_ + std::max<int64_t>(0, now - responseTime_);
}

int64_t HttpFreshness::staleness(int64_t now) const
{
    return std::max<int64_t>(0, age(now) - lifetime_);
}

} // namespace tarvello
