#pragma once

#include "foundation/HttpHead.h"
#include "foundation/Url.h"
#include "origin/FetchFailure.h"
#include "tls/TlsFailure.h"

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
    static constexpr int64_t MaxHeaderLength = static_cast<int64_t>(HttpHead::MaxLength);
    // Bodies of requests to the control pages are held in memory; larger ones are refused.
    // Bodies for the network are streamed, whatever their size.
    static constexpr int64_t MaxBodyLength = 32 * 1024 * 1024;

    enum class Framing
    {
        NeedMore,   // header or announced body not complete yet
        Complete,   // the whole request (header and any announced body) is in
        BadRequest, // a header that cannot be read strictly (see HttpHead), too long, framed by
                    // Transfer-Encoding or by more than one or a bad Content-Length, or a POST
                    // without Content-Length
    };

    struct Frame
    {
        Framing status = Framing::NeedMore;
        // The header has come whole and may be acted on (the body may still be on its way).
        bool headComplete = false;
        int64_t headerLength = 0;  // blank line included; 0 while the header is incomplete
        int64_t contentLength = 0; // announced body length, 0 when none
        bool hasBody = false;      // the header announces a body
        HttpHead head;             // the header as read (not Complete for an ignored request)
    };

    // Decides from the bytes received so far.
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

    // Routes the request line of head as frame read it: a head that is not Complete (frame lets
    // only one without any space in its request line come this far) is ignored.
    // site: for a request inside an intercepted site's TLS, the base ("https://host[:port]") of
    // its origin-form target; https addresses are routed only then (otherwise they are an
    // UnsupportedScheme).
    [[nodiscard]] static Decision classify(const HttpHead& head, std::string_view site = {});
    [[nodiscard]] static bool isControlHost(std::string_view host);
    // The request line's address names a user before its host ("http://user:secret@host/"):
    // refused, since the host a reader sees is not the one the address goes to, and the
    // credentials would travel in the clear and into the logs.
    [[nodiscard]] static bool hasUserInfo(const HttpHead& head);
    [[nodiscard]] static bool isShortcutHost(std::string_view host);

    // A request header that asks for a fresh copy (a reload): "no-cache" anywhere in it, as the
    // browsers of old sent it, or a "Cache-Control" whose "max-age" directive is 0, as today's do.
    [[nodiscard]] static bool asksFreshCopy(std::string_view header);

    // The proxy's own replies.
    // Status 501: the request came to the proxy as to a web server; the page names the proxy's
    // host and port as a browser's proxy settings ask for them.
    [[nodiscard]] static std::string configurePage(std::string_view proxyHost, int port);
    [[nodiscard]] static std::string unsupportedSchemePage(std::string_view scheme);
    [[nodiscard]] static std::string movedPage(std::string_view target);
    // Status 502: the secure connection to host could not be trusted, and why (in Spanish).
    // Status 403: an address that only plain HTTP may reach (a control page, a shortcut) was asked
    // for inside TLS.
    static constexpr std::string_view NotInsideTlsReply =
        "HTTP/1.0 403 Forbidden\r\nContent-type: text/html\r\n\r\n<HTML><BODY><H1>Tarvello -- Las p&aacute;ginas "
        "de Tarvello solo se abren con http://</H1></BODY></HTML>";
    [[nodiscard]] static std::string untrustedOriginPage(std::string_view host, tls::TlsFailure failure);
    // A fetch of address from host:port that brought nothing: 504 for a time-out (seconds, the
    // limit that ran out), else 502, saying why in Spanish ("Sitio no encontrado" for a name that
    // could not be looked up), naming the host and port and offering the address again.
    [[nodiscard]] static std::string fetchFailedPage(FetchFailure failure, std::string_view address,
                                                     std::string_view host, uint32_t port, uint32_t seconds);
    static constexpr std::string_view BadRequestReply =
        "HTTP/1.0 400 Wrong syntax\r\nContent-type: text/html\r\n\r\n<HTML><BODY><H1>Tarvello -- Sintaxis incorrecta "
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
