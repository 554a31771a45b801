#include "origin/OriginPool.h"

#include "foundation/AsciiFold.h"
#include "foundation/HttpReplyReader.h"
#include "origin/ConnectionReuse.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

#include <algorithm>
#include <charconv>

namespace tarvello
{

namespace
{

std::string folded(const std::string& text)
{
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// The "timeout=N" of a "Keep-Alive" value, in seconds; none when it has no readable one.
std::optional<uint32_t> keepAliveTimeout(std::string_view value)
{
    while (!value.empty())
    {
        const size_t comma = value.find(',');
        std::string_view element = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        while (!element.empty() && (element.front() == ' ' || element.front() == '\t'))
        {
            element.remove_prefix(1);
        }
        constexpr std::string_view Name = "timeout=";
        if (element.size() <= Name.size() || !ascii::equalsFold(element.substr(0, Name.size()), Name))
        {
            continue;
        }
        element.remove_prefix(Name.size());
        uint32_t seconds = 0;
        const auto [end, error] = std::from_chars(element.data(), element.data() + element.size(), seconds);
        if (error == std::errc() && end != element.data())
        {
            return seconds;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

OriginPool::OriginPool(Limits limits, std::function<void(const std::string&)> log)
    : limits_(limits), log_(std::move(log)), timer_(std::make_unique<platform::Timer>([this] { dropExpired(); }))
{
}

OriginPool::~OriginPool() = default;

std::string OriginPool::keyOf(const std::string& host, uint32_t port, const OriginConnector::Options& options)
{
    std::string key = folded(host) + ":" + std::to_string(port);
    if (options.settings.useProxy)
    {
        key += " via " + folded(options.settings.proxyName) + ":" + std::to_string(options.settings.proxyPort);
    }
    // The context's address tells contexts apart: one trusting other authorities never gets a
    // connection verified by another.
    key += " tls " + std::to_string(reinterpret_cast<uintptr_t>(options.tls));
    return key;
}

std::unique_ptr<OriginConnector> OriginPool::connect(OriginConnectorOwner& owner, HostTable& hosts,
                                                     const std::string& host, uint32_t port,
                                                     OriginConnector::Options options, bool fresh)
{
    options.pooled = true;
    if (!fresh)
    {
        const std::string key = keyOf(host, port, options);
        // The newest first: the least likely to have been closed by the origin meanwhile.
        for (auto idle = idle_.rbegin(); idle != idle_.rend(); ++idle)
        {
            const OriginConnector& candidate = *idle->connector;
            if (idle->key != key ||
                (options.peerAllowed && !options.peerAllowed(candidate.checkedAddress(), candidate.originPort())))
            {
                continue;
            }
            std::unique_ptr<OriginConnector> taken = std::move(idle->connector);
            idle_.erase(std::next(idle).base());
            rearm();
            taken->reuse(owner, std::move(options));
            ++figures_.reuses;
            return taken;
        }
    }
    if (options.tls != nullptr)
    {
        options.tlsEstablished = [this](const OriginConnector& connector) { noteHandshake(connector); };
    }
    return std::make_unique<OriginConnector>(owner, hosts, host, port, std::move(options));
}

bool OriginPool::mayReuse(const OriginConnector& connector, const HttpReplyReader& reply)
{
    if (!connector.asksToReuse() || !connector.isConnected() || !reply.headReadable() || !reply.endsBeforeClose() ||
        reply.overrun())
    {
        return false;
    }
    return ConnectionReuse::asked(reply.head());
}

uint32_t OriginPool::idleLimitMs(const HttpReplyReader& reply, uint32_t limit)
{
    const std::optional<std::string_view> value = reply.head().field("Keep-Alive");
    const std::optional<uint32_t> seconds = value ? keepAliveTimeout(*value) : std::nullopt;
    if (!seconds)
    {
        return limit;
    }
    // A second short of the origin's own limit, so that the next request does not meet its close.
    if (*seconds <= 1)
    {
        return 0;
    }
    return std::min<uint64_t>(limit, (static_cast<uint64_t>(*seconds) - 1) * 1000u);
}

void OriginPool::giveBack(std::unique_ptr<OriginConnector> connector, const HttpReplyReader& reply)
{
    if (connector == nullptr || !mayReuse(*connector, reply))
    {
        return;
    }
    const uint32_t limitMs = idleLimitMs(reply, limits_.idleMs);
    if (limitMs == 0 || limits_.perHost == 0 || limits_.overall == 0)
    {
        return;
    }
    const std::string key = keyOf(connector->originHost(), connector->originPort(), connector->options());
    const auto sameKey = [&key](const IdleConnection& idle) { return idle.key == key; };
    if (static_cast<size_t>(std::count_if(idle_.begin(), idle_.end(), sameKey)) >= limits_.perHost)
    {
        idle_.erase(std::find_if(idle_.begin(), idle_.end(), sameKey));
    }
    if (idle_.size() >= limits_.overall)
    {
        idle_.erase(idle_.begin());
    }
    connector->setIdle(*this);
    idle_.push_back(IdleConnection{key, std::move(connector), platform::tickCount(), limitMs});
    rearm();
}

size_t OriginPool::idleCount(const std::string& host, uint32_t port) const
{
    const std::string prefix = folded(host) + ":" + std::to_string(port) + " ";
    return static_cast<size_t>(std::count_if(idle_.begin(), idle_.end(),
                                             [&prefix](const IdleConnection& idle)
                                             { return idle.key.compare(0, prefix.size(), prefix) == 0; }));
}

void OriginPool::clear()
{
    idle_.clear();
    timer_->stop();
}

void OriginPool::drop(const OriginConnector& connector)
{
    std::erase_if(idle_, [&connector](const IdleConnection& idle) { return idle.connector.get() == &connector; });
    rearm();
}

void OriginPool::dropExpired()
{
    const uint32_t now = platform::tickCount();
    std::erase_if(idle_, [now](const IdleConnection& idle) { return now - idle.sinceMs >= idle.limitMs; });
    rearm();
}

void OriginPool::rearm()
{
    if (idle_.empty())
    {
        timer_->stop();
        return;
    }
    const uint32_t now = platform::tickCount();
    uint32_t soonest = UINT32_MAX;
    for (const IdleConnection& idle : idle_)
    {
        const uint32_t age = now - idle.sinceMs;
        soonest = std::min(soonest, age >= idle.limitMs ? 0u : idle.limitMs - age);
    }
    timer_->start(soonest);
}

void OriginPool::noteHandshake(const OriginConnector& connector)
{
    const bool resumed = connector.tlsResumed();
    ++(resumed ? figures_.resumedHandshakes : figures_.fullHandshakes);
    if (log_)
    {
        log_("TLS to " + connector.originHost() + ":" + std::to_string(connector.originPort()) +
             (resumed ? ", session resumed" : ", full handshake"));
    }
}

void OriginPool::onOriginConnected(OriginConnector& /*connector*/) {}

void OriginPool::onOriginWritable(OriginConnector& /*connector*/) {}

void OriginPool::onOriginData(OriginConnector& connector, const char* /*bytes*/, int /*length*/)
{
    // Nothing was asked: whatever comes belongs to no request, and the connection cannot be
    // trusted to frame the next reply.
    drop(connector);
}

void OriginPool::onOriginEnded(OriginConnector& connector, End /*end*/)
{
    drop(connector);
}

} // namespace tarvello
