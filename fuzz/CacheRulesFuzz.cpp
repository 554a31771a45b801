// libs: cache foundation platform
//
// A reply head and a request head from the network through the caching rules: the reply's
// directives, dates and age read, the page file's head composed and read back, the choice for the
// request at several times, the browser's own conditions, a stand-in on error, a 304's refresh and
// a part asked for. Properties: nothing crashes or hangs; a composed page file reads back with its
// times; every head written for the browser (served, a part, a 304) and a refreshed page file is a
// complete head of its own; an age never goes backwards as time passes.
//
// Input: the reply's fields, then a NUL, then the request's fields (each as header lines).

#include "cache/StoredReply.h"
#include "foundation/ByteRange.h"
#include "foundation/CacheUse.h"
#include "foundation/HttpFreshness.h"
#include "foundation/HttpHead.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

constexpr int64_t Arrival = 1766102400;

void mustBeAHead(const std::string& text)
{
    if (!tarvello::HttpHead::parse(text, tarvello::HttpHead::Kind::Reply).complete())
    {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tarvello;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view replyFields = input.substr(0, split);
    const std::string_view requestFields =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const HttpHead reply =
        HttpHead::parse("HTTP/1.1 200 OK\r\n" + std::string(replyFields) + "\r\n\r\n", HttpHead::Kind::Reply);
    const HttpHead request =
        HttpHead::parse("GET /p HTTP/1.1\r\n" + std::string(requestFields) + "\r\n\r\n", HttpHead::Kind::Request);
    if (!reply.complete() || !request.complete())
    {
        return 0;
    }

    const std::string head = StoredReply::compose(reply, request, Arrival - 1, Arrival);
    const std::optional<StoredReply> stored = StoredReply::read(head + "body");
    if (!stored || stored->requestTime() != Arrival - 1 || stored->responseTime() != Arrival)
    {
        std::abort();
    }
    CacheUse::Stored facts;
    facts.reply = &stored->head();
    facts.requestTime = stored->requestTime();
    facts.responseTime = stored->responseTime();
    facts.anticipated = (size & 1) != 0;
    facts.varyValue = [&stored](std::string_view name) { return stored->varyValue(name); };

    const HttpFreshness freshness(stored->head(), facts.requestTime, facts.responseTime);
    int64_t lastAge = -1;
    for (const int64_t later : {int64_t{-10}, int64_t{0}, int64_t{1}, int64_t{299}, int64_t{301}, int64_t{86400}})
    {
        const int64_t now = Arrival + later;
        const CacheUse::Result result = CacheUse::choose(facts, request, now);
        if (result.age < lastAge || result.age < 0)
        {
            std::abort();
        }
        lastAge = result.age;
        (void)CacheUse::mayServeOnError(facts, request, now);
        (void)CacheUse::conditionMet(stored->head(), request, now);
        (void)freshness.staleness(now);
        mustBeAHead(stored->served(result.age, 4));
        mustBeAHead(stored->notModified(result.age));
    }
    if (const std::optional<std::string_view> range = request.field("Range"))
    {
        if (const std::optional<ByteRange> part = ByteRange::parse(*range, 4))
        {
            if (part->first < 0 || part->last >= 4 || part->first > part->last)
            {
                std::abort();
            }
            mustBeAHead(stored->servedPart(0, part->first, part->last, 4));
        }
    }
    // The request's fields stand in for a 304's.
    const HttpHead notModified = HttpHead::parse(
        "HTTP/1.1 304 Not Modified\r\n" + std::string(requestFields) + "\r\n\r\n", HttpHead::Kind::Reply);
    if (notModified.complete())
    {
        const std::string refreshed = stored->refreshed(notModified, Arrival + 5, Arrival + 6);
        const std::optional<StoredReply> again = StoredReply::read(refreshed);
        if (!again || again->responseTime() != Arrival + 6)
        {
            std::abort();
        }
    }
    return 0;
}
