#include "front/BrowserConnection.h"

#include "cache/DiskCache.h"
#include "cache/RecordFile.h"
#include "foundation/CacheUse.h"
#include "front/CacheAnswer.h"
#include "front/ConnectAnswer.h"
#include "front/ExchangeOwner.h"
#include "front/LocalAnswer.h"
#include "front/QuietWait.h"
#include "front/RequestRules.h"
#include "lookahead/LookAhead.h"
#include "origin/ConnectionReuse.h"
#include "origin/HostTable.h"
#include "pages/ControlPages.h"
#include "platform/EventLoop.h"
#include "platform/WallClock.h"
#include "prefetch/EmailStore.h"
#include "prefetch/Prefetcher.h"
#include "prefetch/RecentNames.h"
#include "stores/AliasStore.h"
#include "stores/Statistics.h"

#include <algorithm>

namespace tarvello
{

namespace
{

// A reply still streaming to the browser this long after its request (a download, a media
// stream) no longer holds the look-ahead back.
constexpr uint32_t LongReplyMs = 3000;
// Bytes of a next request held while the current one is served; the browser is not read beyond.
constexpr size_t NextRequestLimit = 64 * 1024;
// Bytes offered to the browser in one send: everything pending up to this, so that each system
// call moves as much as the socket takes.
constexpr int64_t RelayChunk = 4 * 1024 * 1024;
// A browser that reads slower than its origin sends makes the origin wait: reading from it pauses
// while this much is waiting for the browser, and resumes once it has fallen below the second.
constexpr int64_t RelayPauseAbove = 2 * 1024 * 1024;
constexpr int64_t RelayResumeBelow = 512 * 1024;
// Files are read and sent in chunks of this size from one shared buffer.
constexpr int64_t FileChunk = 32000;

} // namespace

BrowserConnection::BrowserConnection(ExchangeOwner& owner, AsyncSocket& listener, SocketHandle socket,
                                     std::unique_ptr<BrowserTransport> transport)
    : socket(socket), owner_(owner), parts_(owner.parts()), listener_(listener), transport_(std::move(transport))
{
    acceptedMs = lastHeardMs = platform::tickCount();
}

BrowserConnection::~BrowserConnection() = default;

void BrowserConnection::onData(const char* bytes, int length)
{
    lastHeardMs = platform::tickCount();
    if (tunnel != nullptr)
    {
        tunnel->onBrowserData(bytes, length);
        return;
    }
    if (ignored)
    {
        return;
    }
    std::string_view plain;
    if (!transport_->receive(std::string_view(bytes, static_cast<size_t>(length)), plain))
    {
        // A browser that refused the certificate, spoke no TLS, or said it has finished.
        onClosed();
        return;
    }
    if (plain.empty())
    {
        return;
    }
    switch (state)
    {
    case ConnectionState::ReadingRequest:
        if (waiting)
        {
            waiting = false;
            owner_.browserArrived();
        }
        request.append(plain);
        takeRequestBytes();
        return;
    case ConnectionState::ReadingBody:
        request.append(plain);
        if (static_cast<int64_t>(request.size()) >= headerLength + contentLength)
        {
            dispatch();
        }
        return;
    default:
    {
        // The rest of a body goes to its fetch; what follows the request as framed is the next
        // one, held until this one is answered.
        std::string_view rest = plain;
        if (fetch != nullptr && fetch->bodyLeft() > 0)
        {
            rest.remove_prefix(fetch->sendBody(rest));
            if (fetch->pendingRequest() > BrowserFetch::PendingLimit)
            {
                transport_->setReadingPaused(true);
            }
        }
        if (!rest.empty())
        {
            next.append(rest);
            if (next.size() > NextRequestLimit)
            {
                transport_->setReadingPaused(true);
            }
        }
        return;
    }
    }
}

void BrowserConnection::onWritable()
{
    if (tunnel != nullptr)
    {
        tunnel->onBrowserWritable();
        return;
    }
    if (!transport_->flush())
    {
        return; // TLS records still on their way
    }
    writable = true;
    if (state == ConnectionState::Relaying)
    {
        relay();
    }
    else if (state == ConnectionState::SendingFile)
    {
        sendFilePart();
        markDoneWhenFileSent();
    }
    else
    {
        return;
    }
    if (state == ConnectionState::Done)
    {
        owner_.complete(*this);
    }
}

void BrowserConnection::onClosed()
{
    if (tunnel != nullptr)
    {
        tunnel->onBrowserClosed();
        return;
    }
    owner_.requestKnown(false);
    // A reply the browser left is not read to its end, so it is not kept either.
    state = ConnectionState::Done;
    staysOpen = false;
    owner_.complete(*this);
}

void BrowserConnection::pump()
{
    switch (state)
    {
    case ConnectionState::WaitingOrigin:
        if (owner_.outgoingFree())
        {
            fetchForBrowser();
        }
        break;
    case ConnectionState::SendingFile:
        sendFilePart();
        markDoneWhenFileSent();
        break;
    case ConnectionState::Relaying:
        relay();
        break;
    default:
        break;
    }
}

void BrowserConnection::noteSent(int64_t accepted, int64_t offered)
{
    if (accepted < offered || transport_->holding())
    {
        writable = false;
    }
}

void BrowserConnection::sendPage(std::string reply)
{
    // Sent as a file's head with no file behind it: the pump and Writable events take it out.
    filePath.clear();
    file.reset();
    fileBodyAt = 0;
    total = static_cast<int64_t>(reply.size());
    fileHead = std::move(reply);
    sent = 0;
    state = ConnectionState::SendingFile;
    sendFilePart();
}

bool BrowserConnection::blocksLookAhead(uint32_t now) const
{
    if (tunnel != nullptr)
    {
        return tunnel->blocksLookAhead(now);
    }
    if (transport_->handshaking())
    {
        return true;
    }
    // Kept after a reply, or opened ahead of a request (browsers connect early): no request yet.
    if (waiting || (state == ConnectionState::ReadingRequest && request.empty()))
    {
        return false;
    }
    const bool replying = state == ConnectionState::Relaying || state == ConnectionState::SendingFile;
    return !replying || now - requestMs <= LongReplyMs;
}

void BrowserConnection::endAfterReply()
{
    endAfterReply_ = true;
}

BrowserConnection::Finished BrowserConnection::finish()
{
    Finished out;
    // A reply that told the browser the connection stays and went out whole: the connection
    // starts over in its place, with whatever the browser sent after the request.
    if (staysOpen && !endAfterReply_ && state == ConnectionState::Done)
    {
        out.next = std::make_unique<BrowserConnection>(owner_, listener_, socket, std::move(transport_));
        BrowserConnection& fresh = *out.next;
        fresh.tlsOrigin_ = tlsOrigin_;
        fresh.served = served + 1;
        fresh.waiting = next.empty();
        fresh.unframed = !next.empty();
        fresh.request = std::move(next);
        fresh.writable = writable;
    }
    else
    {
        out.closing = std::move(transport_);
        out.cut = cut;
    }
    // The token of the control pages never reaches the log.
    const std::string shown =
        RequestRules::isControlHost(url.host()) ? ControlPages::withoutToken(url.text()) : url.text();
    // A reused connection that goes before its next request began was logged with its last reply.
    if (!refused && !waiting)
    {
        parts_.log(endLine.empty() ? "Completed " + shown + ", socket " + std::to_string(socket) : endLine);
    }
    const uint64_t now = platform::tickMicros();
    if (fromCache)
    {
        parts_.statistics->cacheUs += now - startUs;
    }
    if (fromNet)
    {
        parts_.statistics->networkUs += now - startUs;
    }
    if (fetch != nullptr)
    {
        fetch.reset();
        out.freedSlot = true;
    }
    return out;
}

RequestRules::Decision BrowserConnection::classify() const
{
    // Inside a site's TLS a request names a path of that site.
    return RequestRules::classify(head, tlsOrigin_);
}

void BrowserConnection::takeRequestBytes()
{
    RequestRules::Frame frame = RequestRules::frame(request);
    if (frame.status == RequestRules::Framing::BadRequest)
    {
        answer(RequestRules::BadRequestReply);
        return;
    }
    if (!frame.headComplete)
    {
        return;
    }
    if (!tlsOrigin_.empty() && (frame.head.target().empty() || frame.head.target().front() != '/'))
    {
        // Only origin-form requests belong inside a site's TLS.
        answer(RequestRules::BadRequestReply);
        return;
    }
    headerLength = frame.headerLength;
    contentLength = frame.contentLength;
    head = std::move(frame.head);
    // A control page reads its whole form at once; a body for the network is streamed to it
    // as it comes (dispatch starts the fetch now).
    if (frame.status == RequestRules::Framing::NeedMore && classify().route != RequestRules::Route::Proxy)
    {
        if (frame.contentLength > RequestRules::MaxBodyLength)
        {
            answer(RequestRules::BadRequestReply);
            return;
        }
        state = ConnectionState::ReadingBody;
        return;
    }
    dispatch();
}

void BrowserConnection::dispatch()
{
    std::string tunnelTarget;
    if (tlsOrigin_.empty() && Tunnel::parseConnect(head, tunnelTarget))
    {
        ConnectAnswer(*this, owner_).answer(tunnelTarget);
        return;
    }
    requestMs = platform::tickCount();
    const bool navigation = RecentNames::isNavigation(head.field("Sec-Fetch-Mode").value_or(std::string_view()),
                                                      head.field("Accept").value_or(std::string_view()));
    parts_.quietWait->noteRequest(requestMs, navigation);
    // Bytes past this request (its head and announced body) are the next request.
    const auto requestEnd = static_cast<size_t>(headerLength + contentLength);
    if (request.size() > requestEnd)
    {
        next.insert(0, request, requestEnd);
        request.resize(requestEnd);
    }
    isPost = RequestRules::startsWithFolded(head.method(), "POST");
    parts_.hostTable->rememberUserAgent(head.field("User-Agent").value_or(std::string_view()));
    authorization = std::string(head.field("Authorization").value_or(std::string_view()));
    ifModifiedSince = std::string(head.field("If-Modified-Since").value_or(std::string_view()));
    cookie = std::string(head.field("Cookie").value_or(std::string_view()));

    RequestRules::Decision decision = classify();
    if (!tlsOrigin_.empty() && decision.route != RequestRules::Route::Proxy &&
        decision.route != RequestRules::Route::UnsupportedScheme)
    {
        // The control pages and shortcuts are plain HTTP only: no site's TLS may reach them.
        answer(RequestRules::NotInsideTlsReply);
        return;
    }
    if (decision.route != RequestRules::Route::Proxy)
    {
        owner_.requestKnown(false);
    }
    if (decision.route == RequestRules::Route::Ignore)
    {
        // No reply: the connection stays until the browser closes it, and nothing more it sends
        // is kept.
        ignored = true;
        std::string().swap(request);
        return;
    }
    if (tlsOrigin_.empty() && RequestRules::hasUserInfo(head))
    {
        answer(RequestRules::BadRequestReply);
        return;
    }
    method = std::move(decision.method);
    url = std::move(decision.url);
    if (decision.route != RequestRules::Route::Proxy)
    {
        LocalAnswer(*this, owner_).answer(decision.route);
        return;
    }

    // What the browser sends a host is what a look-ahead there may send (in memory only).
    parts_.hostTable->rememberCookie(HostTable::cookieKey(url), cookie);
    parts_.hostTable->rememberAcceptEncoding(HostTable::cookieKey(url),
                                             std::string(head.field("Accept-Encoding").value_or(std::string_view())));
    if (parts_.lookAhead != nullptr)
    {
        parts_.lookAhead->prefetcher().noteRequest(url, navigation);
        parts_.lookAhead->recentNames().noteRequest(url, navigation);
    }
    if (parts_.donts != nullptr)
    {
        (void)parts_.donts->removeKey(url.text());
    }
    if (parts_.lookAhead != nullptr && parts_.flag("_NOADSHOW") &&
        parts_.lookAhead->controller().takeAdImage(url.text()))
    {
        parts_.log("*** Ignoring image advertisement " + url.text());
        LocalAnswer(*this, owner_).answerBlankImage();
        return;
    }
    // A reload asks for a fresh copy: "no-cache" anywhere, or today's "Cache-Control: max-age=0".
    if (RequestRules::asksFreshCopy(head.text()))
    {
        parts_.log("***Asked \"no-cache\" for: " + url.text());
    }
    if (CacheAnswer(*this, owner_).answer())
    {
        return;
    }
    ++parts_.statistics->urlsSent;
    state = ConnectionState::WaitingOrigin;
    fetchForBrowser();
}

void BrowserConnection::learnAlias()
{
    if (parts_.aliases != nullptr && parts_.flag("_MEMALIAS"))
    {
        parts_.aliases->learn(url);
    }
}

int BrowserConnection::onHeader(HtmlScanner& /*scanner*/, int /*status*/)
{
    // Whether a reply is kept is the reply reader's decision (BrowserFetch), not the scanner's.
    return 1;
}

void BrowserConnection::onStop(HtmlScanner& scanner)
{
    if (scanner.codingFailed())
    {
        parts_.log("***Links read in part, coded page cut or damaged: " + url.text());
    }
}

void BrowserConnection::onLink(HtmlScanner& scanner, const std::string& link, const PageContext& context)
{
    if (&scanner != this->scanner.get())
    {
        // A kept page's links: the look-ahead's alone (its addresses were taken when it came).
        if (parts_.lookAhead != nullptr)
        {
            parts_.lookAhead->controller().onPageLink(url, link, context);
        }
        return;
    }
    bool isMailto = false;
    const std::vector<std::string> addresses = EmailStore::mailtoAddresses(link, isMailto);
    if (isMailto && parts_.emails != nullptr && parts_.flag("_MEMEMAIL"))
    {
        for (const std::string& address : addresses)
        {
            (void)parts_.emails->addAddress(address, url.text(), title);
        }
        if (parts_.lookAhead != nullptr)
        {
            parts_.lookAhead->controller().noteLastLink(link);
        }
        return;
    }
    if (parts_.lookAhead != nullptr)
    {
        parts_.lookAhead->controller().onPageLink(url, link, context);
    }
}

void BrowserConnection::onTitle(HtmlScanner& scanner, const std::string& text)
{
    if (&scanner == this->scanner.get())
    {
        title = text;
    }
}

void BrowserConnection::onInline(HtmlScanner& /*scanner*/, const std::string& resource, InlineKind kind)
{
    if (parts_.lookAhead == nullptr)
    {
        return;
    }
    parts_.lookAhead->controller().onPageInline(url, resource, kind);
}

void BrowserConnection::answer(std::string_view reply, bool reuse)
{
    const auto length = static_cast<int64_t>(reply.size());
    staysOpen = reuse && writable && transport_->send(reply) == length;
    if (!reuse)
    {
        // A browser that asked to keep the connection is told that it closes.
        (void)transport_->send(ConnectionReuse::closing(reply, head.complete() && ConnectionReuse::asked(head)));
    }
    owner_.complete(*this);
}

void BrowserConnection::beginRelay()
{
    state = ConnectionState::Relaying;
    std::string().swap(request);
    sent = 0;
}

void BrowserConnection::relay()
{
    while (writable && !response.empty())
    {
        const std::string_view pending = response.pending();
        if (pending.empty())
        {
            break; // the spooled part could not be read back now
        }
        const int64_t offered = std::min<int64_t>(RelayChunk, static_cast<int64_t>(pending.size()));
        const int64_t accepted = transport_->send(pending.substr(0, static_cast<size_t>(offered)));
        if (accepted > 0)
        {
            parts_.statistics->relayed += static_cast<uint32_t>(accepted);
            sent += accepted;
            response.consume(accepted);
        }
        noteSent(accepted, offered);
    }
    if (pipe != nullptr && response.empty())
    {
        drainPipe();
    }
    const bool pipeEmpty = pipe == nullptr || pipe->held() == 0;
    if (fetch != nullptr && response.size() < RelayResumeBelow && pipeEmpty && fetch->isReadingPaused())
    {
        fetch->setReadingPaused(false);
    }
    if (response.empty() && pipeEmpty && fetch == nullptr && !transport_->holding())
    {
        state = ConnectionState::Done;
    }
}

void BrowserConnection::drainPipe()
{
    platform::SplicePipe& held = *pipe;
    while (writable && held.held() > 0)
    {
        const int64_t accepted = transport_->sendFromPipe(held);
        if (accepted > 0)
        {
            parts_.statistics->relayed += static_cast<uint32_t>(accepted);
            sent += accepted;
        }
        if (accepted <= 0 || held.held() > 0)
        {
            // Taken in part: Writable follows. A browser that is gone is seen closing.
            writable = false;
        }
    }
}

void BrowserConnection::spliceWhenPlain()
{
    const bool scanned = scanner != nullptr && scanner->state() != HtmlScanner::Stopped;
    if (pipe != nullptr || fetch == nullptr || scanned || !response.empty() || !fetch->maySplice())
    {
        return;
    }
    auto made = std::make_unique<platform::SplicePipe>();
    if (transport_->splices() && made->isOpen() && fetch->spliceRest(*made))
    {
        pipe = std::move(made);
    }
}

void BrowserConnection::onFetchSpliced(BrowserFetch& /*from*/, int64_t /*count*/)
{
    relay();
    holdOriginWhileBehind();
}

void BrowserConnection::holdOriginWhileBehind()
{
    const bool pipeBehind = pipe != nullptr && pipe->held() > 0;
    if (state == ConnectionState::Relaying && fetch != nullptr && (response.size() > RelayPauseAbove || pipeBehind) &&
        !fetch->isReadingPaused())
    {
        fetch->setReadingPaused(true);
    }
}

void BrowserConnection::sendFilePart()
{
    if (sent == total || !writable)
    {
        return;
    }
    const auto headSize = static_cast<int64_t>(fileHead.size());
    // A generated page is all head: no file behind it.
    if (file == nullptr && total > headSize)
    {
        file = PageFile::open(filePath, static_cast<size_t>(FileChunk));
        if (file == nullptr)
        {
            total = sent = 0;
            staysOpen = false;
            return;
        }
    }
    while (writable && sent != total)
    {
        // What is left of a kept reply's head goes with the next bytes of its body from the file,
        // in one send: a small reply leaves in one segment.
        const int64_t headLeft = std::max<int64_t>(headSize - sent, 0);
        const int64_t bodyDone = std::max<int64_t>(sent - headSize, 0);
        const int64_t wanted = std::min<int64_t>(FileChunk, total - sent - headLeft);
        std::string_view body;
        if (wanted > 0)
        {
            body = file->read(fileBodyAt + bodyDone, static_cast<size_t>(wanted));
            if (body.empty())
            {
                // A read error, or the file ended before total: the connection ends with what was
                // sent.
                total = sent = 0;
                staysOpen = false;
                return;
            }
        }
        const auto got = static_cast<int64_t>(body.size());
        const std::string_view headPart = std::string_view(fileHead).substr(static_cast<size_t>(headSize - headLeft));
        const int64_t accepted = transport_->send(headPart, body);
        noteSent(accepted, headLeft + got);
        sent += std::max<int64_t>(accepted, 0);
    }
}

bool BrowserConnection::markDoneWhenFileSent()
{
    if (state == ConnectionState::SendingFile && sent == total && writable)
    {
        state = ConnectionState::Done;
    }
    return state == ConnectionState::Done;
}

void BrowserConnection::fetchForBrowser()
{
    if (fetch != nullptr)
    {
        return;
    }
    // A look-ahead fetch receiving exactly this address hands its connection and what it has
    // received to the browser, instead of a new connection (the other fetches are cancelled).
    if (parts_.lookAhead != nullptr)
    {
        std::optional<LookAheadFetch::TakeOver> taken = parts_.lookAhead->controller().takeOver(url.text());
        if (taken && taken->connector != nullptr)
        {
            fetch = std::make_unique<BrowserFetch>(*this, *parts_.hostTable, url, std::move(taken->connector),
                                                   std::move(taken->received), parts_.originPool);
            scanner = std::make_unique<HtmlScanner>(this);
            beginRelay();
            owner_.browserAtWork(false);
            owner_.takeOutgoing();
            (void)fetch->start();
            return;
        }
    }
    startUs = platform::tickMicros();
    fromNet = true;
    owner_.browserAtWork(true);

    OriginConnector::Options options;
    options.settings = OriginSettings::read(*parts_.settings);
    options.ownPort = listener_.localPort();
    // A typical page comes in one or two receives rather than the classic 1 KiB doubling (six of
    // them, each relayed with its own send, for a 20 KiB page).
    options.initialReadSize = AsyncSocket::MaxReadSize;
    options.maxReadSize = AsyncSocket::MaxReadSize;
    BrowserFetch::Request asked;
    asked.url = url;
    asked.head = head;
    asked.bodyLength = contentLength;
    asked.credentials = authorization;
    asked.browserAsksReuse = ConnectionReuse::asked(head);
    asked.pool = parts_.originPool;
    if (revalidating && kept)
    {
        // Asked with the kept reply's validators; the browser's own conditions are judged here
        // against what the origin then confirms.
        const HttpHead& keptHead = kept->head();
        for (const auto& [field, named] : {std::pair<std::string_view, std::string_view>{"ETag", "If-None-Match"},
                                           {"Last-Modified", "If-Modified-Since"}})
        {
            if (const std::optional<std::string_view> value = keptHead.field(field))
            {
                asked.validators.append(named).append(": ").append(*value).append("\r\n");
            }
        }
    }
    const size_t bodyStart = std::min(request.size(), static_cast<size_t>(headerLength));
    asked.body = request.substr(bodyStart, static_cast<size_t>(contentLength));
    // The request lives in its fetch from now on; a body is held only once.
    std::string().swap(request);
    const bool useProxy = options.settings.useProxy;
    if (useProxy)
    {
        state = ConnectionState::ProxyConnecting;
        parts_.log("Ask " + url.text() + ", socket " + std::to_string(socket));
    }
    else
    {
        state = ConnectionState::DirectConnecting;
        parts_.log(url.text());
    }
    fetch = std::make_unique<BrowserFetch>(*this, *parts_.hostTable, std::move(asked), options);
    switch (fetch->start())
    {
    case OriginConnector::Start::Started:
        owner_.takeOutgoing();
        scanner = std::make_unique<HtmlScanner>(this);
        return;
    case OriginConnector::Start::NoSocket:
        // The connection keeps its state without a fetch and ends when the browser closes it.
        fetch.reset();
        parts_.log("***Invalid outway");
        return;
    }
}

void BrowserConnection::onFetchConnected(BrowserFetch& /*from*/)
{
    if (state == ConnectionState::ProxyConnecting)
    {
        state = ConnectionState::ProxyHeader;
        return;
    }
    beginRelay();
}

void BrowserConnection::onFetchReceived(BrowserFetch& /*fetch*/, int64_t count)
{
    parts_.statistics->received += static_cast<uint32_t>(count);
}

void BrowserConnection::onFetchReply(BrowserFetch& from, std::string_view bytes)
{
    if (state != ConnectionState::Relaying)
    {
        // The upstream proxy's reply head has come (and was not its 400).
        beginRelay();
    }
    const auto length = static_cast<int64_t>(bytes.size());
    if (response.empty() && writable)
    {
        // Nothing is waiting: send straight from the bytes received and keep only what the
        // browser did not take (one copy less per chunk on a fast road).
        const int64_t accepted = std::max<int64_t>(transport_->send(bytes), 0);
        parts_.statistics->relayed += static_cast<uint32_t>(accepted);
        sent += accepted;
        noteSent(accepted, length);
        if (accepted < length)
        {
            response.append(bytes.data() + accepted, length - accepted);
            holdOriginWhileBehind();
        }
    }
    else
    {
        response.append(bytes.data(), length);
        holdOriginWhileBehind();
        relay();
    }
    // The page is read for its links once its bytes are on their way: what the look-ahead makes
    // of them (a cache question per link) does not hold the browser up.
    if (scanner != nullptr)
    {
        // The scanner reads the reply as its reader read it: the head, then the body only.
        if (scanner->state() == HtmlScanner::WaitingHeader)
        {
            scanner->start(from.reply().head());
        }
        scanner->feed(from.reply().body());
    }
    spliceWhenPlain();
}

void BrowserConnection::onFetchDrained(BrowserFetch& /*from*/)
{
    if (transport_->isReadingPaused())
    {
        transport_->setReadingPaused(false);
    }
}

bool BrowserConnection::onFetchHead(BrowserFetch& from, const HttpHead& reply)
{
    const int status = reply.status();
    if (CacheUse::isUnsafe(method) && status >= 200 && status <= 399)
    {
        CacheAnswer(*this, owner_).invalidate(reply);
    }
    // A shortcut names a site the user reached: the origin answered, through a verified
    // connection, with a page or a redirect (not an error of its own or of an upstream proxy).
    if (status >= 200 && status <= 399)
    {
        learnAlias();
    }
    if (!kept || parts_.cache == nullptr)
    {
        return false;
    }
    if (revalidating && status == 304)
    {
        // Still true: the kept reply takes the 304's fields and times, and is what the browser gets.
        const std::string refreshed = kept->refreshed(reply, from.requestTime(), from.responseTime());
        if (kept->rewriteHead(*parts_.cache, url, keptPath, !DiskCache::isViewedFile(keptPath), refreshed) != 1)
        {
            parts_.log("***Cannot refresh " + url.text());
        }
        else if (std::optional<StoredReply> now = StoredReply::read(refreshed))
        {
            // The file's head as it is now: served without reading it back.
            kept = std::move(now);
        }
        return true;
    }
    return status >= 500 &&
           CacheUse::mayServeOnError(CacheAnswer::facts(*kept, keptPath), head, platform::wallSeconds());
}

std::unique_ptr<CacheWriter> BrowserConnection::newCacheCopy(BrowserFetch& /*from*/)
{
    // Only replies to GET may be stored (the reader checks the rest at the end).
    if (parts_.cache == nullptr || !parts_.flag("_MEMCACHE") || method != "GET")
    {
        return nullptr;
    }
    return parts_.cache->beginStore(url, false, false);
}

void BrowserConnection::onFetchRetry(BrowserFetch& from)
{
    // Every attempt is logged as the first one is, after why the one before failed.
    parts_.log("***" +
               failureText(from.failure(), from.url().host(), from.port(),
                           OriginSettings::read(*parts_.settings).timeoutSeconds) +
               ", trying again");
    parts_.log(from.throughProxy() ? "Ask " + url.text() + ", socket " + std::to_string(socket) : url.text());
}

bool BrowserConnection::mayAttemptAgain(BrowserFetch& /*from*/)
{
    return owner_.mayRetryOutgoing();
}

void BrowserConnection::onFetchEnded(BrowserFetch& from, Outcome outcome)
{
    // Each way out may complete (destroy) this connection; the slot the fetch held is freed once
    // it has, and a waiting fetch may take it then.
    ExchangeOwner& owner = owner_;
    if (from.tlsFailure() == tls::TlsFailure::ClientCertificate)
    {
        owner_.passThroughSite(from.url());
    }
    const bool nothingPassed = from.passedOn() == 0;
    // Kept open only for a reply that went whole with the head's promise, after a request whose
    // body was all read (what follows is then the next request).
    staysOpen = outcome == Outcome::Whole && from.leavesBrowserOpen() && from.bodyLeft() == 0;
    // Why it is not whole, read before the fetch goes.
    const uint32_t seconds = OriginSettings::read(*parts_.settings).timeoutSeconds;
    const std::string failedLine = failureText(from.failure(), from.url().host(), from.port(), seconds);
    const std::string failedPage =
        outcome == Outcome::Failed && nothingPassed
            ? RequestRules::fetchFailedPage(from.failure(), url.text(), from.url().host(), from.port(), seconds)
            : std::string();
    const std::string cutCause(from.cutCause());
    const FetchFailure failure = from.failure();
    fetch.reset(); // from is gone with it
    const bool failedWithKept = outcome == Outcome::Failed && nothingPassed && kept;
    const CacheUse::Stored keptNow = failedWithKept ? CacheAnswer::facts(*kept, keptPath) : CacheUse::Stored();
    // An origin that cannot be reached at all: the kept copy, however stale, is better than
    // nothing (unless it forbids it).
    const bool disconnected =
        failedWithKept && meansDisconnected(failure) && CacheUse::mayServeDisconnected(keptNow, head);
    const bool standsIn =
        disconnected || (failedWithKept && CacheUse::mayServeOnError(keptNow, head, platform::wallSeconds()));
    if (disconnected)
    {
        parts_.log("Serving stale " + url.text() + " (origin unreachable: " + failedLine + ")");
    }
    if (outcome == Outcome::Stored || standsIn)
    {
        // The kept reply answers: refreshed by a 304, or standing in for an origin that failed.
        const std::string path = keptPath;
        // A refreshed head was written as a new file: the page is read anew, once, and kept.
        if (!CacheAnswer(*this, owner_).serveKept(path))
        {
            answer(RequestRules::SiteNotFoundReply);
        }
        owner.releaseOutgoing();
        return;
    }
    if (outcome == Outcome::Failed && nothingPassed)
    {
        endLine = "***" + failedLine + ": " + url.text() + ", socket " + std::to_string(socket);
        answer(failedPage);
        owner.releaseOutgoing();
        return;
    }
    if (outcome != Outcome::Whole)
    {
        // Whatever part went on, the browser must see that it is not the whole reply.
        cut = true;
        endLine = "***Reply cut short (" + cutCause + "): " + url.text() + ", socket " + std::to_string(socket);
    }
    if (state != ConnectionState::Relaying)
    {
        beginRelay();
    }
    relay();
    if (state == ConnectionState::Done)
    {
        owner_.complete(*this);
    }
    owner.releaseOutgoing();
}
void BrowserConnection::startTls(std::unique_ptr<BrowserTransport> tls, std::string origin)
{
    // The requests inside are counted, cached and looked ahead as plain ones are, on this very
    // connection: it starts over inside the TLS as a reused connection does.
    const std::string early = takeBytesAfterHead();
    (void)transport_->send(Tunnel::EstablishedReply);
    transport_ = std::move(tls);
    tlsOrigin_ = std::move(origin);
    url.assign(tlsOrigin_ + "/");
    head = HttpHead();
    headerLength = contentLength = 0;
    state = ConnectionState::ReadingRequest;
    waiting = true;
    acceptedMs = lastHeardMs = platform::tickCount();
    if (!early.empty())
    {
        onData(early.data(), static_cast<int>(early.size())); // may end the connection
    }
}

void BrowserConnection::startTunnel(std::unique_ptr<BrowserTunnel> opened)
{
    const std::string early = takeBytesAfterHead();
    tunnel = std::move(opened);
    if (tunnel->start(early) == 0)
    {
        tunnel.reset();
        answer(RequestRules::SiteNotFoundReply);
    }
}

std::string BrowserConnection::takeBytesAfterHead()
{
    std::string early = request.substr(std::min(request.size(), static_cast<size_t>(headerLength)));
    std::string().swap(request);
    return early;
}

} // namespace tarvello
