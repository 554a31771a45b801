#include "engine/RequestRules.h"

#include "prefetch/HeaderValue.h"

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

// A decimal length with optional trailing blanks; -1 when it is not one.
int64_t parseLength(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 18)
    {
        return -1;
    }
    int64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isHopByHop(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
    {
        return false;
    }
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
    {
        name.remove_suffix(1);
    }
    return RequestRules::equalsFolded(name, "Connection") || RequestRules::equalsFolded(name, "Proxy-Connection") ||
           RequestRules::equalsFolded(name, "Keep-Alive");
}

// Appends tail (which starts at the carriage return ending the request line) with the hop-by-hop
// header lines replaced by "Connection: close"; the body after the blank line is kept unchanged.
void appendForwardedHeaders(std::string& out, std::string_view tail)
{
    size_t position = 0;
    bool droppingContinuation = false;
    while (position + 2 <= tail.size() && tail.compare(position, 2, "\r\n") == 0)
    {
        position += 2;
        if (tail.compare(position, 2, "\r\n") == 0)
        {
            out += "\r\nConnection: close\r\n\r\n";
            out.append(tail.substr(position + 2));
            return;
        }
        size_t end = tail.find("\r\n", position);
        if (end == std::string_view::npos)
        {
            end = tail.size();
        }
        const std::string_view line = tail.substr(position, end - position);
        const bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
        const bool drop = continuation ? droppingContinuation : isHopByHop(line);
        droppingContinuation = drop;
        if (!drop)
        {
            out += "\r\n";
            out.append(line);
        }
        position = end;
    }
    // No blank line (callers pass complete requests, but stay safe): keep what is left as it is.
    out.append(tail.substr(std::min(position, tail.size())));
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
    const std::optional<std::string> control = headerValue(header, "Cache-Control");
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
    const size_t end = request.substr(0, MaxHeaderLength).find("\r\n\r\n");
    if (end == std::string_view::npos)
    {
        result.status =
            static_cast<int64_t>(request.size()) >= MaxHeaderLength ? Framing::BadRequest : Framing::NeedMore;
        return result;
    }
    result.headerLength = static_cast<int64_t>(end) + 4;
    // The request line ends at the first CR LF; a stray CR or LF inside it would end it earlier
    // for some peers than for others.
    const std::string_view line = request.substr(0, request.find("\r\n"));
    if (line.find_first_of("\r\n") != std::string_view::npos)
    {
        result.status = Framing::BadRequest;
        return result;
    }
    const std::string_view header = request.substr(0, static_cast<size_t>(result.headerLength));
    const std::optional<std::string> length = headerValue(header, "Content-Length");
    if (length)
    {
        result.contentLength = parseLength(*length);
        // Two lengths that disagree would frame the body one way here and another way at the
        // origin (a smuggled request).
        size_t at = header.find("\r\n");
        while (at != std::string_view::npos && at + 2 < header.size())
        {
            const std::string_view rest = header.substr(at + 2);
            const std::string_view line = rest.substr(0, rest.find("\r\n"));
            if (startsWithFolded(line, "Content-Length:"))
            {
                const std::string_view value = line.substr(15);
                const size_t first = value.find_first_not_of(" \t");
                if (first == std::string_view::npos || parseLength(value.substr(first)) != result.contentLength)
                {
                    result.contentLength = -1;
                    break;
                }
            }
            at = header.find("\r\n", at + 2);
        }
        if (result.contentLength < 0 || result.contentLength > MaxBodyLength)
        {
            result.contentLength = 0;
            result.status = Framing::BadRequest;
            return result;
        }
        result.hasBody = true;
    }
    else if (startsWithFolded(request, "POST"))
    {
        result.status = Framing::BadRequest;
        return result;
    }
    result.status = static_cast<int64_t>(request.size()) >= result.headerLength + result.contentLength
                        ? Framing::Complete
                        : Framing::NeedMore;
    return result;
}

bool RequestRules::hasUserInfo(std::string_view request)
{
    const std::string_view line = request.substr(0, request.find("\r\n"));
    const size_t space = line.find(' ');
    if (space == std::string_view::npos)
    {
        return false;
    }
    std::string_view target = line.substr(space + 1);
    target = target.substr(0, target.find(' '));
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

RequestRules::Decision RequestRules::classify(std::string_view request)
{
    Decision decision;
    const std::string_view line = request.substr(0, request.find("\r\n"));
    const size_t space = line.find(' ');
    if (space == std::string_view::npos)
    {
        return decision;
    }
    decision.method = std::string(line.substr(0, space));
    std::string_view target = line.substr(space + 1);
    target = target.substr(0, target.find(' '));
    decision.url.assign(target);
    const Url& url = decision.url;
    if (url.scheme().empty())
    {
        decision.route = Route::ConfigurePage;
    }
    else if (!equalsFolded(url.scheme(), "http://"))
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

std::string RequestRules::originRequest(std::string_view request, const Url& url)
{
    const size_t lineEnd = std::min(request.find("\r\n"), request.size());
    const std::string_view line = request.substr(0, lineEnd);
    std::string out;
    out.reserve(request.size() + 64);
    out.append(line.substr(0, line.find(' ')));
    out += ' ';
    if (url.path().empty() || url.path().front() != '/')
    {
        out += '/';
    }
    out += url.path();
    out += " HTTP/1.0";
    appendForwardedHeaders(out, request.substr(lineEnd));
    return out;
}

std::string RequestRules::upstreamRequest(std::string_view request)
{
    const size_t lineEnd = std::min(request.find("\r\n"), request.size());
    std::string_view line = request.substr(0, lineEnd);
    const size_t first = line.find(' ');
    const size_t last = line.rfind(' ');
    if (first != std::string_view::npos && last != first)
    {
        line = line.substr(0, last);
    }
    std::string out;
    out.reserve(request.size() + 64);
    out.append(line);
    out += " HTTP/1.0";
    appendForwardedHeaders(out, request.substr(lineEnd));
    return out;
}

int RequestRules::replyStatus(std::string_view header)
{
    // Only the status line counts: a space further on (in a header or the body) must not make
    // the answer depend on how the reply was cut into pieces.
    const std::string_view line = header.substr(0, header.find_first_of("\r\n"));
    const size_t space = line.find(' ');
    if (space == std::string_view::npos)
    {
        return -1;
    }
    int status = 0;
    for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && status < 100000; ++i)
    {
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

int64_t RequestRules::replyHeaderEnd(std::string_view reply)
{
    size_t end = reply.find("\r\n\r\n");
    if (end != std::string_view::npos)
    {
        return static_cast<int64_t>(end) + 4;
    }
    end = reply.find("\n\n");
    return end == std::string_view::npos ? -1 : static_cast<int64_t>(end) + 2;
}

std::string RequestRules::configurePage(std::string_view proxyName, int port)
{
    std::string page = "HTTP/1.0 501 Not supported\r\nContent-type: text/html\r\n\r\n<HTML><body bgcolor=\"#00005F\" "
                       "text=\"#FFFFFF\" link=\"#FFFFFF\" vlink=\"#FFFFFF\"><I><H1>&iexcl;Este navegador no "
                       "est&aacute; configurado correctamente para trabajar con Tarvello!</I></H1>Por favor, modifique "
                       "su proxy como sigue:<LI>Nombre HTTP proxy: <FONT SIZE=\"+2\"><b><tt>";
    page += proxyName;
    page += "</tt></b></FONT><LI>Puerto HTTP proxy: <FONT SIZE=\"+2\"><b><tt>";
    page += std::to_string(port);
    page += "</tt></b></FONT></BODY></HTML>";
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
    std::string page = "HTTP/1.0 301 Moved to\r\nContent-type: text/html\t\r\nLocation: ";
    page += target;
    page += "\r\n\r\n<HTML><BODY></BODY></HTML>";
    return page;
}

} // namespace tarvello
