#pragma once

// Hands a whole reply to a page scanner as the proxy's readers do: the head as HttpHead reads it,
// then the bytes after it as the body.

#include "foundation/HttpHead.h"
#include "prefetch/HtmlScanner.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tarvello::test
{

// The body goes in pieces of chunk bytes (0: at once). A head that is not read whole is given
// as it stands (the scanner stops), and nothing after it.
inline void feedReply(HtmlScanner& scanner, std::string_view reply, size_t chunk = 0)
{
    const HttpHead head = HttpHead::parse(reply, HttpHead::Kind::Reply);
    scanner.start(head);
    const std::string_view body = reply.substr(head.length());
    const size_t step = chunk == 0 ? std::max<size_t>(body.size(), 1) : chunk;
    for (size_t at = 0; at < body.size(); at += step)
    {
        scanner.feed(body.substr(at, step));
    }
}

} // namespace tarvello::test
