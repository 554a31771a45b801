#pragma once

#include "origin/OriginConnector.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvello
{

class HostTable;
class HttpHead;
class HttpReplyReader;

namespace platform
{
class Timer;
}

// The connections to origins (or to the upstream proxy in their place) kept open between
// requests, shared by the browser's fetches and the look-ahead: on the real network each new
// connection costs a round trip more than a kept one, and a new TLS one two more again.
//
// Every connection it makes asks to be kept (HTTP/1.1, "Connection: keep-alive": see
// OriginConnector::asksToReuse). A connection is kept after a reply that ended by its framing
// (HttpReplyReader::endsBeforeClose: Content-Length, the chunked end, or no body) with nothing
// beyond it, whose head asks to keep it (ConnectionReuse::asked: no "close", and an HTTP/1.0 reply
// must say "keep-alive"), and only while nothing of its request is
// still unsent. It is handed out again only for the same host and port (its name folded), the
// same upstream proxy and the same TLS context (plain ones apart from all of them), to an owner
// whose peer check (the look-ahead's) allows the address it reached. At most PerHost kept
// connections per such key and Overall in all (the oldest go first); each is closed after
// IdleMs (a user reads a page for longer than half a minute; an origin that closes sooner is seen
// at once, and a request that meets its close goes again), or sooner when the origin's "Keep-Alive: timeout=N" says it
// closes sooner (kept one second less than N). One that the origin closes, or that receives a byte, while kept is
// closed at once: no byte of it ever reaches the next request.
class OriginPool : public OriginConnectorOwner
{
public:
    // As many as a browser opens to one host at once, so that its next page finds them all...
    static constexpr size_t BrowserPerHost = 6;
    // ...beside those the look-ahead uses at once on one host (it waits beyond them): a page
    // fetched ahead still finishing when the user clicks does not take one from the browser.
    static constexpr size_t LookAheadPerHost = 4;
    static constexpr size_t PerHost = BrowserPerHost + LookAheadPerHost;
    static constexpr size_t Overall = 24;
    static constexpr uint32_t IdleMs = 60000;

    struct Limits
    {
        size_t perHost = PerHost;
        size_t overall = Overall;
        uint32_t idleMs = IdleMs;
    };

    // What the pool has seen since it was made (read by the benchmarks through the log).
    struct Figures
    {
        uint64_t fullHandshakes = 0;    // new TLS connections with a full handshake
        uint64_t resumedHandshakes = 0; // new TLS connections that resumed a session
        uint64_t reuses = 0;            // requests sent on a reused connection
    };

    // log: told one line for every new TLS connection made through connect(); may be empty.
    explicit OriginPool(Limits limits, std::function<void(const std::string&)> log = {});
    OriginPool(const OriginPool&) = delete;
    OriginPool& operator=(const OriginPool&) = delete;
    ~OriginPool() override;

    // A connection to host:port for owner, not started, whose requests ask to keep it: a kept one
    // when one fits (isReused() says so) unless fresh is asked, else a new one. Either way
    // start() goes on from there.
    [[nodiscard]] std::unique_ptr<OriginConnector> connect(OriginConnectorOwner& owner, HostTable& hosts,
                                                           const std::string& host, uint32_t port,
                                                           OriginConnector::Options options, bool fresh = false);
    // The connection's request is over, its reply read by reply: kept when the rule above allows,
    // else closed. May be called from inside the connector's own callbacks.
    void giveBack(std::unique_ptr<OriginConnector> connector, const HttpReplyReader& reply);

    // The connection may carry another request once reply has been read on it (the rule above,
    // without the bounds).
    [[nodiscard]] static bool mayReuse(const OriginConnector& connector, const HttpReplyReader& reply);
    // How long a connection may stay kept after reply: limit, or less by its "Keep-Alive"; 0
    // when the origin allows too little to be worth it.
    [[nodiscard]] static uint32_t idleLimitMs(const HttpReplyReader& reply, uint32_t limit);

    [[nodiscard]] size_t idleCount() const { return idle_.size(); }
    [[nodiscard]] size_t idleCount(const std::string& host, uint32_t port) const;
    [[nodiscard]] const Figures& figures() const { return figures_; }
    // Closes every idle connection.
    void clear();

    // OriginConnectorOwner: a reused connection that hears anything is closed.
    void onOriginConnected(OriginConnector& connector) override;
    void onOriginWritable(OriginConnector& connector) override;
    void onOriginData(OriginConnector& connector, const char* bytes, int length) override;
    void onOriginEnded(OriginConnector& connector, End end) override;

private:
    struct IdleConnection
    {
        std::string key;
        std::unique_ptr<OriginConnector> connector;
        uint32_t sinceMs = 0;
        uint32_t limitMs = 0;
    };

    [[nodiscard]] static std::string keyOf(const std::string& host, uint32_t port,
                                           const OriginConnector::Options& options);
    void drop(const OriginConnector& connector);
    void dropExpired();
    void rearm();
    void noteHandshake(const OriginConnector& connector);

    Limits limits_;
    std::function<void(const std::string&)> log_;
    std::vector<IdleConnection> idle_; // oldest first
    std::unique_ptr<platform::Timer> timer_;
    Figures figures_;
};

} // namespace tarvello
