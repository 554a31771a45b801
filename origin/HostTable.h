#pragma once

#include "foundation/Url.h"

#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvello
{

// Per host, the numeric address of its last successful connection (later connections skip the
// name lookup), the credentials, cookies and accepted codings the browser last sent to it (look-ahead requests
// repeat them). Host names compare exactly. Kept in memory for the run, never persisted, never
// logged. At most MaxHosts hosts are kept: a new one beyond them takes the place of the host
// remembered least lately (which then only costs a name lookup again, and goes without
// credentials and cookies until the browser sends them again). Every operation is one hash
// look-up.
class HostTable
{
public:
    static constexpr size_t MaxHosts = 4096;

    HostTable() = default;
    // The index points into the entries: not copied.
    HostTable(const HostTable&) = delete;
    HostTable& operator=(const HostTable&) = delete;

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
    // The "Accept-Encoding" value the browser last sent to host (under cookieKey): a look-ahead
    // asks as the browser would, and its copy then answers the browser's click. A host the
    // browser has not asked yet gets what it last sent anywhere.
    void rememberAcceptEncoding(const std::string& host, const std::string& value);
    [[nodiscard]] std::string acceptEncoding(const std::string& host) const;
    // The "User-Agent" of the browser's last request ("" when it sent none), whatever the host.
    void rememberUserAgent(std::string_view value) { userAgent_ = value; }
    [[nodiscard]] const std::string& userAgent() const { return userAgent_; }

private:
    struct Entry
    {
        std::string host;
        std::string address;
        std::string credentials;
        std::string cookie;
        std::string acceptEncoding;
        bool encodingKnown = false;
    };
    using Order = std::list<Entry>;
    const Entry* find(const std::string& host) const;
    // The host's entry, made when missing, moved to the most recent place.
    Entry& use(const std::string& host);

    Order entries_; // the least lately remembered first
    std::unordered_map<std::string, Order::iterator> byHost_;
    std::string lastAcceptEncoding_;
    std::string userAgent_;
};

} // namespace tarvello
