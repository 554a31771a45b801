#pragma once

#include <string_view>
#include <vector>

namespace tarvello
{

class HttpHead;

// The header fields of a head that belong to its connection (or are addressed to this proxy),
// never to the message: none of them passes from the browser's connection to the origin's, or
// back. "Connection" and every field it (or "Proxy-Connection") names, "Keep-Alive",
// "Proxy-Connection", "Proxy-Authenticate", "Proxy-Authorization", "TE", "Trailer", "Upgrade" and
// "Transfer-Encoding" (a body goes out in the framing of the connection it goes out on).
//
// The names the head's connection fields list are read and sorted once, so that sorting out every
// field of a head costs O(n log n) in its length whatever the origin sends. Valid while the head
// lives.
class HopByHop
{
public:
    explicit HopByHop(const HttpHead& head);

    // One of the fields named above, whatever the head.
    [[nodiscard]] static bool isListed(std::string_view name);
    // Listed, or named by the head's own "Connection" or "Proxy-Connection".
    [[nodiscard]] bool holds(std::string_view name) const;

private:
    std::vector<std::string_view> named_; // in case-blind order
};

} // namespace tarvello
