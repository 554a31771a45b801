#include "engine/InterceptedConnection.h"

#include "engine/RequestRules.h"
#include "foundation/AsciiFold.h"
#include "foundation/HopByHop.h"
#include "foundation/HttpHead.h"
#include "tls/TlsSession.h"

#include <algorithm>

namespace tarvello
{

namespace
{

// Plain bytes handed to the TLS session at once.
constexpr size_t PlainChunk = 64 * 1024;
constexpr uint32_t InnerTimeoutSeconds = 30;

} // namespace

InterceptedConnection::InterceptedConnection(TunnelOwner& owner, AsyncSocket& listener, SocketHandle browser,
                                             Tunnel::Endpoint target, tls::InterceptContext& context, uint32_t ownPort)
    : owner_(owner), listener_(listener), browser_(browser), target_(std::move(target)), context_(context),
      ownPort_(ownPort)
{
}

InterceptedConnection::~InterceptedConnection() = default;

std::string InterceptedConnection::origin(const Tunnel::Endpoint& target)
{
    const bool v6 = target.host.find(':') != std::string::npos;
    std::string text = "https://" + (v6 ? "[" + target.host + "]" : target.host);
    if (target.port != 443)
    {
        text += ":" + std::to_string(target.port);
    }
    return text;
}

int InterceptedConnection::start(std::string_view early)
{
    session_ = tls::TlsSession::server(context_, target_.host);
    if (session_ == nullptr)
    {
        return 0;
    }
    const std::string_view established = Tunnel::EstablishedReply;
    (void)listener_.send(browser_, established.data(), static_cast<int64_t>(established.size()));
    if (!early.empty())
    {
        onBrowserData(early.data(), static_cast<int>(early.size()));
    }
    return 1;
}

void InterceptedConnection::onBrowserData(const char* bytes, int length)
{
    if (closing_ || length <= 0)
    {
        return;
    }
    const tls::TlsSession::State state =
        session_->receive(std::string_view(bytes, static_cast<size_t>(length)), fromBrowser_);
    if (!flushToBrowser())
    {
        return;
    }
    if (state == tls::TlsSession::State::Failed || state == tls::TlsSession::State::Closed)
    {
        // A browser that refused the certificate, spoke no TLS, or said it has finished.
        finish();
        return;
    }
    (void)nextRequest();
}

void InterceptedConnection::onBrowserWritable()
{
    browserWritable_ = true;
    (void)flushToBrowser();
}

void InterceptedConnection::onBrowserClosed()
{
    finish();
}

bool InterceptedConnection::blocksLookAhead(uint32_t /*now*/) const
{
    // The request itself, once it runs, is a browser connection of its own.
    return session_ == nullptr || session_->state() == tls::TlsSession::State::Handshaking ||
           (inner_ == nullptr && !fromBrowser_.empty());
}

bool InterceptedConnection::nextRequest()
{
    if (inner_ != nullptr)
    {
        if (bodyLeft_ > 0 && !fromBrowser_.empty())
        {
            const auto taken =
                static_cast<size_t>(std::min<int64_t>(bodyLeft_, static_cast<int64_t>(fromBrowser_.size())));
            toInner_.append(fromBrowser_, 0, taken);
            fromBrowser_.erase(0, taken);
            bodyLeft_ -= static_cast<int64_t>(taken);
            if (!sendInner())
            {
                return false;
            }
        }
        updateReading();
        return true;
    }
    if (fromBrowser_.empty() || closing_)
    {
        return true;
    }
    if (ending_)
    {
        // As when a kept connection ends before a request: the browser sends it again on a new one.
        closeAfterPending();
        return false;
    }
    RequestRules::Frame frame = RequestRules::frame(fromBrowser_);
    const HttpHead& head = frame.head;
    const bool bad = frame.status == RequestRules::Framing::BadRequest ||
                     (frame.headComplete && (head.target().empty() || head.target().front() != '/'));
    if (bad)
    {
        // Only origin-form requests belong inside a site's TLS.
        pendingPlain_.append(RequestRules::BadRequestReply);
        closeAfterPending();
        return false;
    }
    if (!frame.headComplete)
    {
        updateReading();
        return true;
    }
    const bool http11 = head.version() == "HTTP/1.1";
    keepAlive_ = http11 ? !head.fieldHasToken("Connection", "close") : head.fieldHasToken("Connection", "keep-alive");
    isHead_ = head.method() == "HEAD";
    std::string request;
    request.reserve(head.length() + 64);
    const HopByHop requestConnection(head);
    request.append(head.method()).append(" ").append(origin(target_)).append(head.target()).append(" HTTP/1.0\r\n");
    for (size_t i = 0; i < head.fieldCount(); ++i)
    {
        const HttpHead::Field field = head.fieldAt(i);
        if (!requestConnection.holds(field.name))
        {
            request.append(field.name).append(": ").append(field.value).append("\r\n");
        }
    }
    request += "Connection: close\r\n\r\n";
    toInner_ = std::move(request);
    fromBrowser_.erase(0, static_cast<size_t>(frame.headerLength));
    bodyLeft_ = frame.contentLength;
    headPassed_ = false;
    replyHead_.clear();
    replyBodyLeft_.reset();
    inner_ = std::make_unique<AsyncSocket>(this, "127.0.0.1", std::string(), ownPort_, InnerTimeoutSeconds);
    if (!inner_->isValid())
    {
        inner_.reset();
        pendingPlain_.append(RequestRules::SiteNotFoundReply);
        closeAfterPending();
        return false;
    }
    return nextRequest(); // the body bytes that came with the head
}

bool InterceptedConnection::sendInner()
{
    while (inner_ != nullptr && innerConnected_ && !toInner_.empty())
    {
        const int64_t taken = inner_->send(inner_->handle(), toInner_.data(), static_cast<int64_t>(toInner_.size()));
        if (taken <= 0)
        {
            break;
        }
        toInner_.erase(0, static_cast<size_t>(taken));
    }
    updateReading();
    return true;
}

bool InterceptedConnection::takeReply(std::string_view bytes)
{
    if (headPassed_)
    {
        return passBody(bytes);
    }
    replyHead_.append(bytes);
    const std::optional<size_t> end = HttpHead::findEnd(replyHead_);
    if (!end)
    {
        if (replyHead_.size() > HttpHead::MaxLength)
        {
            // Not a head this connection can frame: passed as it came, and the connection ends.
            keepAlive_ = false;
            headPassed_ = true;
            pendingPlain_.append(replyHead_);
            std::string().swap(replyHead_);
            return flushToBrowser();
        }
        return true;
    }
    const HttpHead head = HttpHead::parse(replyHead_, HttpHead::Kind::Reply);
    const std::string rest = replyHead_.substr(*end);
    headPassed_ = true;
    if (!head.complete())
    {
        keepAlive_ = false;
        pendingPlain_.append(replyHead_);
        std::string().swap(replyHead_);
        return flushToBrowser();
    }
    const int status = head.status();
    if (isHead_ || status == 204 || status == 304 || (status >= 100 && status < 200))
    {
        replyBodyLeft_ = 0;
    }
    else if (head.bodyLength() && !head.hasTransferEncoding())
    {
        replyBodyLeft_ = *head.bodyLength();
    }
    else
    {
        keepAlive_ = false; // framed by the end of the connection
    }
    const std::string_view text = head.text();
    const size_t lineEnd = text.find('\n');
    std::string out(text.substr(0, lineEnd == std::string_view::npos ? text.size() : lineEnd));
    if (!out.empty() && out.back() == '\r')
    {
        out.pop_back();
    }
    out += "\r\n";
    const HopByHop replyConnection(head);
    for (size_t i = 0; i < head.fieldCount(); ++i)
    {
        const HttpHead::Field field = head.fieldAt(i);
        if (!replyConnection.holds(field.name))
        {
            out.append(field.name).append(": ").append(field.value).append("\r\n");
        }
    }
    out += keepAlive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    pendingPlain_.append(out);
    std::string().swap(replyHead_);
    return passBody(rest);
}

bool InterceptedConnection::passBody(std::string_view bytes)
{
    if (replyBodyLeft_)
    {
        // Nothing beyond the announced end reaches a connection that carries more replies.
        const auto taken = static_cast<size_t>(std::min<int64_t>(*replyBodyLeft_, static_cast<int64_t>(bytes.size())));
        pendingPlain_.append(bytes.substr(0, taken));
        *replyBodyLeft_ -= static_cast<int64_t>(taken);
        if (!flushToBrowser())
        {
            return false;
        }
        if (*replyBodyLeft_ == 0)
        {
            replyEnded();
            return false;
        }
        return true;
    }
    pendingPlain_.append(bytes);
    return flushToBrowser();
}

void InterceptedConnection::replyEnded()
{
    inner_.reset();
    innerConnected_ = false;
    ++served_;
    const bool whole = headPassed_ && replyBodyLeft_ && *replyBodyLeft_ == 0;
    if (!keepAlive_ || !whole || bodyLeft_ > 0)
    {
        closeAfterPending();
        return;
    }
    toInner_.clear();
    (void)nextRequest();
}

void InterceptedConnection::endAfterReply()
{
    ending_ = true;
    keepAlive_ = false;
}

void InterceptedConnection::closeAfterPending()
{
    closing_ = true;
    inner_.reset();
    (void)flushToBrowser();
}

bool InterceptedConnection::flushToBrowser()
{
    const std::weak_ptr<int> alive = life_;
    while (true)
    {
        while (!pendingPlain_.empty() && session_->isOpen())
        {
            const size_t offered = std::min(pendingPlain_.size(), PlainChunk);
            const size_t taken = session_->send(std::string_view(pendingPlain_).substr(0, offered));
            if (taken == 0)
            {
                break;
            }
            pendingPlain_.erase(0, taken);
        }
        if (closing_ && !closeSent_ && (pendingPlain_.empty() || !session_->isOpen()))
        {
            // A cut reply ends without close_notify: the browser must not take the part it has
            // for the whole page (and keep it).
            if (!cut_)
            {
                session_->close();
            }
            closeSent_ = true;
        }
        std::string& out = session_->outgoing();
        if (out.empty() || !browserWritable_)
        {
            break;
        }
        const auto size = static_cast<int64_t>(out.size());
        const int64_t taken = listener_.send(browser_, out.data(), size);
        if (taken > 0)
        {
            out.erase(0, static_cast<size_t>(taken));
        }
        if (taken < size)
        {
            browserWritable_ = false;
            break;
        }
    }
    if (closing_ && closeSent_ && session_->outgoing().empty())
    {
        finish();
        return false;
    }
    updateReading();
    return !alive.expired();
}

void InterceptedConnection::updateReading()
{
    if (inner_ != nullptr && innerConnected_)
    {
        const bool pause = pendingPlain_.size() + session_->outgoing().size() > PendingLimit;
        if (pause != innerPaused_)
        {
            inner_->setReadingPaused(inner_->handle(), pause);
            innerPaused_ = pause;
        }
    }
    // A browser far ahead of its request (a large body, or requests sent before their turn)
    // waits in the kernel's buffers.
    const bool pauseBrowser = fromBrowser_.size() + toInner_.size() > PendingLimit;
    if (pauseBrowser != listener_.isReadingPaused(browser_))
    {
        listener_.setReadingPaused(browser_, pauseBrowser);
    }
}

void InterceptedConnection::finish()
{
    inner_.reset();
    owner_.onTunnelDone(*this);
}

void InterceptedConnection::onTick(AsyncSocket& /*socket*/) {}

void InterceptedConnection::onAcceptedEvent(AsyncSocket&, SocketEvent, SocketHandle) {}

void InterceptedConnection::onAcceptedData(AsyncSocket&, const char*, int, SocketHandle) {}

void InterceptedConnection::onSocketEvent(AsyncSocket& socket, SocketEvent event)
{
    if (&socket != inner_.get())
    {
        return;
    }
    switch (event)
    {
    case SocketEvent::Connecting:
        return;
    case SocketEvent::Connected:
        innerConnected_ = true;
        innerPaused_ = false;
        (void)sendInner();
        return;
    case SocketEvent::Writable:
        (void)sendInner();
        (void)nextRequest();
        return;
    case SocketEvent::LookupFailed:
    case SocketEvent::Failed:
        inner_.reset();
        innerConnected_ = false;
        if (!headPassed_)
        {
            pendingPlain_.append(RequestRules::SiteNotFoundReply);
        }
        closeAfterPending();
        return;
    case SocketEvent::Closed:
        if (!headPassed_ && !replyHead_.empty())
        {
            // A reply that ended inside its head: passed as it came.
            pendingPlain_.append(replyHead_);
            headPassed_ = true;
            keepAlive_ = false;
        }
        // The proxy's own road resets a reply it could not pass on whole; one short of its
        // length is cut too.
        cut_ = inner_->endedByError() || (replyBodyLeft_ && *replyBodyLeft_ > 0);
        replyEnded();
        return;
    }
}

void InterceptedConnection::onSocketData(AsyncSocket& socket, const char* bytes, int length)
{
    if (&socket != inner_.get() || length <= 0)
    {
        return;
    }
    (void)takeReply(std::string_view(bytes, static_cast<size_t>(length)));
}

} // namespace tarvello
