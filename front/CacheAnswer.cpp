#include "front/CacheAnswer.h"

#include "cache/DiskCache.h"
#include "foundation/AsciiFold.h"
#include "foundation/ByteRange.h"
#include "foundation/CacheControl.h"
#include "foundation/HttpFreshness.h"
#include "front/BrowserConnection.h"
#include "front/ExchangeOwner.h"
#include "front/OfflineMode.h"
#include "front/OfflinePage.h"
#include "front/RequestRules.h"
#include "lookahead/LookAhead.h"
#include "origin/ConnectionReuse.h"
#include "platform/EventLoop.h"
#include "platform/WallClock.h"
#include "prefetch/ScanRecord.h"
#include "stores/Statistics.h"

#include <algorithm>

namespace tarvello
{

namespace
{

// Bytes of a cached page read at once while it is scanned for links.
constexpr size_t ScanChunk = 65536;

constexpr std::string_view GatewayTimeoutReply =
    "HTTP/1.0 504 Gateway Timeout\r\nContent-type: text/html\r\n\r\n<HTML><BODY><H1>Tarvello -- No guardado"
    "</H1></BODY></HTML>";

} // namespace

CacheAnswer::CacheAnswer(BrowserConnection& connection, ExchangeOwner& owner)
    : connection_(connection), owner_(owner), parts_(owner.parts())
{
}

CacheUse::Stored CacheAnswer::facts(const StoredReply& stored, const std::string& path)
{
    CacheUse::Stored facts;
    facts.reply = &stored.head();
    facts.requestTime = stored.requestTime();
    facts.responseTime = stored.responseTime();
    facts.anticipated = !DiskCache::isViewedFile(path);
    facts.varyValue = [&stored](std::string_view name) { return stored.varyValue(name); };
    facts.sameCredentials = [&stored](const HttpHead& request) { return stored.sameCredentials(request); };
    return facts;
}

bool CacheAnswer::answer()
{
    // Only a GET (methods are case-sensitive) without a body is answered from the cache: a stored
    // reply carries a body, which a HEAD reply must not.
    const bool asksCache = parts_.flag("_USECACHE") && parts_.cache != nullptr && connection_.method == "GET" &&
                           !connection_.isPost && connection_.contentLength == 0;
    const bool onlyIfCached = CacheControl::read(connection_.head, CacheControl::Of::Request).onlyIfCached;
    std::string path;
    if (!asksCache || !parts_.cache->lookup(connection_.url, path))
    {
        if (parts_.offline->isOn())
        {
            answerOffline(std::string(), nullptr, nullptr);
            return true;
        }
        if (onlyIfCached)
        {
            connection_.answer(GatewayTimeoutReply);
            return true;
        }
        return false;
    }
    std::unique_ptr<PageFile> opened;
    std::shared_ptr<ServedPages::Page> page = parts_.servedPages->open(path, opened);
    if (page == nullptr)
    {
        // Missing or unreadable (a run killed mid-change, a damaged file): never served, and
        // dropped; the origin's reply takes its place.
        parts_.log("***Dropping damaged cache entry " + connection_.url.text() + " (" + path + ")");
        (void)parts_.cache->remove(connection_.url);
        if (parts_.offline->isOn())
        {
            answerOffline(std::string(), nullptr, nullptr);
            return true;
        }
        return false;
    }
    if (parts_.offline->isOn())
    {
        answerOffline(path, std::move(page), std::move(opened));
        return true;
    }
    const CacheUse::Stored kept = facts(page->reply, path);
    switch (CacheUse::choose(kept, connection_.head, platform::wallSeconds()).choice)
    {
    case CacheUse::Choice::Serve:
        owner_.requestKnown(false);
        if (!serveKept(path, std::move(page), std::move(opened)))
        {
            connection_.answer(RequestRules::NotFoundReply);
        }
        return true;
    case CacheUse::Choice::Unavailable:
        connection_.answer(GatewayTimeoutReply);
        return true;
    case CacheUse::Choice::Revalidate:
        connection_.revalidating = true;
        break;
    case CacheUse::Choice::Fetch:
        break;
    }
    connection_.kept = page->reply;
    connection_.keptPath = path;
    return false;
}

bool CacheAnswer::serveKept(const std::string& path, std::shared_ptr<ServedPages::Page> page,
                            std::unique_ptr<PageFile> openFile)
{
    if (page == nullptr || openFile == nullptr)
    {
        page = parts_.servedPages->open(path, openFile);
    }
    if (page == nullptr || static_cast<uint64_t>(openFile->size()) < page->reply.headLength())
    {
        return false;
    }
    const StoredReply* const stored = &page->reply;
    const auto size = static_cast<uint64_t>(openFile->size());
    const int64_t now = platform::wallSeconds();
    const int64_t age = HttpFreshness(stored->head(), stored->requestTime(), stored->responseTime()).age(now);
    if (CacheUse::conditionMet(stored->head(), connection_.head, now))
    {
        parts_.log("Not modified " + connection_.url.text() + " from cache (" + path + ")");
        const bool reuse = ConnectionReuse::asked(connection_.head);
        connection_.answer(ConnectionReuse::withDecision(stored->notModified(age), reuse, reuse), reuse);
        return true;
    }
    const auto bodyLength = static_cast<int64_t>(size - stored->headLength());
    // A kept reply, and a part of it, always carries its length.
    connection_.staysOpen = ConnectionReuse::asked(connection_.head);
    connection_.fileHead =
        ConnectionReuse::withDecision(stored->served(age, bodyLength), connection_.staysOpen, connection_.staysOpen);
    connection_.fileBodyAt = static_cast<int64_t>(stored->headLength());
    // A part asked for of a whole reply is cut from it (with If-Range the whole reply answers).
    const std::optional<std::string_view> range = connection_.head.field("Range");
    const std::optional<ByteRange> part =
        range && stored->head().status() == 200 && connection_.head.fieldCount("If-Range") == 0
            ? ByteRange::parse(*range, bodyLength)
            : std::nullopt;
    if (part)
    {
        connection_.fileHead = ConnectionReuse::withDecision(
            stored->servedPart(age, part->first, part->last, bodyLength), connection_.staysOpen, connection_.staysOpen);
        connection_.fileBodyAt += part->first;
    }
    serveFromCache(path, std::move(openFile));
    if ((stored->head().fieldCount("Set-Cookie") > 0 || stored->head().fieldCount("Set-Cookie2") > 0) &&
        parts_.cache != nullptr)
    {
        // Its cookies are handed out once: the file open for this answer still reads whole.
        (void)parts_.cache->remove(connection_.url);
    }
    if (part)
    {
        connection_.total = static_cast<int64_t>(connection_.fileHead.size()) + part->size();
    }
    // A stored page goes out at once; waiting for the scheduler would cap cache hits at one per
    // pass. The look-ahead reads it after its first part left: the browser waits for no scan.
    connection_.sendFilePart();
    feedLookAhead(*page);
    if (connection_.markDoneWhenFileSent())
    {
        owner_.complete(connection_);
    }
    return true;
}

void CacheAnswer::answerOffline(const std::string& path, std::shared_ptr<ServedPages::Page> page,
                                std::unique_ptr<PageFile> openFile)
{
    if (page != nullptr && CacheUse::mayServeDisconnected(facts(page->reply, path), connection_.head))
    {
        owner_.requestKnown(false);
        if (serveKept(path, std::move(page), std::move(openFile)))
        {
            return;
        }
    }
    const std::string address = connection_.url.text();
    const bool waits = connection_.method == "GET" && !connection_.isPost;
    if (waits)
    {
        parts_.offline->noteWaiting(address);
    }
    connection_.endLine =
        "***Offline, not connection_.kept: " + address + ", connection_.socket " + std::to_string(connection_.socket);
    connection_.answer(OfflinePage::notKeptReply(address, waits));
}

void CacheAnswer::invalidate(const HttpHead& reply)
{
    if (parts_.cache == nullptr)
    {
        return;
    }
    (void)parts_.cache->remove(connection_.url);
    for (const std::string_view name : {"Location", "Content-Location"})
    {
        const std::optional<std::string_view> named = reply.field(name);
        Url target;
        if (named && resolveLink(connection_.url, *named, target) == 1 && target.isParsed() &&
            ascii::equalsFold(target.host(), connection_.url.host()))
        {
            (void)parts_.cache->remove(target);
        }
    }
}

void CacheAnswer::serveFromCache(const std::string& path, std::unique_ptr<PageFile> openFile)
{
    parts_.log("Serving " + connection_.url.text() + " from cache (" + path + ")");
    const int64_t body = openFile->size() - connection_.fileBodyAt;
    connection_.total = static_cast<int64_t>(connection_.fileHead.size()) + std::max<int64_t>(body, 0);
    connection_.sent = 0;
    connection_.filePath = path;
    connection_.file = std::move(openFile);
    connection_.state = ConnectionState::SendingFile;
    const int64_t modifiedNs = connection_.file->identity().modifiedNs;

    // The first serving of a page fetched ahead is what the look-ahead gained.
    if (!DiskCache::isViewedFile(path))
    {
        ++parts_.statistics->urlsFromCache;
        parts_.statistics->fromCache += static_cast<uint32_t>(connection_.total);
        connection_.startUs = platform::tickMicros();
        connection_.fromCache = true;
        std::string viewed = parts_.cache->markViewed(connection_.url);
        if (!viewed.empty())
        {
            connection_.filePath = std::move(viewed);
        }
    }
    // The least recently used pages are the first to go when the cache is full.
    parts_.cache->noteUse(connection_.filePath, modifiedNs);
}

void CacheAnswer::feedLookAhead(ServedPages::Page& page)
{
    // The stored page feeds the look-ahead as if it had just arrived; what a page gave once it
    // gives again while its file stays the same.
    if (parts_.lookAhead == nullptr || connection_.file == nullptr)
    {
        return;
    }
    if (page.links != nullptr)
    {
        page.links->replay(*parts_.replayScanner, connection_);
    }
    else
    {
        auto links = std::make_shared<ScanRecord>(&connection_);
        HtmlScanner scanner(links.get());
        scanner.start(page.reply.head());
        auto at = static_cast<int64_t>(page.reply.headLength());
        while (scanner.state() != HtmlScanner::Stopped)
        {
            const std::string_view part = connection_.file->read(at, ScanChunk);
            if (part.empty())
            {
                break;
            }
            scanner.feed(part.data(), part.size());
            at += static_cast<int64_t>(part.size());
        }
        links->setComplete();
        if (links->complete())
        {
            parts_.servedPages->noteLinks(page, std::move(links));
        }
    }
}

} // namespace tarvello
