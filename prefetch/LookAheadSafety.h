#pragma once

#include "foundation/Url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvello
{

// A look-ahead is a request the user did not make, so it never acts for the user:
// - never on the proxy's own control hosts ("Tarvello", "TV", "localhost", "127.0.0.1", and
//   every name under ".localhost"), nor on the proxy's own address and port;
// - never on a loopback (127/8), private (10/8, 172.16/12, 192.168/16), link-local (169.254/16)
//   or unspecified (0/8) address, written in any IPv4 spelling ("127.1", "2130706433",
//   "0x7f.0.0.1", "0177.0.0.1") or as an IPv6 literal, unless the page the link was found on
//   came from such an address itself (an intranet page may look ahead within its intranet).
//   Names are checked again on the address they resolved to, once connected and before
//   anything is sent;
// - never on an address whose path or query names an action (ActionWords, matched case-blind
//   as whole path segments, or as query keys or values; a segment's own extension is ignored,
//   so "logout.php" counts).
class LookAheadSafety
{
public:
    // Words that name an action a click would perform. Common navigation words ("order",
    // "archive", "reset") are left out on purpose: they name pages far more often than actions.
    static constexpr std::string_view ActionWords[] = {
        "logout",   "log-out", "log_out",  "logoff",     "log-off",   "signout",     "sign-out",
        "sign_out", "signoff", "sign-off", "delete",     "remove",    "unsubscribe", "cancel",
        "confirm",  "destroy", "purge",    "deactivate", "revoke",    "disconnect",  "erase",
        "trash",    "approve", "reject",   "vote",       "addtocart", "add-to-cart", "add_to_cart",
    };

    // The proxy's own listening address and port.
    void setOwnAddress(std::string address, int port);

    // The numeric value of an IPv4 address as inet_aton reads it (1 to 4 parts, each decimal,
    // octal with a leading 0 or hexadecimal with 0x), or none.
    [[nodiscard]] static std::optional<uint32_t> parseIpv4(std::string_view text);
    [[nodiscard]] static bool isLocalNumber(uint32_t address);
    // True for a host that is, or is written as, a loopback, private, link-local or unspecified
    // address (IPv6 literals count as local: the look-ahead speaks IPv4 only).
    [[nodiscard]] static bool isLocalHost(std::string_view host);
    [[nodiscard]] static bool isControlHost(std::string_view host);
    [[nodiscard]] static bool namesAction(const Url& url);

    // Whether a candidate may be queued, judged on its text. pageIsLocal: the page it was found
    // on came from a local address.
    [[nodiscard]] bool allowsCandidate(const Url& candidate, bool pageIsLocal) const;
    // Whether a connection that reached peerAddress:port may carry the request.
    [[nodiscard]] bool allowsPeer(std::string_view peerAddress, uint32_t port, bool pageIsLocal) const;

private:
    std::string ownAddress_ = "127.0.0.1";
    int ownPort_ = -1;
};

} // namespace tarvello
