#include "lookahead/LookAheadFetch.h"

#include "cache/StoredReply.h"
#include "foundation/AsciiFold.h"
#include "lookahead/LookAheadFetchOwner.h"
#include "lookahead/ReplyStore.h"
#include "origin/ConnectionReuse.h"
#include "origin/HostTable.h"
#include "origin/OriginPool.h"
#include "platform/EventLoop.h"
#include "platform/WallClock.h"
#include "prefetch/AdFilter.h"
#include "prefetch/ExtensionRules.h"
#include "prefetch/HtmlScanner.h"
#include "tls/TlsClientContext.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace tarvello
{

namespace
{

// ByteBuffer grows by a fixed step; a reply of many megabytes would be copied over and over.
// Doubling keeps the total copying linear in the reply's size.
int appendGrowing(ByteBuffer& buffer, const char* bytes, int64_t count)
{
    if (buffer.length() + count > buffer.capacity())
    {
        ByteBuffer larger(std::max<int64_t>(buffer.capacity() * 2, buffer.length() + count), buffer.increment());
        if (larger.capacity() == 0 || larger.append(buffer.data(), buffer.length()) == 0)
        {
            return buffer.append(bytes, count);
        }
        buffer = std::move(larger);
    }
    return buffer.append(bytes, count);
}

// Keeps what reader read of its last bytes that the page file needs beyond the reply itself: the
// body of a chunked reply, without its framing (any other body is the reply's bytes after the
// head). Nothing for a reply that may not be kept.
void keepChunkedBody(FetchRequest& request, const HttpReplyReader& reader)
{
    if (reader.headReadable() && reader.head().isChunked() && reader.mayKeepHead())
    {
        request.chunkedBody.append(reader.body());
    }
}

// The page file of a whole reply that may be kept (see StoredReply): the head as the cache keeps
// it, with what the request that brought it says of Vary and credentials, then the body as sent.
// Empty when there is no memory for it.
ByteBuffer pageOf(const FetchRequest& request)
{
    const HttpHead& head = request.reader.head();
    const int64_t now = platform::wallSeconds();
    const HttpHead asked = HttpHead::parse(request.requestText, HttpHead::Kind::Request);
    const std::string kept =
        asked.complete() ? StoredReply::compose(head, asked, now, now) : StoredReply::compose(head, now, now);
    const std::string_view reply(request.reply.data() == nullptr ? "" : request.reply.data(),
                                 static_cast<size_t>(request.reply.length()));
    const std::string_view body =
        head.isChunked() ? std::string_view(request.chunkedBody) : reply.substr(std::min(head.length(), reply.size()));
    ByteBuffer page(static_cast<int64_t>(kept.size() + body.size()));
    if (page.append(kept.data(), static_cast<int64_t>(kept.size())) == 0 ||
        page.append(body.data(), static_cast<int64_t>(body.size())) == 0)
    {
        page.clear();
    }
    return page;
}

bool isHttps(const Url& url)
{
    return ascii::equalsFold(url.scheme(), "https://");
}

// The first "start" of a "Content-Range: bytes start-end/total" value, or none.
std::optional<int64_t> rangeStart(const HttpHead& head)
{
    const auto value = head.field("Content-Range");
    if (!value || value->size() < 6 || !ascii::equalsFold(std::string_view(*value).substr(0, 6), "bytes "))
    {
        return std::nullopt;
    }
    const char* begin = value->data() + 6;
    const char* end = value->data() + value->size();
    int64_t start = 0;
    const auto result = std::from_chars(begin, end, start);
    if (result.ec != std::errc() || result.ptr == end || *result.ptr != '-')
    {
        return std::nullopt;
    }
    return start;
}

} // namespace

LookAheadFetch::LookAheadFetch(const std::string& url, Options options) : options_(std::move(options)), url_(url)
{
    if (url_.isParsed() && url_.path().empty())
    {
        url_.assign(url_.text() + "/");
    }
    scanner_ = std::make_unique<HtmlScanner>(this);
    if (options_.owner != nullptr && options_.hostTable != nullptr && url_.isParsed())
    {
        (void)startRequest(url_.text());
    }
}

LookAheadFetch::~LookAheadFetch()
{
    cleanUp();
}

bool LookAheadFetch::startRequest(const std::string& urlText)
{
    const Url url(urlText);
    if (!url.isParsed() || url.path().empty())
    {
        return false;
    }
    auto request = std::make_unique<FetchRequest>();
    request->connector = makeConnector(url, false);
    if (request->connector == nullptr)
    {
        return false;
    }
    FetchRequest::Headers headers;
    // An https page goes over TLS (inside a CONNECT to an upstream proxy), never in the clear.
    headers.throughProxy = request->connector->throughProxy();
    headers.reuseConnection = request->connector->asksToReuse();
    headers.userAgent = options_.userAgent;
    (void)options_.hostTable->lookup(url.host(), headers.credentials);
    headers.cookie = options_.hostTable->cookie(HostTable::cookieKey(url));
    headers.acceptEncoding = options_.hostTable->acceptEncoding(HostTable::cookieKey(url));

    std::unique_ptr<ByteBuffer> resumeData;
    std::string heldPath;
    if (options_.partialCache != nullptr && options_.partialCache->lookup(url, heldPath))
    {
        std::error_code error;
        const auto size = std::filesystem::file_size(heldPath, error);
        // A held part is never larger than the reply bound; a larger file is not ours to trust.
        if (!error && size > 0 && size <= static_cast<uintmax_t>(MaxReplyBytes))
        {
            auto bytes = std::make_unique<ByteBuffer>(static_cast<int64_t>(size), 32000);
            if (bytes->loadFile(heldPath) == 1)
            {
                if (auto part = FetchRequest::examineHeldPart(std::move(bytes)))
                {
                    headers.resumeFrom = part->bodyLength;
                    headers.ifRange = part->validator;
                    resumeData = std::move(part->bytes);
                }
            }
        }
    }

    auto text = FetchRequest::composeText(url, headers);
    if (!text || request->connector->start() != OriginConnector::Start::Started)
    {
        return false;
    }
    request->url = url.text();
    request->requestText = std::move(*text);
    if (resumeData)
    {
        request->resumeFrom = *headers.resumeFrom;
        request->resumeData = std::move(resumeData);
    }
    requests_.push_back(std::move(request));
    return true;
}

std::unique_ptr<OriginConnector> LookAheadFetch::makeConnector(const Url& url, bool fresh)
{
    const uint32_t port = url.port();
    if (port == 0)
    {
        return nullptr;
    }
    OriginConnector::Options connection = options_.connection;
    // The look-ahead never insists: a failed connection ends the request at once.
    connection.settings.attempts = 1;
    // The context given is for https origins only; a plain one is never spoken to in TLS.
    if (!isHttps(url))
    {
        connection.tls = nullptr;
    }
    else if (connection.tls == nullptr)
    {
        connection.tls = &tls::TlsClientContext::system();
    }
    connection.initialReadSize = FetchRequest::InitialReadSize;
    connection.maxReadSize = FetchRequest::MaxReadSize;
    if (options_.pool != nullptr)
    {
        return options_.pool->connect(*this, *options_.hostTable, url.host(), port, std::move(connection), fresh);
    }
    return std::make_unique<OriginConnector>(*this, *options_.hostTable, url.host(), port, std::move(connection));
}

bool LookAheadFetch::retryOnNewConnection(FetchRequest& request, End end)
{
    if (request.connector == nullptr || !request.connector->isReused() || request.reply.length() > 0 ||
        request.reader.headPassed() || (end != End::Clean && end != End::Broken))
    {
        return false;
    }
    // The origin may close a reused connection at any moment: once more on a new one.
    std::unique_ptr<OriginConnector> connector = makeConnector(Url(request.url), true);
    if (connector == nullptr)
    {
        return false;
    }
    request.connector = std::move(connector);
    request.sent = 0;
    if (request.connector->start() != OriginConnector::Start::Started)
    {
        finish();
    }
    return true;
}

FetchRequest* LookAheadFetch::findRequest(const OriginConnector& connector) const
{
    for (const auto& request : requests_)
    {
        if (request->connector.get() == &connector)
        {
            return request.get();
        }
    }
    return nullptr;
}

void LookAheadFetch::removeRequest(FetchRequest* request)
{
    std::erase_if(requests_, [request](const auto& owned) { return owned.get() == request; });
}

std::optional<LookAheadFetch::TakeOver> LookAheadFetch::takeOver(const std::string& urlText)
{
    for (const auto& request : requests_)
    {
        if (request->url != urlText)
        {
            continue;
        }
        if (request->connector == nullptr || !request->connector->isConnected() || request->resumeData != nullptr ||
            request->sent < request->requestText.size())
        {
            return std::nullopt;
        }
        TakeOver taken;
        taken.connector = std::move(request->connector);
        taken.received.assign(request->reply.data() == nullptr ? "" : request->reply.data(),
                              static_cast<size_t>(request->reply.length()));
        request->reply.clear();
        return taken;
    }
    return std::nullopt;
}

void LookAheadFetch::cleanUp()
{
    scanner_.reset();
    for (const auto& request : requests_)
    {
        if (options_.partialCache != nullptr && request->reply.length() > 0)
        {
            (void)options_.partialCache->store(Url(request->url), request->reply, true, !isFirstDocument_);
        }
    }
    requests_.clear();
}

bool LookAheadFetch::mayFinishQuietly(const FetchRequest& request) const
{
    if (options_.pool == nullptr || request.connector == nullptr || !request.connector->isTls() ||
        !request.connector->isConnected() || request.sent < request.requestText.size() || request.resumeFrom != 0 ||
        request.resumeData != nullptr)
    {
        return false;
    }
    const HttpReplyReader& reader = request.reader;
    if (!reader.headPassed())
    {
        return true;
    }
    const std::optional<int64_t> left = reader.plainBodyLeft();
    return reader.headReadable() && ConnectionReuse::asked(reader.head()) && left && *left <= QuietBodyBytes;
}

bool LookAheadFetch::finishQuietly()
{
    if (requests_.empty() || !std::all_of(requests_.begin(), requests_.end(),
                                          [this](const auto& request) { return mayFinishQuietly(*request); }))
    {
        return false;
    }
    quiet_ = true;
    return true;
}

void LookAheadFetch::cutQuietFetch()
{
    cutShort_ = true;
    finish();
}

void LookAheadFetch::finish()
{
    cleanUp();
    // The owner destroys this fetch inside the call: the texts go as copies.
    options_.owner->onFetchDone(*this, url_.text(), status_, inlines_, gotAlready_, ignored_, redirectLocation_);
}

void LookAheadFetch::sendPending(FetchRequest& request)
{
    while (request.sent < request.requestText.size())
    {
        const auto remaining = static_cast<int64_t>(request.requestText.size() - request.sent);
        const int64_t taken = request.connector->send(request.requestText.data() + request.sent, remaining);
        if (taken <= 0)
        {
            return; // would block or failed: Writable or Closed follows
        }
        request.sent += static_cast<size_t>(taken);
    }
}

void LookAheadFetch::onOriginConnected(OriginConnector& connector)
{
    if (FetchRequest* request = findRequest(connector))
    {
        sendPending(*request);
    }
}

void LookAheadFetch::onOriginWritable(OriginConnector& connector)
{
    if (FetchRequest* request = findRequest(connector))
    {
        sendPending(*request);
    }
}

void LookAheadFetch::onOriginEnded(OriginConnector& connector, End end)
{
    FetchRequest* request = findRequest(connector);
    if (request == nullptr)
    {
        finish();
        return;
    }
    if (quiet_ && !request->reader.headPassed())
    {
        // No new connection while the browser works: the page waits for a later pass.
        cutQuietFetch();
        return;
    }
    if (retryOnNewConnection(*request, end))
    {
        return;
    }
    switch (end)
    {
    case End::Unreachable:
        if (--failuresLeft_ <= 0)
        {
            finish();
            return;
        }
        removeRequest(request);
        if (requests_.empty())
        {
            finish();
        }
        return;
    case End::Refused:
    case End::Untrusted:        // an origin whose certificate fails gives nothing to keep
        request->reply.clear(); // nothing was asked: nothing to keep
        finish();
        return;
    case End::Silent:
    case End::Broken:
        finish(); // cut short: what arrived so far is kept for a resume
        return;
    case End::Clean:
        break;
    }
    requestEnded(*request);
}

void LookAheadFetch::requestEnded(FetchRequest& ended)
{
    FetchRequest* request = &ended;
    scanner_.reset();
    // A resumed reply is read as the held part's: its own framing was not followed to the end.
    if (options_.pool != nullptr && request->connector != nullptr && request->resumeFrom == 0 &&
        request->sent == request->requestText.size())
    {
        options_.pool->giveBack(std::move(request->connector), request->reader);
    }
    request->reader.finish(true);
    if (request->reply.length() == 0 || request->resumeData != nullptr)
    {
        finish();
        return;
    }
    if (!request->reader.complete())
    {
        finish(); // the origin closed before the end its framing announced: kept for a resume
        return;
    }
    if (request->reader.mayKeep())
    {
        if (!isFirstDocument_)
        {
            ++inlines_;
        }
        const ByteBuffer page = pageOf(*request);
        if (page.length() > 0)
        {
            options_.owner->storeResult(*this, request->url, page, isFirstDocument_ && !options_.part);
        }
        isFirstDocument_ = false;
        removeRequest(request);
        if (requests_.empty())
        {
            finish();
        }
        return;
    }
    // Whole but not to be kept (an error, a cookie, a part...): not worth resuming either.
    request->reply.clear();
    finish();
}

bool LookAheadFetch::spliceResume(FetchRequest& request, std::string_view passed)
{
    const HttpHead& head = request.reader.head();
    // A range that does not start where the held part ends cannot be spliced.
    if (rangeStart(head) != request.resumeFrom)
    {
        return false;
    }
    // The held part and the rest of the body make the reply the first attempt began; it is
    // read again as one, so that it is kept only when whole by the held head's framing.
    HttpReplyReader whole(FetchRequest::Asked);
    const std::string_view held(request.resumeData->data(), static_cast<size_t>(request.resumeData->length()));
    request.chunkedBody.clear();
    (void)whole.feed(held);
    keepChunkedBody(request, whole);
    const std::string_view rest = passed.substr(head.length());
    (void)whole.feed(rest);
    keepChunkedBody(request, whole);
    ByteBuffer spliced(request.resumeData->length() + static_cast<int64_t>(rest.size()), 32000);
    (void)spliced.append(held.data(), static_cast<int64_t>(held.size()));
    (void)spliced.append(rest.data(), static_cast<int64_t>(rest.size()));
    request.reply = std::move(spliced);
    request.reader = std::move(whole);
    return true;
}

void LookAheadFetch::onOriginData(OriginConnector& connector, const char* bytes, int length)
{
    FetchRequest* request = findRequest(connector);
    if (request == nullptr)
    {
        finish();
        return;
    }
    options_.owner->onBytes(*this, length);
    const bool headBefore = request->reader.headPassed();
    std::string_view passed = request->reader.feed(std::string_view(bytes, static_cast<size_t>(length)));
    if (passed.empty())
    {
        return;
    }
    if (quiet_ && !headBefore && !mayFinishQuietly(*request))
    {
        cutQuietFetch(); // big, unframed, or the origin's last: cut as the cancel would have cut it
        return;
    }
    if (!headBefore && !options_.owner->mayReceive(*this, request->url, request->reader.plainBodyLeft().value_or(0)))
    {
        cutQuietFetch(); // more than the look-ahead may still spend: its page is taken again later
        return;
    }
    if (request->resumeData != nullptr && !headBefore)
    {
        if (request->reader.status() == 206)
        {
            const HttpHead part = request->reader.head(); // the splice reads the reply anew
            if (!spliceResume(*request, passed))
            {
                request->reply.clear();
                finish();
                return;
            }
            request->resumeData.reset();
            if (isFirstDocument_ && scanner_ != nullptr)
            {
                // The 206 itself, then the rest: its inlines are not offered (only a 200's are),
                // and a coded rest, read from the middle of its stream, gives nothing.
                scanner_->start(part);
                scanner_->feed(request->reader.body());
            }
            passed = {};
        }
        else
        {
            // The whole again (or an error): kept as it came.
            request->resumeData.reset();
        }
    }
    if (!passed.empty())
    {
        if (appendGrowing(request->reply, passed.data(), static_cast<int64_t>(passed.size())) == 0)
        {
            finish();
            return;
        }
        keepChunkedBody(*request, request->reader);
        scanPassed(request->reader, headBefore);
    }
    if (request->reply.length() > MaxReplyBytes)
    {
        finish(); // abandoned: the part so far is kept for a resume
        return;
    }
    if (request->resumeData == nullptr && request->reader.endsBeforeClose())
    {
        // Whole by its framing: a server that keeps the connection open does not hold a slot.
        requestEnded(*request);
    }
}

void LookAheadFetch::scanPassed(const HttpReplyReader& reader, bool headBefore)
{
    if (!isFirstDocument_ || scanner_ == nullptr)
    {
        return;
    }
    // The head as read, then the body without its chunk framing (in its content coding, which
    // the scanner undoes). An unreadable head is not scanned.
    if (!headBefore)
    {
        const HttpHead& head = reader.head();
        if (head.status() == 301 || head.status() == 302)
        {
            redirectLocation_ = std::string(head.field("Location").value_or(std::string_view()));
        }
        scanner_->start(head);
    }
    scanner_->feed(reader.body());
}

int LookAheadFetch::onHeader(HtmlScanner& /*scanner*/, int status)
{
    status_ = status;
    return 1;
}

void LookAheadFetch::onStop(HtmlScanner&) {}

void LookAheadFetch::onLink(HtmlScanner&, const std::string&, const PageContext&) {}

void LookAheadFetch::onTitle(HtmlScanner&, const std::string&) {}

void LookAheadFetch::onInline(HtmlScanner&, const std::string& resource, InlineKind kind)
{
    if (status_ != 200)
    {
        return;
    }
    if (options_.adRules != nullptr && options_.adRules->isAdvertisement(url_, Url(resource), kind) != 0)
    {
        return;
    }
    Url resolved;
    if (resolveLink(url_, resource, resolved) == 0 || !resolved.isParsed())
    {
        return;
    }
    ++inlines_;
    if (options_.extensionRules != nullptr && !options_.extensionRules->isWanted(resolved.extension()))
    {
        ++ignored_;
        return;
    }
    // The owner refuses a resource the look-ahead must never fetch; it counts as ignored.
    if (options_.owner->offerOrCheck(this, resolved.text()) == 0)
    {
        ++ignored_;
        return;
    }
    ++gotAlready_;
}

} // namespace tarvello
