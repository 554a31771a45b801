#include "front/RequestRules.h"

#include "foundation/AsciiFold.h"
#include "pages/Template.h"

#include <algorithm>
#include <array>

namespace tarvello
{

namespace
{

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameFolded(char a, char b)
{
    return lower(a) == lower(b);
}

} // namespace

bool RequestRules::equalsFolded(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameFolded);
}

bool RequestRules::startsWithFolded(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsFolded(text.substr(0, prefix.size()), prefix);
}

bool RequestRules::containsFolded(std::string_view text, std::string_view needle)
{
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(), sameFolded) != text.end();
}

bool RequestRules::asksFreshCopy(std::string_view header)
{
    if (containsFolded(header, "no-cache"))
    {
        return true;
    }
    const HttpHead head = HttpHead::parse(header, HttpHead::Kind::Request);
    const std::optional<std::string_view> control = head.field("Cache-Control");
    if (!control)
    {
        return false;
    }
    std::string_view rest = *control;
    while (!rest.empty())
    {
        const size_t comma = rest.find(',');
        std::string_view directive = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t first = directive.find_first_not_of(" \t");
        directive = first == std::string_view::npos ? std::string_view() : directive.substr(first);
        constexpr std::string_view MaxAge = "max-age";
        if (!startsWithFolded(directive, MaxAge))
        {
            continue;
        }
        std::string_view value = directive.substr(MaxAge.size());
        const size_t equals = value.find_first_not_of(" \t");
        if (equals == std::string_view::npos || value[equals] != '=')
        {
            continue;
        }
        value = value.substr(equals + 1);
        const size_t begin = value.find_first_not_of(" \t\"");
        const size_t end = value.find_last_not_of(" \t\"");
        if (begin == std::string_view::npos)
        {
            continue;
        }
        value = value.substr(begin, end - begin + 1);
        if (std::all_of(value.begin(), value.end(), [](char c) { return c == '0'; }))
        {
            return true;
        }
    }
    return false;
}

RequestRules::Frame RequestRules::frame(std::string_view request)
{
    Frame result;
    result.head = HttpHead::parse(request, HttpHead::Kind::Request);
    if (result.head.result() == HttpHead::Parse::NeedMore)
    {
        return result;
    }
    if (!result.head.complete())
    {
        // A request line without any space names nothing to fetch: the dispatch ignores it (no
        // reply), whatever else is wrong with the header.
        const std::optional<size_t> end = HttpHead::findEnd(request.substr(0, MaxHeaderLength));
        const std::string_view line = request.substr(0, request.find_first_of("\r\n"));
        if (end && line.find(' ') == std::string_view::npos)
        {
            result.headerLength = static_cast<int64_t>(*end);
            result.headComplete = true;
            result.status = Framing::Complete;
            return result;
        }
        result.status = Framing::BadRequest;
        return result;
    }
    const HttpHead& head = result.head;
    result.headerLength = static_cast<int64_t>(head.length());
    // A body framed in a way this proxy does not forward (chunked, or any other coding), or by
    // lengths that several readers could take differently, would be a smuggled request.
    if (head.hasTransferEncoding() || head.hasBadLength() || head.fieldCount("Content-Length") > 1)
    {
        result.status = Framing::BadRequest;
        return result;
    }
    if (head.bodyLength())
    {
        result.contentLength = *head.bodyLength();
        result.hasBody = true;
    }
    else if (ascii::equalsFold(head.method(), "POST"))
    {
        result.status = Framing::BadRequest;
        return result;
    }
    result.headComplete = true;
    result.status = static_cast<int64_t>(request.size()) >= result.headerLength + result.contentLength
                        ? Framing::Complete
                        : Framing::NeedMore;
    return result;
}

bool RequestRules::hasUserInfo(const HttpHead& head)
{
    const std::string_view target = head.target();
    const size_t scheme = target.find("://");
    if (scheme == std::string_view::npos)
    {
        return false;
    }
    const std::string_view authority = target.substr(scheme + 3, target.find_first_of("/?#", scheme + 3) - scheme - 3);
    return authority.find('@') != std::string_view::npos;
}

bool RequestRules::isControlHost(std::string_view host)
{
    static constexpr std::array<std::string_view, 5> names = {"Tarvello", "TV", "localhost", "http://localhost",
                                                              "127.0.0.1"};
    return std::any_of(names.begin(), names.end(), [host](std::string_view name) { return equalsFolded(host, name); });
}

bool RequestRules::isShortcutHost(std::string_view host)
{
    return host == "!" || host == "?" || host == "??" || host == "*" || host == "**";
}

RequestRules::Decision RequestRules::classify(const HttpHead& head, std::string_view site)
{
    Decision decision;
    if (!head.complete())
    {
        return decision;
    }
    decision.method = std::string(head.method());
    std::string_view target = head.target();
    // The fragment is the browser's own business: it never goes to a server or into the cache.
    target = target.substr(0, target.find('#'));
    if (site.empty())
    {
        decision.url.assign(target);
    }
    else
    {
        decision.url.assign(std::string(site).append(target));
    }
    const bool https = !site.empty();
    const Url& url = decision.url;
    if (url.scheme().empty())
    {
        decision.route = Route::ConfigurePage;
    }
    else if (!equalsFolded(url.scheme(), "http://") && !(https && equalsFolded(url.scheme(), "https://")))
    {
        decision.route = Route::UnsupportedScheme;
    }
    else if (isControlHost(url.host()))
    {
        decision.route = url.path().size() <= 1 ? Route::ControlMenu : Route::ControlPage;
    }
    else if (isShortcutHost(url.host()))
    {
        decision.route = Route::Shortcut;
    }
    else if (url.host().find('.') == std::string::npos)
    {
        decision.route = Route::OneWord;
    }
    else
    {
        decision.route = Route::Proxy;
    }
    return decision;
}

std::string RequestRules::configurePage(std::string_view proxyHost, int port)
{
    // Browsers ask for the proxy's host and its port in two fields of their settings.
    std::string page =
        "HTTP/1.0 501 Not supported\r\nContent-type: text/html; charset=utf-8\r\n\r\n"
        "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Tarvello -- Navegador sin "
        "configurar</title></head><body style=\"font-family:sans-serif;max-width:40em;margin:2em auto\">"
        "<h1>Este navegador no está configurado para trabajar con Tarvello</h1>"
        "<p>Indique en los ajustes de proxy del navegador (configuración manual, proxy HTTP):</p><ul>"
        "<li>Servidor (host): <b><tt>";
    page += proxyHost;
    page += "</tt></b></li><li>Puerto: <b><tt>";
    page += std::to_string(port);
    page += "</tt></b></li></ul></body></html>";
    return page;
}

std::string RequestRules::untrustedOriginPage(std::string_view host, tls::TlsFailure failure)
{
    std::string_view reason;
    switch (failure)
    {
    case tls::TlsFailure::Expired:
        reason = "su certificado ha caducado o a&uacute;n no es v&aacute;lido";
        break;
    case tls::TlsFailure::WrongName:
        reason = "su certificado es para otro nombre";
        break;
    case tls::TlsFailure::UnknownAuthority:
        reason = "su certificado lo firma una autoridad desconocida";
        break;
    case tls::TlsFailure::ClientCertificate:
        reason = "el sitio pide un certificado personal";
        break;
    case tls::TlsFailure::None:
    case tls::TlsFailure::BadCertificate:
        reason = "su certificado no es aceptable";
        break;
    case tls::TlsFailure::Protocol:
        reason = "no se pudo establecer una conexi&oacute;n segura";
        break;
    }
    std::string page = "HTTP/1.0 502 Bad Gateway\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                       "<HTML><HEAD><TITLE>Tarvello -- Conexi&oacute;n no segura</TITLE></HEAD><BODY>"
                       "<H1>Tarvello -- Conexi&oacute;n no segura</H1><P>No se puede confiar en <B>";
    for (const char c : host)
    {
        // The host comes from the request: nothing of it may become markup.
        if (c == '<' || c == '>' || c == '&' || c == '"' || c == '\'')
        {
            page += "&#" + std::to_string(static_cast<int>(c)) + ";";
        }
        else
        {
            page += c;
        }
    }
    page += "</B>: ";
    page += reason;
    page += ".</P><P>Tarvello no ha mostrado ni guardado nada de lo que envi&oacute;.</P>";
    if (failure == tls::TlsFailure::ClientCertificate)
    {
        page += "<P>Desde ahora Tarvello deja este sitio a su navegador, que puede presentarle su certificado: "
                "vuelva a cargar la p&aacute;gina.</P>";
    }
    page += "</BODY></HTML>";
    return page;
}

std::string RequestRules::fetchFailedPage(FetchFailure failure, std::string_view address, std::string_view host,
                                          uint32_t port, uint32_t seconds)
{
    std::string_view title = "Sitio inalcanzable";
    std::string reason = "no se pudo establecer la conexi&oacute;n con el sitio";
    switch (failure)
    {
    case FetchFailure::NameUnknown:
        title = "Sitio no encontrado";
        reason = "no se encontr&oacute; ninguna direcci&oacute;n para ese nombre";
        break;
    case FetchFailure::Refused:
        title = "Conexi&oacute;n rechazada";
        reason = "el sitio rechaz&oacute; la conexi&oacute;n (nada escucha en ese puerto)";
        break;
    case FetchFailure::TimedOut:
        title = "Sin respuesta";
        reason = "el sitio no respondi&oacute; en " + std::to_string(seconds) + " s";
        break;
    case FetchFailure::ProxyFailed:
        title = "Fallo del proxy superior";
        reason = "el proxy superior no respondi&oacute; o no pudo llegar al sitio";
        break;
    case FetchFailure::OwnAddress:
        title = "Direcci&oacute;n de Tarvello";
        reason = "esta direcci&oacute;n lleva a Tarvello mismo";
        break;
    case FetchFailure::Coding:
        title = "Codificaci&oacute;n no admitida";
        reason = "el sitio envi&oacute; la p&aacute;gina en una codificaci&oacute;n de transferencia que Tarvello "
                 "no sabe leer";
        break;
    case FetchFailure::Closed:
        title = "Sin respuesta";
        reason = "el sitio cerr&oacute; la conexi&oacute;n sin responder";
        break;
    case FetchFailure::None:
    case FetchFailure::Unreachable:
        break;
    }
    std::string page =
        failure == FetchFailure::TimedOut ? "HTTP/1.0 504 Gateway Timeout\r\n" : "HTTP/1.0 502 Bad Gateway\r\n";
    page += "Content-Type: text/html; charset=utf-8\r\n\r\n<HTML><HEAD><TITLE>Tarvello -- ";
    page.append(title).append("</TITLE></HEAD><BODY><H1>Tarvello -- ").append(title).append("</H1><P><B>");
    // The host and the address come from the request: nothing of them may become markup.
    page += Template::escapeHtml(std::string(host) + ":" + std::to_string(port));
    page += "</B>: " + reason + ".</P><P><A HREF=\"" + Template::escapeHtml(address) +
            "\">Intentar de nuevo</A></P></BODY></HTML>";
    return page;
}

std::string RequestRules::unsupportedSchemePage(std::string_view scheme)
{
    std::string page = "HTTP/1.0 501 Not supported\r\nContent-type: text/html\r\n\r\n<HTML><BODY><H1>Tarvello -- "
                       "Protocolo ";
    // The scheme comes from the request: escape it so that no other site can place markup here.
    for (const char c : scheme)
    {
        switch (c)
        {
        case '<':
            page += "&lt;";
            break;
        case '>':
            page += "&gt;";
            break;
        case '&':
            page += "&amp;";
            break;
        case '"':
            page += "&quot;";
            break;
        default:
            page += c;
        }
    }
    page += " no soportado<H1></BODY></HTML>";
    return page;
}

std::string RequestRules::movedPage(std::string_view target)
{
    // 302, not 301: browsers keep a 301 for ever, and a shortcut may change or go.
    std::string page = "HTTP/1.0 302 Found\r\nContent-type: text/html\t\r\nLocation: ";
    page += target;
    page += "\r\n\r\n<HTML><BODY></BODY></HTML>";
    return page;
}

} // namespace tarvello
