#include "engine/OriginConnector.h"

#include "engine/HostTable.h"
#include "foundation/AsciiFold.h"
#include "foundation/SettingsStore.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"
#include "prefetch/LookAheadSafety.h"

#include <algorithm>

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
      attemptsLeft_(options_.settings.attempts)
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
    // An origin or upstream proxy that is this proxy would pass the request round for ever; a
    // port that is no port can never be reached. Both are told from the loop like any other end.
    if (isOwnAddress(host_, port_, options_.ownPort))
    {
        endSoon_ = OriginConnectorOwner::End::Refused;
    }
    else if (port_ == 0 || port_ > 65535)
    {
        endSoon_ = OriginConnectorOwner::End::Unreachable;
    }
    if (endSoon_)
    {
        retryTimer_ = std::make_unique<platform::Timer>([this] { retryWhenAllowed(); });
        retryTimer_->start(0);
        return Start::Started;
    }
    return attempt() ? Start::Started : Start::NoSocket;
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
    attemptFailed();
}

void OriginConnector::attemptFailed()
{
    socket_.reset();
    connected_ = false;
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

void OriginConnector::retryWhenAllowed()
{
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
        owner_->onOriginEnded(*this, OriginConnectorOwner::End::Unreachable);
    }
}

void OriginConnector::onConnected()
{
    (void)socket_->peerAddress(socket_->handle(), peerAddress_);
    // A name that led back to this proxy is refused like its address, before a byte is sent.
    const auto number = LookAheadSafety::parseIpv4(peerAddress_);
    const bool own = options_.ownPort != 0 && port_ == options_.ownPort && number && isLoopbackNumber(*number);
    if (own || (options_.peerAllowed && !options_.peerAllowed(peerAddress_, port_)))
    {
        socket_.reset();
        owner_->onOriginEnded(*this, OriginConnectorOwner::End::Refused);
        return;
    }
    connected_ = true;
    lastHeardMs_ = platform::tickCount();
    if (!peerAddress_.empty())
    {
        hosts_.remember(host_, peerAddress_, options_.settings.useProxy ? nullptr : options_.credentials);
    }
    owner_->onOriginConnected(*this);
}

int64_t OriginConnector::send(const char* bytes, int64_t length)
{
    if (!connected_ || socket_ == nullptr || length <= 0)
    {
        return 0;
    }
    const int64_t taken = socket_->send(socket_->handle(), bytes, length);
    if (taken > 0 && !heard_)
    {
        // An origin still taking a long request is not silent: its time runs from the last
        // bytes it took.
        lastHeardMs_ = platform::tickCount();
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

bool OriginConnector::isReadingPaused() const
{
    return socket_ != nullptr && socket_->isReadingPaused(socket_->handle());
}

void OriginConnector::onTick(AsyncSocket& socket)
{
    if (&socket != socket_.get() || !connected_ || !options_.silenceLimits)
    {
        return;
    }
    // A paused connection is silent because the browser is behind, not the origin.
    if (socket_->isReadingPaused(socket_->handle()))
    {
        lastHeardMs_ = platform::tickCount();
        return;
    }
    const uint64_t limit =
        heard_ ? options_.replySilenceMs : static_cast<uint64_t>(options_.settings.timeoutSeconds) * 1000u;
    if (platform::tickCount() - lastHeardMs_ > limit)
    {
        socket_.reset();
        owner_->onOriginEnded(*this, OriginConnectorOwner::End::Silent);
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
            socket_.reset();
            owner_->onOriginEnded(*this, OriginConnectorOwner::End::Broken);
            return;
        }
        attemptFailed();
        return;
    case SocketEvent::Connected:
        onConnected();
        return;
    case SocketEvent::Writable:
        if (connected_)
        {
            owner_->onOriginWritable(*this);
        }
        return;
    case SocketEvent::Closed:
    {
        const bool broken = socket_->endedByError();
        if (!heard_ && options_.earlyCloseIsFailedAttempt)
        {
            attemptFailed();
            return;
        }
        socket_.reset();
        connected_ = false;
        owner_->onOriginEnded(*this, broken ? OriginConnectorOwner::End::Broken : OriginConnectorOwner::End::Clean);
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
    heard_ = true;
    lastHeardMs_ = platform::tickCount();
    owner_->onOriginData(*this, bytes, length);
}

} // namespace tarvello
