#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvello
{

class HttpHead;

// The reply heads this proxy writes: the one the browser gets for a reply from the network, and
// a kept head refreshed by a "304 Not Modified".
//
// The browser's head is "HTTP/1.0 ddd reason" (the proxy's own version) and the reply's fields
// without those that belong to the connection the reply came on (HopByHop; the body is passed on
// de-chunked, framed by its "Content-Length" or by the end of the connection). Fields whose name
// starts with
// reservedPrefix (the cache's own records) are dropped as well, so that no origin can write them.
class ReplyHeadWriter
{
public:
    [[nodiscard]] static std::string forBrowser(const HttpHead& reply, std::string_view reservedPrefix);
    // kept with every field of notModified replacing those of its name, except
    // "Content-Length", the connection's fields and reserved ones; the status line stays.
    [[nodiscard]] static std::string merged(const HttpHead& kept, const HttpHead& notModified,
                                            std::string_view reservedPrefix);
};

} // namespace tarvello
