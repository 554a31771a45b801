#include "origin/OriginConnector.h"

#include "foundation/AsciiFold.h"
#include "foundation/HttpHead.h"
#include "foundation/SettingsStore.h"
#include "origin/HostTable.h"
#include "platform/EventLoop.h"
#include "platform/Resolver.h"
#include "platform/TcpSocket.h"
#include "platform/Timer.h"
#include "prefetch/LookAheadSafety.h"
#include "tls/TlsSession.h"

#include <algorithm>
#include <cerrno>

namespace tarvello
{

namespace
{

constexpr const char* Base = "BASE";

bool isLoopbackNumber(uint32_t address)
{
    const uint32_t first = address >> 24;
    return first == 127 || first == 0;
}

} // namespace

OriginSettings OriginSettings::read(const SettingsStore& settings)
{
    OriginSettings result;
    int value = 0;
    result.useProxy = settings.getBool(Base, "_USEPROXY", value) == 1 && value != 0;
    if (const char* name = settings.getString(Base, "_PROXYNAME"))
    {
        result.proxyName = name;
    }
    if (settings.getInt(Base, "_PROXYPORT", value) == 1)
    {
        result.proxyPort = static_cast<uint32_t>(std::clamp(value, 0, 65535));
    }
    // A time-out of 0 or less would give up at once (or never): the default holds instead.
    if (settings.getInt(Base, "_TIMEOUT", value) == 1 && value > 0)
    {
        result.timeoutSeconds = static_cast<uint32_t>(std::min(value, 86400));
    }
    if (settings.getInt(Base, "_RETRY", value) == 1)
    {
        result.attempts = value;
    }
    return result;
}

bool OriginConnector::isLoopbackHost(std::string_view host)
{
    if (!host.empty() && host.back() == '.')
    {
        host.remove_suffix(1);
    }
    if (host.empty() || host.find(':') != std::string_view::npos)
    {
        return true;
    }
    if (ascii::equalsFold(host, "localhost") || (host.size() > 10 && ascii::endsWithFold(host, ".localhost")))
    {
        return true;
    }
    const auto number = LookAheadSafety::parseIpv4(host);
    return number && isLoopbackNumber(*number);
}

bool OriginConnector::isOwnAddress(std::string_view host, uint32_t port, uint32_t ownPort)
{
    return ownPort != 0 && port == ownPort && isLoopbackHost(host);
}

OriginConnector::OriginConnector(OriginConnectorOwner& owner, HostTable& hosts, std::string host, uint32_t port,
                                 Options options)
    : owner_(&owner), hosts_(hosts), originHost_(std::move(host)), options_(std::move(options)),
      attemptsLeft_(options_.settings.attempts), originPort_(port)
{
    if (options_.settings.useProxy)
    {
        host_ = options_.settings.proxyName;
        port_ = options_.settings.proxyPort;
    }
    else
    {
        host_ = originHost_;
        port_ = port;
    }
}

OriginConnector::~OriginConnector() = default;

OriginConnector::Start OriginConnector::start()
{
    if (connected_)
    {
        // A reused connection: the owner hears of it from the loop, like of a new one.
        connectedSoon_ = true;
        if (!retryTimer_)
        {
            retryTimer_ = std::make_unique<platform::Timer>([this] { retryWhenAllowed(); });
        }
        retryTimer_->start(0);
        return Start::Started;
    }
    // An origin or upstream proxy that is this proxy would pass the request round for ever; a
    // port that is no port can never be reached. Both are told from the loop like any other end.
    if (isOwnAddress(host_, port_, options_.ownPort))
    {
        endSoon_ = OriginConnectorOwner::End::Refused;
        failure_ = FetchFailure::OwnAddress;
    }
    else if (port_ == 0 || port_ > 65535)
    {
        endSoon_ = OriginConnectorOwner::End::Unreachable;
        failure_ = options_.settings.useProxy ? FetchFailure::ProxyFailed : FetchFailure::Unreachable;
    }
    if (endSoon_)
    {
        retryTimer_ = std::make_unique<platform::Timer>([this] { retryWhenAllowed(); });
        retryTimer_->start(0);
        return Start::Started;
    }
    if (options_.settings.useProxy && options_.peerAllowed)
    {
        return lookUpOrigin() ? Start::Started : Start::NoSocket;
    }
    return attempt() ? Start::Started : Start::NoSocket;
}

bool OriginConnector::lookUpOrigin()
{
    // The upstream proxy would follow a name into this machine or its network as readily as
    // anywhere: the name is judged by where it leads, as a direct connection's peer is.
    std::string credentials;
    const std::string name = hosts_.lookup(originHost_, credentials);
    originLookup_ = std::make_unique<platform::Resolver>();
    if (!originLookup_->start(name, [this](bool found, uint32_t address) { onOriginLookedUp(found, address); }))
    {
        originLookup_.reset();
        endSoon_ = OriginConnectorOwner::End::Refused;
        retryTimer_ = std::make_unique<platform::Timer>([this] { retryWhenAllowed(); });
        retryTimer_->start(0);
    }
    return true;
}

void OriginConnector::onOriginLookedUp(bool found, uint32_t address)
{
    originAddress_ = found ? platform::TcpSocket::dotted(address) : std::string();
    if (originAddress_.empty() || !options_.peerAllowed(originAddress_, originPort_))
    {
        owner_->onOriginEnded(*this, OriginConnectorOwner::End::Refused);
        return;
    }
    if (!attempt())
    {
        owner_->onOriginEnded(*this, OriginConnectorOwner::End::Unreachable);
    }
}

bool OriginConnector::attempt()
{
    if (port_ == 0 || port_ > 65535)
    {
        return false;
    }
    ++attemptsMade_;
    std::string credentials;
    const std::string address = hosts_.lookup(host_, credentials);
    socket_ = std::make_unique<AsyncSocket>(this, address, std::string(), port_, options_.settings.timeoutSeconds);
    if (!socket_->isValid())
    {
        socket_.reset();
        return false;
    }
    if (options_.maxReadSize > 0)
    {
        socket_->setReadSizes(options_.initialReadSize, options_.maxReadSize);
    }
    return true;
}

void OriginConnector::failAttempt()
{
    attemptFailed(options_.settings.useProxy ? FetchFailure::ProxyFailed : FetchFailure::TimedOut);
}

FetchFailure OriginConnector::connectFailure(SocketEvent event) const
{
    if (options_.settings.useProxy)
    {
        return FetchFailure::ProxyFailed;
    }
    if (event == SocketEvent::LookupFailed)
    {
        return FetchFailure::NameUnknown;
    }
    const int error = socket_ != nullptr ? socket_->connectError() : 0;
    if (error == ECONNREFUSED)
    {
        return FetchFailure::Refused;
    }
    return error == ETIMEDOUT ? FetchFailure::TimedOut : FetchFailure::Unreachable;
}

void OriginConnector::attemptFailed(FetchFailure why)
{
    failure_ = why;
    socket_.reset();
    session_.reset();
    tunnelAnswer_.clear();
    tunnelAsked_ = false;
    connected_ = false;
    linked_ = false;
    heard_ = false;
    // "_RETRY" of 0 or less never runs out: attempts repeat until the browser gives up.
    if (attemptsLeft_ > 0 && --attemptsLeft_ == 0)
    {
        owner_->onOriginEnded(*this, OriginConnectorOwner::End::Unreachable);
        return;
    }
    if (!retryTimer_)
    {
        retryTimer_ = std::make_unique<platform::Timer>([this] { retryWhenAllowed(); });
    }
    retryTimer_->start(RetryDelayMs);
}

void OriginConnector::setIdle(OriginConnectorOwner& holder)
{
    owner_ = &holder;
    idle_ = true;
    // What the last owner lent lives no longer than its request.
    options_.credentials = nullptr;
    setReadingPaused(false);
}

void OriginConnector::reuse(OriginConnectorOwner& owner, Options options)
{
    owner_ = &owner;
    options_ = std::move(options);
    idle_ = false;
    reused_ = true;
    heard_ = false;
    headArrived_ = false;
    failure_ = FetchFailure::None;
    lastHeardMs_ = headDueFromMs_ = platform::tickCount();
    if (socket_ != nullptr && options_.maxReadSize > 0)
    {
        socket_->setReadSizes(options_.initialReadSize, options_.maxReadSize);
    }
}

void OriginConnector::retryWhenAllowed()
{
    if (connectedSoon_)
    {
        connectedSoon_ = false;
        if (connected_)
        {
            owner_->onOriginConnected(*this);
        }
        return;
    }
    if (endSoon_)
    {
        owner_->onOriginEnded(*this, *endSoon_);
        return;
    }
    if (!owner_->mayAttemptAgain(*this))
    {
        retryTimer_->start(RetryDelayMs);
        return;
    }
    owner_->onOriginRetry(*this);
    if (!attempt())
    {
        failure_ = FetchFailure::Unreachable;
        owner_->onOriginEnded(*this, OriginConnectorOwner::End::Unreachable);
    }
}

void OriginConnector::onConnected()
{
    (void)socket_->peerAddress(socket_->handle(), peerAddress_);
    // A name that led back to this proxy is refused like its address, before a byte is sent.
    const auto number = LookAheadSafety::parseIpv4(peerAddress_);
    const bool own = options_.ownPort != 0 && port_ == options_.ownPort && number && isLoopbackNumber(*number);
    // Through an upstream proxy the peer is the proxy: the origin was judged before (lookUpOrigin).
    const bool judgedHere = options_.peerAllowed && !options_.settings.useProxy;
    if (own || (judgedHere && !options_.peerAllowed(peerAddress_, port_)))
    {
        failure_ = own ? FetchFailure::OwnAddress : FetchFailure::Refused;
        socket_.reset();
        owner_->onOriginEnded(*this, OriginConnectorOwner::End::Refused);
        return;
    }
    linked_ = true;
    lastHeardMs_ = headDueFromMs_ = platform::tickCount();
    if (!peerAddress_.empty())
    {
        hosts_.remember(host_, peerAddress_, options_.settings.useProxy ? nullptr : options_.credentials);
    }
    if (options_.tls == nullptr)
    {
        connected_ = true;
        owner_->onOriginConnected(*this);
        return;
    }
    if (options_.settings.useProxy)
    {
        // The upstream proxy opens a tunnel; the TLS inside it is the origin's.
        std::string target = originHost_.find(':') != std::string::npos ? "[" + originHost_ + "]" : originHost_;
        target += ":" + std::to_string(originPort_);
        const std::string ask = "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n\r\n";
        tunnelAsked_ = true;
        if (socket_->send(socket_->handle(), ask.data(), static_cast<int64_t>(ask.size())) !=
            static_cast<int64_t>(ask.size()))
        {
            attemptFailed(FetchFailure::ProxyFailed);
        }
        return;
    }
    beginTls({});
}

void OriginConnector::beginTls(std::string_view early)
{
    session_ = tls::TlsSession::client(*options_.tls, originHost_, originPort_);
    if (session_ == nullptr)
    {
        endUntrusted(tls::TlsFailure::Protocol);
        return;
    }
    if (!flushTls())
    {
        return;
    }
    if (!early.empty())
    {
        takeTls(early);
    }
}

bool OriginConnector::flushTls()
{
    std::string& out = session_->outgoing();
    while (!out.empty())
    {
        const int64_t taken = socket_->send(socket_->handle(), out.data(), static_cast<int64_t>(out.size()));
        if (taken <= 0)
        {
            break; // the rest goes at the next Writable
        }
        out.erase(0, static_cast<size_t>(taken));
    }
    return true;
}

void OriginConnector::endAs(OriginConnectorOwner::End end)
{
    socket_.reset();
    connected_ = false;
    linked_ = false;
    owner_->onOriginEnded(*this, end);
}

void OriginConnector::endUntrusted(tls::TlsFailure failure)
{
    tlsFailure_ = failure;
    endAs(OriginConnectorOwner::End::Untrusted);
}

bool OriginConnector::tlsResumed() const
{
    return session_ != nullptr && session_->resumed();
}

void OriginConnector::takeProxyAnswer(const char* bytes, int length)
{
    tunnelAnswer_.append(bytes, static_cast<size_t>(length));
    const std::optional<size_t> end = HttpHead::findEnd(tunnelAnswer_);
    if (!end)
    {
        if (tunnelAnswer_.size() > HttpHead::MaxLength)
        {
            attemptFailed(FetchFailure::ProxyFailed);
        }
        return;
    }
    const HttpHead head = HttpHead::parse(tunnelAnswer_, HttpHead::Kind::Reply);
    if (head.status() < 200 || head.status() > 299)
    {
        // The upstream proxy could not (or would not) reach the site.
        failure_ = FetchFailure::ProxyFailed;
        endAs(OriginConnectorOwner::End::Unreachable);
        return;
    }
    const std::string rest = tunnelAnswer_.substr(*end);
    tunnelAsked_ = false;
    std::string().swap(tunnelAnswer_);
    beginTls(rest);
}

void OriginConnector::takeTls(std::string_view bytes)
{
    const std::weak_ptr<int> alive = life_;
    plain_.clear();
    const tls::TlsSession::State state = session_->receive(bytes, plain_);
    (void)flushTls();
    if (state == tls::TlsSession::State::Failed && !connected_)
    {
        endUntrusted(session_->failure());
        return;
    }
    if (!connected_ && state != tls::TlsSession::State::Handshaking && session_->clientCertificateAsked())
    {
        // Some origins finish the handshake without the certificate they asked for and refuse
        // in their reply instead: either way the page is one only the user's own certificate
        // opens, which the browser holds.
        endUntrusted(tls::TlsFailure::ClientCertificate);
        return;
    }
    if (!connected_ && state != tls::TlsSession::State::Handshaking)
    {
        connected_ = true;
        lastHeardMs_ = headDueFromMs_ = platform::tickCount();
        if (options_.tlsEstablished)
        {
            options_.tlsEstablished(*this);
        }
        owner_->onOriginConnected(*this);
        if (alive.expired())
        {
            return;
        }
    }
    if (!plain_.empty())
    {
        heard_ = true;
        lastHeardMs_ = platform::tickCount();
        std::string delivered;
        delivered.swap(plain_);
        owner_->onOriginData(*this, delivered.data(), static_cast<int>(delivered.size()));
        if (alive.expired())
        {
            return;
        }
    }
    if (state == tls::TlsSession::State::Closed)
    {
        endAs(OriginConnectorOwner::End::Clean);
    }
    else if (state == tls::TlsSession::State::Failed)
    {
        endAs(OriginConnectorOwner::End::Broken);
    }
    else if (writeBlocked_ && session_->outgoing().size() <= tls::TlsSession::OutgoingLimit)
    {
        writeBlocked_ = false;
        owner_->onOriginWritable(*this);
    }
}

int64_t OriginConnector::send(const char* bytes, int64_t length)
{
    if (!connected_ || socket_ == nullptr || length <= 0)
    {
        return 0;
    }
    int64_t taken = 0;
    if (session_ != nullptr)
    {
        taken = static_cast<int64_t>(session_->send(std::string_view(bytes, static_cast<size_t>(length))));
        (void)flushTls();
        writeBlocked_ = taken < length;
    }
    else
    {
        taken = socket_->send(socket_->handle(), bytes, length);
    }
    if (taken > 0 && !heard_)
    {
        // An origin still taking a long request is not silent: its time runs from the last
        // bytes it took.
        lastHeardMs_ = platform::tickCount();
    }
    if (taken > 0 && !headArrived_)
    {
        headDueFromMs_ = platform::tickCount();
    }
    return taken;
}

void OriginConnector::setReadingPaused(bool paused)
{
    if (socket_ != nullptr)
    {
        socket_->setReadingPaused(socket_->handle(), paused);
    }
}

bool OriginConnector::receiveInto(platform::SplicePipe& pipe, int64_t limit)
{
    if (!connected_ || socket_ == nullptr || session_ != nullptr || tunnelAsked_ || limit <= 0)
    {
        return false;
    }
    socket_->setReceivePipe(&pipe, limit);
    return true;
}

bool OriginConnector::isReadingPaused() const
{
    return socket_ != nullptr && socket_->isReadingPaused(socket_->handle());
}

void OriginConnector::onTick(AsyncSocket& socket)
{
    // A TLS handshake (or the upstream proxy's answer to its CONNECT) that does not come is
    // silence too, even where the owner's own traffic has no limit.
    const bool handshaking = linked_ && !connected_;
    if (&socket != socket_.get() || !linked_ || idle_ || (!options_.silenceLimits && !handshaking))
    {
        return;
    }
    // A paused connection is silent because the browser is behind, not the origin.
    if (socket_->isReadingPaused(socket_->handle()))
    {
        lastHeardMs_ = platform::tickCount();
        return;
    }
    const uint64_t timeout = static_cast<uint64_t>(options_.settings.timeoutSeconds) * 1000u;
    const uint64_t limit = heard_ ? options_.replySilenceMs : timeout;
    const uint32_t now = platform::tickCount();
    // A head that trickles in holds the browser no longer than one that does not come at all.
    const bool headLate = options_.headLimit && connected_ && !headArrived_ && now - headDueFromMs_ > timeout;
    if (headLate || now - lastHeardMs_ > limit)
    {
        if (!heard_ || headLate)
        {
            failure_ = FetchFailure::TimedOut;
        }
        endAs(OriginConnectorOwner::End::Silent);
    }
}

void OriginConnector::onAcceptedEvent(AsyncSocket&, SocketEvent, SocketHandle) {}

void OriginConnector::onAcceptedData(AsyncSocket&, const char*, int, SocketHandle) {}

void OriginConnector::onSocketEvent(AsyncSocket& socket, SocketEvent event)
{
    if (&socket != socket_.get())
    {
        return;
    }
    switch (event)
    {
    case SocketEvent::Connecting:
        return;
    case SocketEvent::LookupFailed:
    case SocketEvent::Failed:
        if (connected_)
        {
            endAs(OriginConnectorOwner::End::Broken);
            return;
        }
        if (session_ != nullptr)
        {
            endUntrusted(tls::TlsFailure::Protocol);
            return;
        }
        attemptFailed(connectFailure(event));
        return;
    case SocketEvent::Connected:
        onConnected();
        return;
    case SocketEvent::Writable:
        if (session_ != nullptr)
        {
            (void)flushTls();
            if (!connected_ || session_->outgoing().size() > tls::TlsSession::OutgoingLimit)
            {
                return;
            }
            writeBlocked_ = false;
        }
        if (connected_)
        {
            owner_->onOriginWritable(*this);
        }
        return;
    case SocketEvent::Closed:
    {
        if (session_ != nullptr && !connected_)
        {
            // Hung up on in the handshake: not a TLS origin, or one that wanted more of us.
            const bool asked = session_->clientCertificateAsked();
            endUntrusted(asked ? tls::TlsFailure::ClientCertificate : tls::TlsFailure::Protocol);
            return;
        }
        if (tunnelAsked_)
        {
            attemptFailed(FetchFailure::ProxyFailed);
            return;
        }
        // Over TLS only the origin's close_notify (seen in takeTls) is an orderly end.
        const bool broken = socket_->endedByError() || session_ != nullptr;
        if (!heard_ && options_.earlyCloseIsFailedAttempt)
        {
            attemptFailed(options_.settings.useProxy ? FetchFailure::ProxyFailed : FetchFailure::Unreachable);
            return;
        }
        endAs(broken ? OriginConnectorOwner::End::Broken : OriginConnectorOwner::End::Clean);
        return;
    }
    }
}

void OriginConnector::onSocketData(AsyncSocket& socket, const char* bytes, int length)
{
    if (&socket != socket_.get() || length <= 0)
    {
        return;
    }
    if (tunnelAsked_)
    {
        takeProxyAnswer(bytes, length);
        return;
    }
    if (session_ != nullptr)
    {
        takeTls(std::string_view(bytes, static_cast<size_t>(length)));
        return;
    }
    heard_ = true;
    lastHeardMs_ = platform::tickCount();
    owner_->onOriginData(*this, bytes, length);
}

void OriginConnector::onSocketSpliced(AsyncSocket& socket, int64_t length)
{
    if (&socket != socket_.get() || length <= 0)
    {
        return;
    }
    heard_ = true;
    lastHeardMs_ = platform::tickCount();
    owner_->onOriginSpliced(*this, length);
}

} // namespace tarvello
