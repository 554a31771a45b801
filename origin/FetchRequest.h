#pragma once

#include "foundation/ByteBuffer.h"
#include "foundation/HttpReplyReader.h"
#include "foundation/Url.h"
#include "origin/OriginConnector.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvello
{

// One HTTP/1.0 request of a look-ahead fetch and what it has received.
//
// The request text, in this order ("\r\n" after each line, then a blank line):
//   GET <path, or the full address through an upstream proxy> HTTP/1.0 (HTTP/1.1 when kept)
//   User-Agent: <the browser's, or Mozilla/2.0>
//   Authorization: <the host's credentials>        only when the browser sent some to that host
//   Accept: */*
//   Host: <host[:port]>
//   Cookie: <the cookies the browser last sent to that host>   only when there are some
//   Accept-Encoding: <the codings the browser last accepted from that host>   only when some
//   Sec-Purpose: prefetch
//   Connection: close (keep-alive when the connection is to be kept for the next request)
//   Range: bytes=<N>-                              only when resuming N body bytes already held
//   If-Range: <the held part's strong ETag or Last-Modified>  only when resuming, when known
struct FetchRequest
{
    // Sizes of a fetch socket's reads: small, so that the look-ahead stays light beside the
    // browser's traffic.
    static constexpr int InitialReadSize = 1024;
    static constexpr int MaxReadSize = 2048;
    // The header of a held part must end within this many bytes.
    static constexpr size_t MaxHeaderLength = 4000;

    struct Headers
    {
        bool throughProxy = false;
        std::string userAgent;
        std::string credentials;
        std::string cookie;
        std::optional<int64_t> resumeFrom;
        std::string ifRange;
        bool reuseConnection = false;
        std::string acceptEncoding;
    };

    // The request text for url (whose path must not be empty), or none when url or a header
    // value holds a control character (a line break would let a page or a server add header
    // lines of its own).
    [[nodiscard]] static std::optional<std::string> composeText(const Url& url, const Headers& headers);

    // A held part of an interrupted download, usable for a resume: a "200" reply whose header
    // ends within MaxHeaderLength bytes and is followed by at least one body byte.
    struct HeldPart
    {
        std::unique_ptr<ByteBuffer> bytes;
        int64_t bodyLength = 0;
        std::string validator; // for If-Range; empty when the part has none
    };
    [[nodiscard]] static std::optional<HeldPart> examineHeldPart(std::unique_ptr<ByteBuffer> bytes);

    std::string url;
    std::string requestText;
    size_t sent = 0; // bytes of requestText taken by the socket so far
    std::unique_ptr<OriginConnector> connector;
    // What a look-ahead request asks, as the reply reader judges it: a plain GET whose copy is
    // kept for its first use only.
    static constexpr HttpReplyReader::Request Asked{.firstUseOnly = true};

    // Reads the reply as it comes; reply holds what it passed on (interim replies left out), and
    // chunkedBody the body of a chunked reply that may be kept, without its framing.
    HttpReplyReader reader{Asked};
    ByteBuffer reply{0, 32000};
    std::string chunkedBody;
    // The held part being resumed, until the reply's header has shown whether the server sent
    // the rest (206: spliced behind the held part) or the whole again (kept as it came).
    std::unique_ptr<ByteBuffer> resumeData;
    int64_t resumeFrom = 0;
};

} // namespace tarvello
