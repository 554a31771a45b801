/*
 * Decides how a kept reply may answer a request, from the header fields of both, the times of the
 * exchange and the caller's clock value. choose is the main path: it rules out replies that do not
 * suit the request, then tries the first use of a copy fetched ahead, then weighs age against
 * lifetime and the request's limits. mayServeOnError and mayServeDisconnected are the fallbacks
 * when the origin gives no usable answer, and they repeat the same suitability checks. Nothing
 * here changes the kept reply or its Stored record, and Stored::reply must be set, since it is
 * dereferenced without a test.
 */
#include "foundation/CacheUse.h"

#include "foundation/AsciiFold.h"
#include "foundation/CacheControl.h"
#include "foundation/HttpDate.h"
#include "foundation/HttpFreshness.h"
#include "foundation/HttpHead.h"

namespace tarvello
{

namespace
{

// Calls each(element) for the comma-separated elements of list, blanks removed, empty ones left
// out; stops when each returns true, and returns whether it did.
template <typename Each> bool anyElement(std::string_view list, Each each)
{
    while (!list.empty())
    {
        const size_t comma = list.find(',');
        const std::string_view element = HttpHead::trimmed(list.substr(0, comma));
        if (!element.empty() && each(element))
        {
            return true;
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

// A list's elements joined by "," without the blanks around them.
std::string normalised(std::string_view list)
{
    std::string out;
    anyElement(list,
               [&out](std::string_view element)
               {
                   out.append(out.empty() ? "" : ",").append(element);
                   return false;
               });
    return out;
}

// Weak comparison: W/ prefixes do not count.
std::string_view opaque(std::string_view tag)
{
    return tag.substr(0, 2) == "W/" ? tag.substr(2) : tag;
}

// A weight of zero ("q=0", "q=0.0", ...) refuses.
bool weightRefuses(std::string_view parameters)
{
    size_t at = parameters.find(';');
    while (at != std::string_view::npos)
    {
        std::string_view parameter =
            HttpHead::trimmed(parameters.substr(at + 1, parameters.find(';', at + 1) - at - 1));
        if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=')
        {
            parameter.remove_prefix(2);
            // "0.0" holds nothing but zeros and dots and refuses; "0.5" has a 5 and does not. The
            // first q found decides.
            return parameter.find_first_not_of("0.") == std::string_view::npos;
        }
        at = parameters.find(';', at + 1);
    }
    return false;
}

} // namespace

// An absent field gives no value, while a field present with an empty value gives an empty string;
// varyMatches relies on that difference.
std::optional<std::string> CacheUse::joinedField(const HttpHead& head, std::string_view name)
{
    std::optional<std::string> out;
    for (size_t i = 0; i < head.fieldCount(); ++i)
    {
        const HttpHead::Field field = head.fieldAt(i);
        if (ascii::equalsFold(field.name, name))
        {
            out = out ? *out + ", " + std::string(field.value) : std::string(field.value);
        }
    }
    return out;
}

bool CacheUse::varyMatches(const Stored& stored, const HttpHead& request)
{
    const std::optional<std::string> vary = joinedField(*stored.reply, "Vary");
    if (!vary)
    {
        return true;
    }
    // The callback reports a mismatch, so one true makes the reply unusable. "de , en" and "de,en"
    // count as the same value, but "en,de" does not, because order and letter case are compared
    // exactly.
    return !anyElement(*vary,
                       [&stored, &request](std::string_view name)
                       {
                           if (name == "*")
                           {
                               return true;
                           }
                           if (ascii::equalsFold(name, "Accept-Encoding"))
                           {
                               // Judged by what the kept reply is coded with (encodingAccepted):
                               // an identity body suits every request, a coded one every request
                               // that accepts its coding.
                               return false;
                           }
                           // Without a varyValue callback the old value counts as absent, so a
                           // request that carries the field does not match.
                           const std::optional<std::string> was =
                               stored.varyValue ? stored.varyValue(name) : std::nullopt;
                           const std::optional<std::string> now = joinedField(request, name);
                           if (was.has_value() != now.has_value())
                           {
                               return true;
                           }
                           return was && normalised(*was) != normalised(*now);
                       });
}

bool CacheUse::encodingAccepted(const HttpHead& reply, const HttpHead& request)
{
    const std::optional<std::string> coding = joinedField(reply, "Content-Encoding");
    if (!coding || normalised(*coding).empty() || ascii::equalsFold(normalised(*coding), "identity"))
    {
        return true;
    }
    const std::optional<std::string> accepted = joinedField(request, "Accept-Encoding");
    if (!accepted)
    {
        return false;
    }
    // Every coding applied must be accepted.
    return !anyElement(*coding,
                       [&accepted](std::string_view applied)
                       {
                           if (ascii::equalsFold(applied, "identity"))
                           {
                               return false;
                           }
                           // For a reply coded "gzip, br", a request accepting only gzip fails at
                           // br. The weight is read from the whole offer, so "br;q=0" does not
                           // accept br.
                           const bool taken = anyElement(
                               *accepted,
                               [applied](std::string_view offer)
                               {
                                   const std::string_view name = HttpHead::trimmed(offer.substr(0, offer.find(';')));
                                   return (ascii::equalsFold(name, applied) || name == "*") && !weightRefuses(offer);
                               });
                           return !taken;
                       });
}

bool CacheUse::hasValidator(const HttpHead& reply)
{
    return reply.fieldCount("ETag") > 0 || reply.fieldCount("Last-Modified") > 0;
}

CacheUse::Result CacheUse::choose(const Stored& stored, const HttpHead& request, int64_t now)
{
    const HttpHead& reply = *stored.reply;
    const CacheControl asked = CacheControl::read(request, CacheControl::Of::Request);
    const HttpFreshness freshness(reply, stored.requestTime, stored.responseTime);
    Result result;
    result.age = freshness.age(now);
    // Every path that would contact the origin ends here, so only-if-cached is honoured in one
    // place; the age is set already and goes out with each choice.
    const auto needsOrigin = [&](Choice choice)
    {
        result.choice = asked.onlyIfCached ? Choice::Unavailable : choice;
        return result;
    };
    if (!varyMatches(stored, request) || !encodingAccepted(reply, request))
    {
        return needsOrigin(Choice::Fetch);
    }
    const Choice again = hasValidator(reply) ? Choice::Revalidate : Choice::Fetch;
    if (asked.noCache)
    {
        return needsOrigin(again);
    }
    // Both ends of the window matter: a negative sinceArrival, as from a clock set back, does not
    // count as first use. The record is const here, so clearing anticipated after serving is up to
    // the caller.
    const int64_t sinceArrival = now - stored.responseTime;
    // A copy fetched ahead stands in for the browser's own request only when it was asked for
    // the same user (a page fetched logged out never answers the user logged in); any other
    // request goes by the ordinary rules.
    const bool firstUse = stored.anticipated && sinceArrival >= 0 && sinceArrival <= FirstUseWindow &&
                          stored.sameCredentials && stored.sameCredentials(request);
    // For a cookie reply past its first use a validator does not help: the choice is Fetch, not
    // Revalidate.
    if (reply.fieldCount("Set-Cookie") > 0 || reply.fieldCount("Set-Cookie2") > 0)
    {
        // Kept only as the look-ahead's copy: handed out once, with its cookies, as the browser's
        // own prefetch would be; never again.
        return firstUse ? Result{Choice::Serve, result.age} : needsOrigin(Choice::Fetch);
    }
    // Comes ahead of the reply's own no-cache and lifetime, which a first use does not consult.
    if (firstUse)
    {
        result.choice = Choice::Serve;
        return result;
    }
    const CacheControl told = CacheControl::read(reply, CacheControl::Of::Reply);
    if (told.noCache)
    {
        return needsOrigin(again);
    }
    const int64_t age = result.age;
    const int64_t lifetime = freshness.lifetime();
    // An age equal to the lifetime is already stale. With lifetime 60 and age 90, max-stale=30
    // still accepts and max-stale=29 does not.
    bool acceptable = age < lifetime;
    if (!acceptable && asked.maxStale && !told.mustRevalidate)
    {
        acceptable = age - lifetime <= *asked.maxStale;
    }
    // "max-age=0" is how browsers ask to reload: it always goes to the origin, even within the
    // second the reply arrived in.
    if (asked.maxAge && (age > *asked.maxAge || *asked.maxAge == 0))
    {
        // From here on the tests can only refuse, so max-age also overrides what max-stale had
        // allowed.
        acceptable = false;
    }
    if (asked.badMaxAge)
    {
        acceptable = false;
    }
    // Lifetime 60 and age 50 leave 10 seconds, too few for min-fresh=20. For a stale reply the
    // remainder is zero or negative, so a min-fresh above 0 refuses it even with max-stale.
    if (asked.minFresh && lifetime - age < *asked.minFresh)
    {
        acceptable = false;
    }
    if (acceptable)
    {
        result.choice = Choice::Serve;
        return result;
    }
    return needsOrigin(again);
}

bool CacheUse::mayServeOnError(const Stored& stored, const HttpHead& request, int64_t now)
{
    const HttpHead& reply = *stored.reply;
    const CacheControl told = CacheControl::read(reply, CacheControl::Of::Reply);
    const CacheControl asked = CacheControl::read(request, CacheControl::Of::Request);
    if (told.mustRevalidate || told.noCache || asked.noCache || !varyMatches(stored, request) ||
        !encodingAccepted(reply, request))
    {
        return false;
    }
    const HttpFreshness freshness(reply, stored.requestTime, stored.responseTime);
    const int64_t staleness = freshness.staleness(now);
    // Either side's permission is enough: staleness 400 passes under stale-if-error=600 from the
    // reply even when the request names none.
    const bool byReply = told.staleIfError && staleness <= *told.staleIfError;
    const bool byRequest = asked.staleIfError && staleness <= *asked.staleIfError;
    return byReply || byRequest;
}

// Takes no clock value, because age plays no part; unlike in mayServeOnError, no-cache does not
// refuse here.
bool CacheUse::mayServeDisconnected(const Stored& stored, const HttpHead& request)
{
    const HttpHead& reply = *stored.reply;
    const CacheControl told = CacheControl::read(reply, CacheControl::Of::Reply);
    const CacheControl asked = CacheControl::read(request, CacheControl::Of::Request);
    return !told.mustRevalidate && !told.noStore && !asked.noStore && varyMatches(stored, request) &&
           encodingAccepted(reply, request);
}

bool CacheUse::conditionMet(const HttpHead& reply, const HttpHead& request, int64_t now)
{
    const std::optional<std::string> noneMatch = joinedField(request, "If-None-Match");
    // If-None-Match settles the matter alone: when no tag matches, If-Modified-Since is not looked
    // at.
    if (noneMatch)
    {
        const std::optional<std::string_view> tag = reply.field("ETag");
        if (!tag)
        {
            return false;
        }
        return anyElement(*noneMatch, [tag](std::string_view offered)
                          { return offered == "*" || opaque(offered) == opaque(*tag); });
    }
    const std::optional<std::string_view> since = request.field("If-Modified-Since");
    if (!since)
    {
        return false;
    }
    // The reply's last change is its Last-Modified, else its Date: no later than that.
    const std::optional<int64_t> asked = HttpDate::parse(*since, now);
    const std::optional<std::string_view> modified = reply.field("Last-Modified");
    const std::optional<std::string_view> dated = reply.field("Date");
    const std::optional<int64_t> changed =
        modified ? HttpDate::parse(*modified, now) : (dated ? HttpDate::parse(*dated, now) : std::nullopt);
    // Equal times count as unchanged. A date that cannot be parsed leaves the condition unmet, and
    // an unreadable Last-Modified does not fall back to Date.
    return asked && changed && *changed <= *asked;
}

bool CacheUse::isUnsafe(std::string_view method)
{
    // The comparison is exact, as HTTP method names are case-sensitive, so "get" and unknown
    // methods count as unsafe.
    return method != "GET" && method != "HEAD" && method != "OPTIONS" && method != "TRACE";
}

} // namespace tarvello
