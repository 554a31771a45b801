#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvello
{

// Why a fetch brought nothing the browser can use: what its error page says and what the log
// says. The host and port are the site's; through an upstream proxy, a failure of the proxy
// itself is ProxyFailed.
enum class FetchFailure
{
    None,
    NameUnknown, // the site's name could not be looked up
    Refused,     // the site refused the connection (nothing listens at the port)
    Unreachable, // no route to the site, or another failed connect
    TimedOut,    // no connection, or no whole reply head, within "_TIMEOUT" seconds
    ProxyFailed, // the upstream proxy could not be reached, or could not reach the site
    OwnAddress,  // the address leads back to this proxy
    Coding,      // the reply came in a transfer coding this proxy does not read (only chunked)
    Closed,      // the site ended the connection before a whole reply head
};

// The site could not be reached at all (its name, a refusal, no route, no reply in time): a kept
// copy, however stale, may then stand in (CacheUse::mayServeDisconnected).
[[nodiscard]] bool meansDisconnected(FetchFailure failure);

// What the log says of a failure, English like the other diagnostics ("Connection refused by
// host:80"); seconds is the time limit that ran out (TimedOut).
[[nodiscard]] std::string failureText(FetchFailure failure, std::string_view host, uint32_t port, uint32_t seconds);

} // namespace tarvello
