#include "front/Tunnel.h"

#include "foundation/HttpHead.h"
#include "foundation/SettingsStore.h"
#include "foundation/Url.h"
#include "front/RequestRules.h"
#include "origin/HostTable.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

#include <algorithm>

namespace tarvello
{

namespace
{

constexpr const char* Base = "BASE";
// Bytes offered to a socket in one send.
constexpr size_t SendChunk = 1024 * 1024;
constexpr size_t MaxHostLength = 255;

bool isPortSeparator(char c)
{
    return c == ',' || c == ';' || c == ' ' || c == '\t';
}

// Characters a host name or address literal may hold: anything printable that cannot change
// what the rest of the target means.
bool isHostCharacter(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != '/' && c != '\\' && c != '@' && c != '?' && c != '#' && c != '[' && c != ']' &&
           c != '%';
}

} // namespace

// --- settings and rules -------------------------------------------------------------------------

TunnelSettings TunnelSettings::read(const SettingsStore& settings)
{
    TunnelSettings result;
    static_cast<OriginSettings&>(result) = OriginSettings::read(settings);
    if (const char* ports = settings.getString(Base, "_TUNNELPORTS"))
    {
        result.tunnelPorts = ports;
    }
    return result;
}

void TunnelSettings::writeDefaults(SettingsStore& settings)
{
    if (settings.getString(Base, "_TUNNELPORTS") == nullptr)
    {
        settings.setString(Base, "_TUNNELPORTS", DefaultTunnelPorts);
    }
}

std::string Tunnel::Endpoint::text() const
{
    const bool literal = host.find(':') != std::string::npos;
    return (literal ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool Tunnel::parseConnect(const HttpHead& head, std::string& target)
{
    if (!head.complete() || !RequestRules::equalsFolded(head.method(), "CONNECT"))
    {
        return false;
    }
    target.assign(head.target());
    return true;
}

std::vector<uint32_t> Tunnel::parsePorts(std::string_view tunnelPorts)
{
    std::vector<uint32_t> ports;
    size_t i = 0;
    while (i < tunnelPorts.size())
    {
        while (i < tunnelPorts.size() && isPortSeparator(tunnelPorts[i]))
        {
            ++i;
        }
        size_t end = i;
        while (end < tunnelPorts.size() && !isPortSeparator(tunnelPorts[end]))
        {
            ++end;
        }
        const std::optional<uint16_t> port = Url::parsePort(tunnelPorts.substr(i, end - i));
        if (port && std::find(ports.begin(), ports.end(), *port) == ports.end())
        {
            ports.push_back(*port);
        }
        i = end;
    }
    return ports;
}

bool Tunnel::isLoopbackHost(std::string_view host)
{
    return OriginConnector::isLoopbackHost(host);
}

Tunnel::Verdict Tunnel::check(std::string_view target, std::string_view tunnelPorts, uint32_t ownPort,
                              Endpoint& endpoint)
{
    std::string_view host;
    std::string_view portText;
    if (!target.empty() && target.front() == '[')
    {
        const size_t close = target.find(']');
        if (close == std::string_view::npos || close + 1 >= target.size() || target[close + 1] != ':')
        {
            return Verdict::BadTarget;
        }
        host = target.substr(1, close - 1);
        portText = target.substr(close + 2);
        const bool literal = !host.empty() && std::all_of(host.begin(), host.end(),
                                                          [](char c) {
                                                              return c == ':' || c == '.' || (c >= '0' && c <= '9') ||
                                                                     (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                                                          });
        if (!literal || host.find(':') == std::string_view::npos)
        {
            return Verdict::BadTarget;
        }
    }
    else
    {
        const size_t colon = target.rfind(':');
        if (colon == std::string_view::npos)
        {
            return Verdict::BadTarget;
        }
        host = target.substr(0, colon);
        portText = target.substr(colon + 1);
        if (host.empty() || host.size() > MaxHostLength || !std::all_of(host.begin(), host.end(), isHostCharacter) ||
            host.find(':') != std::string_view::npos)
        {
            return Verdict::BadTarget;
        }
    }
    const std::optional<uint16_t> parsed = Url::parsePort(portText);
    if (!parsed)
    {
        return Verdict::BadTarget;
    }
    const uint32_t port = *parsed;
    if (port == ownPort && isLoopbackHost(host))
    {
        return Verdict::OwnAddress;
    }
    const std::vector<uint32_t> allowed = parsePorts(tunnelPorts);
    if (std::find(allowed.begin(), allowed.end(), port) == allowed.end())
    {
        return Verdict::PortNotAllowed;
    }
    endpoint.host.assign(host);
    endpoint.port = port;
    return Verdict::Allowed;
}

std::string Tunnel::refusalPage(Verdict verdict, std::string_view tunnelPorts)
{
    std::string reason;
    if (verdict == Verdict::OwnAddress)
    {
        reason = "Tarvello no abre t&uacute;neles hacia s&iacute; mismo.";
    }
    else
    {
        // Only the ports as read are shown: the setting's text is not echoed.
        const std::vector<uint32_t> ports = parsePorts(tunnelPorts);
        if (ports.empty())
        {
            reason = "Tarvello no tiene puertos permitidos para conexiones seguras (opci&oacute;n _TUNNELPORTS).";
        }
        else
        {
            reason = "Tarvello s&oacute;lo abre conexiones seguras hacia ";
            reason += ports.size() == 1 ? "el puerto " : "los puertos ";
            for (size_t i = 0; i < ports.size(); ++i)
            {
                reason += (i == 0 ? "" : ", ") + std::to_string(ports[i]);
            }
            reason += ".";
        }
    }
    return "HTTP/1.0 403 Forbidden\r\nContent-type: text/html\r\n\r\n<HTML><BODY><H1>Tarvello -- Conexi&oacute;n no "
           "permitida</H1>" +
           reason + "</BODY></HTML>";
}

// --- pending bytes ------------------------------------------------------------------------------

void Tunnel::Pending::append(const char* bytes, size_t length)
{
    if (offset_ == data_.size())
    {
        data_.clear();
        offset_ = 0;
    }
    else if (offset_ >= data_.size() / 2)
    {
        // Each byte moves at most once more than it is appended: linear overall.
        data_.erase(0, offset_);
        offset_ = 0;
    }
    data_.append(bytes, length);
}

std::string_view Tunnel::Pending::view() const
{
    return std::string_view(data_).substr(offset_);
}

void Tunnel::Pending::consume(size_t count)
{
    offset_ = std::min(data_.size(), offset_ + count);
    if (offset_ == data_.size())
    {
        data_.clear();
        offset_ = 0;
    }
}

// --- the tunnel ---------------------------------------------------------------------------------

Tunnel::Tunnel(TunnelOwner& owner, AsyncSocket& listener, SocketHandle browser, Endpoint target,
               TunnelSettings settings, HostTable& hostTable)
    : owner_(owner), listener_(listener), browser_(browser), target_(std::move(target)), settings_(std::move(settings)),
      hostTable_(hostTable), lastActivityTick_(platform::tickCount())
{
}

Tunnel::~Tunnel() = default;

int Tunnel::start(std::string_view early)
{
    if (state_ != State::Idle)
    {
        return 1;
    }
    if (!early.empty())
    {
        toOrigin_.append(early.data(), early.size());
    }
    lastActivityTick_ = platform::tickCount();
    if (!attempt())
    {
        state_ = State::Idle;
        return 0;
    }
    updateReading();
    return 1;
}

bool Tunnel::attempt()
{
    OriginConnector::Options options;
    options.settings = settings_;
    options.ownPort = listener_.localPort();
    // A tunnel may stay quiet for minutes; only the upstream proxy's handshake has a time-out.
    options.silenceLimits = false;
    options.earlyCloseIsFailedAttempt = settings_.useProxy;
    origin_ = std::make_unique<OriginConnector>(*this, hostTable_, target_.host, target_.port, options);
    if (origin_->start() != OriginConnector::Start::Started)
    {
        dropOrigin();
        return false;
    }
    state_ = State::Connecting;
    return true;
}

void Tunnel::dropOrigin()
{
    if (origin_ != nullptr)
    {
        attemptsMade_ = origin_->attemptsMade();
        origin_.reset();
    }
    handshakeTimer_.reset();
}

void Tunnel::onOriginConnected(OriginConnector& /*connector*/)
{
    originWritable_ = true;
    originPaused_ = false;
    proxyAnswer_.clear();
    handshake_.clear();
    handshakeSent_ = 0;
    if (!settings_.useProxy)
    {
        open(nullptr, 0);
        return;
    }
    state_ = State::ProxyHandshake;
    // The upstream proxy must answer within the time-out; else the attempt failed.
    handshakeTimer_ = std::make_unique<platform::Timer>(
        [this]
        {
            if (state_ == State::ProxyHandshake && origin_ != nullptr)
            {
                state_ = State::Connecting;
                origin_->failAttempt();
            }
        });
    handshakeTimer_->start(static_cast<uint64_t>(settings_.timeoutSeconds) * 1000u);
    const std::string where = target_.text();
    handshake_ = "CONNECT " + where + " HTTP/1.0\r\nHost: " + where + "\r\n\r\n";
    sendHandshake();
}

void Tunnel::sendHandshake()
{
    while (originWritable_ && handshakeSent_ < handshake_.size())
    {
        const int64_t offered = static_cast<int64_t>(handshake_.size() - handshakeSent_);
        const int64_t accepted = origin_->send(handshake_.data() + handshakeSent_, offered);
        if (accepted > 0)
        {
            handshakeSent_ += static_cast<size_t>(accepted);
        }
        if (accepted < offered)
        {
            originWritable_ = false;
        }
    }
}

void Tunnel::onProxyAnswer(const char* bytes, int length)
{
    proxyAnswer_.append(bytes, static_cast<size_t>(length));
    const HttpHead head = HttpHead::parse(proxyAnswer_, HttpHead::Kind::Reply);
    if (head.result() == HttpHead::Parse::NeedMore)
    {
        return;
    }
    if (!head.complete() || head.status() < 200 || head.status() > 299)
    {
        // The upstream proxy answered and refused (or answered nonsense): another attempt would
        // hear the same.
        dropOrigin();
        fail(RequestRules::SiteNotFoundReply);
        return;
    }
    std::string answer;
    answer.swap(proxyAnswer_);
    open(answer.data() + head.length(), answer.size() - head.length());
}

void Tunnel::open(const char* rest, size_t length)
{
    state_ = State::Open;
    handshakeTimer_.reset();
    toBrowser_.append(EstablishedReply.data(), EstablishedReply.size());
    ownBytesPending_ = static_cast<int64_t>(EstablishedReply.size());
    if (length > 0)
    {
        toBrowser_.append(rest, length);
        noteBytesPassed();
    }
    if (!flushToBrowser())
    {
        return;
    }
    if (!toOrigin_.empty())
    {
        noteBytesPassed();
    }
    if (!flushToOrigin())
    {
        return;
    }
    updateReading();
}

bool Tunnel::flushToBrowser()
{
    while (browserWritable_ && !toBrowser_.empty())
    {
        const std::string_view pending = toBrowser_.view();
        const int64_t offered = static_cast<int64_t>(std::min(pending.size(), SendChunk));
        const int64_t accepted = listener_.send(browser_, pending.data(), offered);
        if (accepted > 0)
        {
            const int64_t own = std::min(accepted, ownBytesPending_);
            ownBytesPending_ -= own;
            toBrowser_.consume(static_cast<size_t>(accepted));
            if (accepted > own)
            {
                owner_.onTunnelRelayed(*this, accepted - own);
            }
        }
        if (accepted < offered)
        {
            browserWritable_ = false;
        }
    }
    if (state_ == State::Ending && toBrowser_.empty())
    {
        finish();
        return false;
    }
    updateReading();
    return true;
}

bool Tunnel::flushToOrigin()
{
    if (origin_ == nullptr || state_ != State::Open)
    {
        return true;
    }
    while (originWritable_ && !toOrigin_.empty())
    {
        const std::string_view pending = toOrigin_.view();
        const int64_t offered = static_cast<int64_t>(std::min(pending.size(), SendChunk));
        const int64_t accepted = origin_->send(pending.data(), offered);
        if (accepted > 0)
        {
            toOrigin_.consume(static_cast<size_t>(accepted));
        }
        if (accepted < offered)
        {
            originWritable_ = false;
        }
    }
    updateReading();
    return true;
}

void Tunnel::updateReading()
{
    // Stop reading a side while the other side has PendingLimit bytes or more waiting; read it
    // again once the backlog is below half of that.
    if (origin_ != nullptr)
    {
        const int64_t backlog = toBrowser_.size();
        const bool pause = originPaused_ ? backlog >= PendingLimit / 2 : backlog >= PendingLimit;
        if (pause != originPaused_)
        {
            originPaused_ = pause;
            origin_->setReadingPaused(pause);
        }
    }
    // Once the origin has closed, the browser's bytes have nowhere to go: it is read (and its
    // bytes dropped) so that its close is seen.
    const int64_t backlog = state_ == State::Ending ? 0 : toOrigin_.size();
    const bool pause = browserPaused_ ? backlog >= PendingLimit / 2 : backlog >= PendingLimit;
    if (pause != browserPaused_)
    {
        browserPaused_ = pause;
        listener_.setReadingPaused(browser_, pause);
    }
}

void Tunnel::noteBytesPassed()
{
    const uint32_t now = platform::tickCount();
    lastActivityTick_ = now;
    if (!reportedOnce_ || now - lastReportTick_ >= ActivityReportMs)
    {
        reportedOnce_ = true;
        lastReportTick_ = now;
        owner_.onTunnelActivity(*this);
    }
}

bool Tunnel::blocksLookAhead(uint32_t now) const
{
    if (state_ != State::Open && state_ != State::Ending)
    {
        return true;
    }
    return now - lastActivityTick_ < IdleAfterMs;
}

void Tunnel::onBrowserData(const char* bytes, int length)
{
    if (length <= 0 || state_ == State::Ending)
    {
        return;
    }
    toOrigin_.append(bytes, static_cast<size_t>(length));
    if (state_ == State::Open)
    {
        noteBytesPassed();
        if (!flushToOrigin())
        {
            return;
        }
    }
    updateReading();
}

void Tunnel::onBrowserWritable()
{
    browserWritable_ = true;
    (void)flushToBrowser();
}

void Tunnel::onBrowserClosed()
{
    // The browser's handle goes with its close, so nothing can wait here: what is pending for
    // the origin gets one more send.
    if (state_ == State::Open)
    {
        originWritable_ = true;
        (void)flushToOrigin();
    }
    finish();
}

void Tunnel::originClosed()
{
    dropOrigin();
    state_ = State::Ending;
    toOrigin_ = Pending();
    if (!flushToBrowser())
    {
        return;
    }
    updateReading();
}

void Tunnel::fail(std::string_view reply)
{
    dropOrigin();
    (void)listener_.send(browser_, reply.data(), static_cast<int64_t>(reply.size()));
    finish();
}

void Tunnel::finish()
{
    dropOrigin();
    owner_.onTunnelDone(*this);
}

// --- origin connection events -------------------------------------------------------------------

void Tunnel::onOriginWritable(OriginConnector& /*connector*/)
{
    originWritable_ = true;
    if (state_ == State::ProxyHandshake)
    {
        sendHandshake();
    }
    else
    {
        (void)flushToOrigin();
    }
}

void Tunnel::onOriginEnded(OriginConnector& /*connector*/, End end)
{
    switch (end)
    {
    case End::Unreachable:
    case End::Untrusted: // a tunnel speaks no TLS of its own
        dropOrigin();
        fail(RequestRules::SiteNotFoundReply);
        return;
    case End::Refused:
        // A name that resolved to the proxy's own address: refused like the address itself,
        // before a byte was sent (else the proxy would tunnel into itself).
        dropOrigin();
        fail(refusalPage(Verdict::OwnAddress, settings_.tunnelPorts));
        return;
    case End::Clean:
    case End::Broken:
    case End::Silent:
        if (state_ == State::Connecting || state_ == State::ProxyHandshake)
        {
            dropOrigin();
            fail(RequestRules::SiteNotFoundReply);
            return;
        }
        originClosed();
        return;
    }
}

void Tunnel::onOriginData(OriginConnector& /*connector*/, const char* bytes, int length)
{
    if (length <= 0)
    {
        return;
    }
    owner_.onTunnelReceived(*this, length);
    if (state_ == State::ProxyHandshake)
    {
        onProxyAnswer(bytes, length);
        return;
    }
    if (state_ != State::Open)
    {
        return;
    }
    toBrowser_.append(bytes, static_cast<size_t>(length));
    noteBytesPassed();
    (void)flushToBrowser();
}

} // namespace tarvello
