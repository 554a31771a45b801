#pragma once

#include <string>
#include <string_view>

namespace tarvello
{

class HttpHead;

// Whether a connection stays open for the next message, on either side of the proxy, and how a
// reply head says so to the browser.
//
// A message asks for it (asked, for the browser's requests and the origins' replies alike): an
// HTTP/1.1 one that does not say "close" in "Connection" or "Proxy-Connection", or one of another
// version that says "keep-alive" in one of them ("close" wins). It is granted to the browser only
// for a reply the browser can see the end of without the close: no body, or a "Content-Length"
// alone (the relayed body is de-chunked, so a chunked reply ends with the close). An origin's
// connection is kept when its reply asked and has ended by its own framing (OriginPool).
// The heads of replies from the network and from the cache are "HTTP/1.0"; when the browser
// asked, they carry the answer as their one connection field, "Connection: keep-alive" or
// "Connection: close". Without it (and on the proxy's own pages, which end with the close) an
// HTTP/1.0 head without "keep-alive" already tells a browser of either version that it closes.
class ConnectionReuse
{
public:
    // The message asks to keep the connection (a Complete request or reply head).
    [[nodiscard]] static bool asked(const HttpHead& message);
    // The reply as relayed ends by its framing: the browser can tell its end without the close.
    // headRequest: it answers a HEAD (no body whatever the fields say).
    [[nodiscard]] static bool framed(const HttpHead& reply, bool headRequest);
    // head (a whole reply head, its empty line included, without a connection field) with the
    // decision's "Connection" field added before the empty line when the browser asked; as it is
    // otherwise (reuse is then false).
    [[nodiscard]] static std::string withDecision(std::string head, bool asked, bool reuse);
    // A whole reply of the proxy's own (head and body) on a connection that ends after it: with
    // "Connection: close" when the browser asked to keep it, as it is otherwise.
    [[nodiscard]] static std::string closing(std::string_view reply, bool asked);
};

} // namespace tarvello
