#include "front/BrowserFetch.h"

#include "cache/CacheWriter.h"
#include "cache/StoredReply.h"
#include "foundation/AsciiFold.h"
#include "foundation/CacheControl.h"
#include "foundation/HopByHop.h"
#include "foundation/ReplyHeadWriter.h"
#include "front/RequestRules.h"
#include "origin/ConnectionReuse.h"
#include "origin/OriginPool.h"
#include "platform/WallClock.h"
#include "tls/TlsClientContext.h"

#include <algorithm>
#include <array>

namespace tarvello
{

namespace
{

// Fields the request is framed by here, whatever the browser wrote.
constexpr std::array<std::string_view, 2> FramingFields = {"Host", "Content-Length"};

HttpReplyReader::Request replyRequest(const HttpHead& head)
{
    HttpReplyReader::Request request;
    request.isGet = head.method() == "GET";
    request.isHead = head.method() == "HEAD";
    request.hasRange = head.fieldCount("Range") > 0;
    request.noStore = CacheControl::read(head, CacheControl::Of::Request).noStore;
    return request;
}

bool isHttps(const Url& url)
{
    return ascii::equalsFold(url.scheme(), "https://");
}

} // namespace

std::string BrowserFetch::composeHead(const Request& request, bool throughProxy, bool reuseOrigin)
{
    const HttpHead& head = request.head;
    std::string out;
    out.reserve(head.length() + 64);
    out.append(head.method());
    out += ' ';
    if (throughProxy)
    {
        out += request.url.text();
    }
    else
    {
        if (request.url.path().empty() || request.url.path().front() != '/')
        {
            out += '/';
        }
        out += request.url.path();
    }
    out += reuseOrigin ? " HTTP/1.1\r\nHost: " : " HTTP/1.0\r\nHost: ";
    out += request.url.host();
    out += request.url.portText();
    out += "\r\n";
    const HopByHop connectionFields(head);
    for (size_t i = 0; i < head.fieldCount(); ++i)
    {
        const HttpHead::Field field = head.fieldAt(i);
        const bool replaced = !request.validators.empty() && (ascii::equalsFold(field.name, "If-None-Match") ||
                                                              ascii::equalsFold(field.name, "If-Modified-Since"));
        const bool dropped =
            connectionFields.holds(field.name) || replaced ||
            std::any_of(FramingFields.begin(), FramingFields.end(),
                        [&field](std::string_view name) { return ascii::equalsFold(field.name, name); });
        if (!dropped)
        {
            out.append(field.name).append(": ").append(field.value).append("\r\n");
        }
    }
    out += request.validators;
    if (head.bodyLength())
    {
        out += "Content-Length: " + std::to_string(request.bodyLength) + "\r\n";
    }
    out += reuseOrigin ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

BrowserFetch::BrowserFetch(BrowserFetchOwner& owner, HostTable& hosts, Request request,
                           OriginConnector::Options options)
    : owner_(owner), hosts_(hosts), pool_(request.pool), url_(request.url), reader_(replyRequest(request.head)),
      bodyLeft_(request.bodyLength), credentials_(std::move(request.credentials)), requestHead_(request.head),
      requestTime_(platform::wallSeconds())
{
    // Remembered with the host's address once it is reached; credentials sent over TLS are not,
    // since the look-ahead may repeat them to the host's plain pages.
    options.credentials = &credentials_;
    if (isHttps(request.url))
    {
        options.credentials = nullptr;
        if (options.tls == nullptr)
        {
            options.tls = &tls::TlsClientContext::system();
        }
    }
    browserAsked_ = request.browserAsksReuse;
    options.headLimit = true;
    options_ = options;
    connector_ = pool_ != nullptr
                     ? pool_->connect(*this, hosts, request.url.host(), request.url.port(), std::move(options))
                     : std::make_unique<OriginConnector>(*this, hosts, request.url.host(), request.url.port(),
                                                         std::move(options));
    outgoing_ = composeHead(request, connector_->throughProxy(), connector_->asksToReuse());
    const std::string_view method = request.head.method();
    if (connector_->isReused() && request.bodyLength == 0 && (method == "GET" || method == "HEAD"))
    {
        retryText_ = outgoing_;
    }
    (void)sendBody(request.body);
}

BrowserFetch::BrowserFetch(BrowserFetchOwner& owner, HostTable& hosts, Url url,
                           std::unique_ptr<OriginConnector> connector, std::string received, OriginPool* pool)
    : owner_(owner), hosts_(hosts), pool_(pool), url_(std::move(url)), connector_(std::move(connector)),
      received_(std::move(received)), requestTime_(platform::wallSeconds()), takenOver_(true), connectedOnce_(true)
{
    connector_->setOwner(*this);
}

BrowserFetch::~BrowserFetch() = default;

OriginConnector::Start BrowserFetch::start()
{
    if (takenOver_)
    {
        // A taken-over connection: its request went out whole; what it received comes first.
        std::string received;
        received.swap(received_);
        if (!received.empty())
        {
            // Never ends the fetch from inside start(): the owner is still setting it up.
            startingUp_ = true;
            takeReply(received);
            startingUp_ = false;
        }
        return OriginConnector::Start::Started;
    }
    return connector_->start();
}

size_t BrowserFetch::sendBody(std::string_view bytes)
{
    const auto taken = static_cast<size_t>(std::min<int64_t>(bodyLeft_, static_cast<int64_t>(bytes.size())));
    if (taken == 0)
    {
        return 0;
    }
    if (outgoingSent_ > 0 && outgoingSent_ == outgoing_.size())
    {
        outgoing_.clear();
        outgoingSent_ = 0;
    }
    outgoing_.append(bytes.substr(0, taken));
    bodyLeft_ -= static_cast<int64_t>(taken);
    flushRequest();
    return taken;
}

int64_t BrowserFetch::pendingRequest() const
{
    return static_cast<int64_t>(outgoing_.size() - outgoingSent_);
}

void BrowserFetch::setReadingPaused(bool paused)
{
    connector_->setReadingPaused(paused);
}

bool BrowserFetch::isReadingPaused() const
{
    return connector_->isReadingPaused();
}

bool BrowserFetch::maySplice() const
{
    if (cacheCopy_ != nullptr || copyComing_ || connector_ == nullptr || !connector_->isConnected() ||
        connector_->isTls() || startingUp_ || ended_)
    {
        return false;
    }
    const std::optional<int64_t> left = reader_.plainBodyLeft();
    return left && *left >= MinSpliced;
}

bool BrowserFetch::spliceRest(platform::SplicePipe& pipe)
{
    return maySplice() && connector_->receiveInto(pipe, *reader_.plainBodyLeft());
}

void BrowserFetch::onOriginSpliced(OriginConnector& /*connector*/, int64_t length)
{
    owner_.onFetchReceived(*this, length);
    reader_.passedBy(length);
    handedOver_ += length;
    owner_.onFetchSpliced(*this, length);
    if (reader_.endsBeforeClose())
    {
        releaseConnection();
        end(BrowserFetchOwner::Outcome::Whole);
    }
}

uint32_t BrowserFetch::port() const
{
    return url_.port();
}

FetchFailure BrowserFetch::failure() const
{
    if (failure_ == FetchFailure::None && connector_ != nullptr)
    {
        return connector_->failure();
    }
    return failure_;
}

std::string_view BrowserFetch::cutCause() const
{
    switch (originEnd_)
    {
    case End::Clean:
        return "the origin closed before its end";
    case End::Silent:
        return "the origin fell silent";
    default:
        return "the connection was reset or broke";
    }
}

bool BrowserFetch::throughProxy() const
{
    return connector_->throughProxy();
}

void BrowserFetch::flushRequest()
{
    if (!connector_->isConnected())
    {
        return;
    }
    while (outgoingSent_ < outgoing_.size())
    {
        const auto offered = static_cast<int64_t>(outgoing_.size() - outgoingSent_);
        const int64_t taken = connector_->send(outgoing_.data() + outgoingSent_, offered);
        if (taken > 0)
        {
            outgoingSent_ += static_cast<size_t>(taken);
        }
        if (taken < offered)
        {
            return; // the rest goes at the next onOriginWritable
        }
    }
    // Everything went: the memory goes too, and the browser may send more of its body.
    std::string().swap(outgoing_);
    outgoingSent_ = 0;
    owner_.onFetchDrained(*this);
}

void BrowserFetch::onOriginConnected(OriginConnector& /*connector*/)
{
    // A second connection for the same request is nothing new to the owner.
    if (!connectedOnce_)
    {
        connectedOnce_ = true;
        owner_.onFetchConnected(*this);
    }
    flushRequest();
}

void BrowserFetch::onOriginWritable(OriginConnector& /*connector*/)
{
    flushRequest();
}

void BrowserFetch::onOriginData(OriginConnector& /*connector*/, const char* bytes, int length)
{
    heardOrigin_ = true;
    std::string().swap(retryText_);
    owner_.onFetchReceived(*this, length);
    takeReply(std::string_view(bytes, static_cast<size_t>(length)));
}

void BrowserFetch::takeReply(std::string_view bytes)
{
    const bool headBefore = reader_.headPassed();
    std::string_view out = reader_.feed(bytes);
    if (out.empty())
    {
        return;
    }
    const bool readable = reader_.headReadable();
    std::string_view forCache = readable ? reader_.body() : out;
    if (!headBefore)
    {
        connector_->headArrived();
        if (connector_->throughProxy() && reader_.status() == 400)
        {
            // The upstream proxy could not reach the site: the proxy's own reply says so.
            failure_ = FetchFailure::ProxyFailed;
            connector_.reset();
            end(BrowserFetchOwner::Outcome::Failed);
            return;
        }
        if (readable && reader_.head().hasOtherTransferCoding())
        {
            // Bytes in a coding the browser is not told of would reach it as garbage.
            failure_ = FetchFailure::Coding;
            connector_.reset();
            end(BrowserFetchOwner::Outcome::Failed);
            return;
        }
        responseTime_ = platform::wallSeconds();
        if (readable && owner_.onFetchHead(*this, reader_.head()))
        {
            // A revalidation confirmed (a 304 has no body): the connection may carry the next.
            releaseConnection();
            end(BrowserFetchOwner::Outcome::Stored);
            return;
        }
        if (readable)
        {
            leavesBrowserOpen_ =
                browserAsked_ && ConnectionReuse::framed(reader_.head(), requestHead_.method() == "HEAD");
            headOut_ = ConnectionReuse::withDecision(ReplyHeadWriter::forBrowser(reader_.head(), StoredReply::Reserved),
                                                     browserAsked_, leavesBrowserOpen_);
            headOut_.append(reader_.body());
            out = headOut_;
        }
        copyComing_ = reader_.mayKeepHead();
    }
    else if (readable)
    {
        out = reader_.body();
    }
    // The browser's bytes go first: the page file is made after them, off the reply's way.
    if (!out.empty())
    {
        handedOver_ += static_cast<int64_t>(out.size());
        owner_.onFetchReply(*this, out);
    }
    if (copyComing_)
    {
        copyComing_ = false;
        cacheCopy_ = owner_.newCacheCopy(*this);
        const std::string stored = requestHead_.complete()
                                       ? StoredReply::compose(reader_.head(), requestHead_, requestTime_, responseTime_)
                                       : StoredReply::compose(reader_.head(), requestTime_, responseTime_);
        if (cacheCopy_ != nullptr && cacheCopy_->append(stored.data(), static_cast<int64_t>(stored.size())) == 0)
        {
            cacheCopy_.reset();
        }
    }
    if (cacheCopy_ != nullptr && (reader_.passedOn() > HttpReplyReader::MaxKeptSize ||
                                  cacheCopy_->append(forCache.data(), static_cast<int64_t>(forCache.size())) == 0))
    {
        // A download far larger than any page, or a failed disk: not kept, and no second copy.
        cacheCopy_.reset();
    }
    if (reader_.endsBeforeClose() && !startingUp_)
    {
        // Whole by its framing: an origin that keeps its connection open must not hold the
        // browser until its silence limit.
        releaseConnection();
        end(BrowserFetchOwner::Outcome::Whole);
    }
}

void BrowserFetch::releaseConnection()
{
    // A request still going out (a reply that came before the whole body) leaves the connection
    // in the middle of it.
    if (pool_ != nullptr && bodyLeft_ == 0 && pendingRequest() == 0)
    {
        pool_->giveBack(std::move(connector_), reader_);
    }
    connector_.reset();
}

bool BrowserFetch::retryOnNewConnection(OriginConnector& connector, End how)
{
    if (retryText_.empty() || heardOrigin_ || !connector.isReused() || pool_ == nullptr ||
        (how != End::Clean && how != End::Broken))
    {
        return false;
    }
    outgoing_ = std::move(retryText_);
    std::string().swap(retryText_);
    outgoingSent_ = 0;
    connector_ = pool_->connect(*this, hosts_, url_.host(), url_.port(), options_, true);
    if (connector_->start() == OriginConnector::Start::Started)
    {
        return true;
    }
    failure_ = connector_->failure() != FetchFailure::None ? connector_->failure() : FetchFailure::Unreachable;
    connector_.reset();
    end(BrowserFetchOwner::Outcome::Failed);
    return true;
}

void BrowserFetch::onOriginEnded(OriginConnector& connector, End how)
{
    using Outcome = BrowserFetchOwner::Outcome;
    if (retryOnNewConnection(connector, how))
    {
        return;
    }
    if (how == End::Untrusted)
    {
        // Nothing of the origin's is shown or kept; the browser is told why.
        tlsFailure_ = connector.tlsFailure();
        const std::string page =
            ConnectionReuse::closing(RequestRules::untrustedOriginPage(url_.host(), tlsFailure_), browserAsked_);
        handedOver_ += static_cast<int64_t>(page.size());
        owner_.onFetchReply(*this, page);
        end(Outcome::Whole);
        return;
    }
    originEnd_ = how;
    reader_.finish(how == End::Clean);
    if (!reader_.headPassed())
    {
        failure_ = connector.failure() != FetchFailure::None ? connector.failure() : FetchFailure::Closed;
        end(Outcome::Failed);
        return;
    }
    // An orderly close before the framing's end is a cut like any other; only a reply whose head
    // could not be read (passed on as it came) has nothing but the close to judge by.
    const bool whole = reader_.complete() || (how == End::Clean && !reader_.headReadable());
    end(whole ? Outcome::Whole : Outcome::Cut);
}

bool BrowserFetch::mayAttemptAgain(OriginConnector& /*connector*/)
{
    return owner_.mayAttemptAgain(*this);
}

void BrowserFetch::onOriginRetry(OriginConnector& /*connector*/)
{
    owner_.onFetchRetry(*this);
}

void BrowserFetch::end(BrowserFetchOwner::Outcome outcome)
{
    if (ended_)
    {
        return;
    }
    ended_ = true;
    std::unique_ptr<CacheWriter> copy = std::move(cacheCopy_);
    if (copy != nullptr && outcome == BrowserFetchOwner::Outcome::Whole && reader_.mayKeep())
    {
        (void)copy->commit();
    }
    // Whatever was not committed is dropped with the writer (its file removed).
    copy.reset();
    owner_.onFetchEnded(*this, outcome);
}

} // namespace tarvello
