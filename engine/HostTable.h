#pragma once

#include "foundation/Url.h"

#include <string>
#include <vector>

namespace tarvello
{

// Per host, the numeric address of its last successful connection (later connections skip the
// name lookup), the credentials and the cookies the browser last sent to it (look-ahead requests
// repeat them). Host names compare exactly. Kept in memory for the whole run, never persisted,
// never logged.
class HostTable
{
public:
    // Updates the entry of host or appends one. A null credentials leaves the stored credentials
    // unchanged (empty for a new entry).
    void remember(const std::string& host, const std::string& address, const std::string* credentials);
    // The entry's address text, or host itself when there is no entry; credentials := the entry's
    // (empty when there is none).
    [[nodiscard]] std::string lookup(const std::string& host, std::string& credentials) const;

    // What cookies of url are kept under: its host, or for an https address a key of its own, so
    // that cookies sent over TLS never go out in the clear to the same host's http pages.
    [[nodiscard]] static std::string cookieKey(const Url& url);
    // The "Cookie" header value the browser last sent to host ("" when none).
    void rememberCookie(const std::string& host, const std::string& cookie);
    [[nodiscard]] std::string cookie(const std::string& host) const;

private:
    struct Entry
    {
        std::string host;
        std::string address;
        std::string credentials;
        std::string cookie;
    };
    const Entry* find(const std::string& host) const;
    Entry* find(const std::string& host);

    std::vector<Entry> entries_; // in order of first use
};

} // namespace tarvello
