#pragma once

#include "foundation/Url.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvello
{

// The pure rules of the proxy's front door: when a browser request is complete, where it goes,
// how it is rewritten for the origin or the upstream proxy, and the replies the proxy makes up
// itself. No sockets, no state: the Engine applies them to each connection.
class RequestRules
{
public:
    // A request header that reaches this size without its blank line is refused.
    static constexpr int64_t MaxHeaderLength = 64 * 1024;
    // Bodies are held in memory until the request is sent; larger announced bodies are refused.
    static constexpr int64_t MaxBodyLength = 32 * 1024 * 1024;

    enum class Framing
    {
        NeedMore,   // header or announced body not complete yet
        Complete,   // the whole request (header and any announced body) is in
        BadRequest, // header too long, stray CR or LF in the request line, POST without
                    // Content-Length, unreadable or oversized length
    };

    struct Frame
    {
        Framing status = Framing::NeedMore;
        int64_t headerLength = 0;  // blank line included; 0 while the header is incomplete
        int64_t contentLength = 0; // announced body length, 0 when none
        bool hasBody = false;      // the header announces a body: it is waited for
    };

    // Decides from the bytes received so far. Any request with a Content-Length waits for its
    // body; a POST must carry one.
    [[nodiscard]] static Frame frame(std::string_view request);

    enum class Route
    {
        Ignore,            // no space in the request line: nothing is sent
        ConfigurePage,     // no scheme: the browser uses the proxy as a web server
        UnsupportedScheme, // a scheme other than http://
        ControlMenu,       // a control host with an empty or one-character path
        ControlPage,       // a control host with a longer path
        Shortcut,          // "!", "?", "??", "*", "**"
        OneWord,           // a host without any dot: a shortcut word
        Proxy,             // everything else goes to the network or the cache
    };

    struct Decision
    {
        Route route = Route::Ignore;
        std::string method; // as the browser wrote it
        Url url;
    };

    [[nodiscard]] static Decision classify(std::string_view request);
    [[nodiscard]] static bool isControlHost(std::string_view host);
    // The request line's address names a user before its host ("http://user:secret@host/"):
    // refused, since the host a reader sees is not the one the address goes to, and the
    // credentials would travel in the clear and into the logs.
    [[nodiscard]] static bool hasUserInfo(std::string_view request);
    [[nodiscard]] static bool isShortcutHost(std::string_view host);

    // Both rewrites take a request whose header is complete. The request line is everything up to
    // the first CR LF.
    // The request for the origin server: the browser's method, the path (query included, "/"
    // when empty) and HTTP/1.0, then the browser's header lines without "Connection",
    // "Proxy-Connection" and "Keep-Alive", then "Connection: close", then the body unchanged.
    [[nodiscard]] static std::string originRequest(std::string_view request, const Url& url);
    // The request for an upstream proxy: the browser's request line with its version replaced by
    // HTTP/1.0, and the same header treatment.
    [[nodiscard]] static std::string upstreamRequest(std::string_view request);

    // A request header that asks for a fresh copy (a reload): "no-cache" anywhere in it, as the
    // browsers of old sent it, or a "Cache-Control" whose "max-age" directive is 0, as today's do.
    [[nodiscard]] static bool asksFreshCopy(std::string_view header);

    // The status code of a reply header: the number after its first space, -1 when there is none.
    [[nodiscard]] static int replyStatus(std::string_view header);
    // The end of a reply header (the first "\r\n\r\n", failing that "\n\n"): the offset just past
    // the blank line, or -1 when the header is not complete.
    [[nodiscard]] static int64_t replyHeaderEnd(std::string_view reply);

    // The proxy's own replies.
    [[nodiscard]] static std::string configurePage(std::string_view proxyName, int port);
    [[nodiscard]] static std::string unsupportedSchemePage(std::string_view scheme);
    [[nodiscard]] static std::string movedPage(std::string_view target);
    static constexpr std::string_view BadRequestReply =
        "HTTP/1.0 400 Wrong syntax\r\nContent-type: text/html\r\n\r\n<HTML><BODY><H1>Tarvello -- Syntaxis incorrecta "
        "</H1></BODY></HTML>";
    static constexpr std::string_view NotFoundReply =
        "HTTP/1.0 404 URL not found\r\nContent-type: text/html\r\n\r\n<HTML><BODY><H1>Tarvello -- URL no "
        "encontrado</H1></BODY></HTML>";
    static constexpr std::string_view SiteNotFoundReply =
        "HTTP/1.0 400 OK\r\nContent-type: text/html\r\n\r\n<HTML><BODY><H1>Tarvello -- Sitio no "
        "encontrado</H1></BODY></HTML>";

    [[nodiscard]] static bool equalsFolded(std::string_view a, std::string_view b);
    [[nodiscard]] static bool startsWithFolded(std::string_view text, std::string_view prefix);
    [[nodiscard]] static bool containsFolded(std::string_view text, std::string_view needle);
};

} // namespace tarvello
