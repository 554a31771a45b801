// libs: front prefetch foundation
//
// Browser request bytes collected as the Engine collects them: in chunks whose sizes come from the
// input's first byte, framing after each chunk until the header is in, then only counting the
// announced body. Properties: the chunked collection reaches the same outcome (complete, refused
// or still waiting, with the same header and body lengths) as framing all the bytes at once; a
// complete request gets a routing decision that agrees with its address; what is sent to the
// origin or the upstream proxy starts with a single request line of the form "METHOD TARGET
// HTTP/1.0" (no line break inside it, so nothing can be slipped in as an extra header), and the
// proxy's own error page never carries markup from the request.

#include "front/BrowserFetch.h"
#include "front/RequestRules.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

using tarvello::RequestRules;

struct Outcome
{
    RequestRules::Framing status = RequestRules::Framing::NeedMore;
    int64_t headerLength = 0;
    int64_t contentLength = 0;
    size_t collected = 0; // bytes held when the outcome was reached
};

// The Engine's collection: frame after every chunk while reading the header, then only wait for
// headerLength + contentLength bytes.
Outcome collect(std::string_view input, uint8_t pattern)
{
    Outcome outcome;
    std::string request;
    bool readingBody = false;
    size_t at = 0;
    size_t round = 0;
    while (at < input.size())
    {
        const size_t step = 1 + (pattern + round * 7) % 23 * (round % 3 == 0 ? 97 : 1);
        ++round;
        const std::string_view chunk = input.substr(at, step);
        at += chunk.size();
        request.append(chunk);
        if (readingBody)
        {
            if (static_cast<int64_t>(request.size()) >= outcome.headerLength + outcome.contentLength)
            {
                outcome.status = RequestRules::Framing::Complete;
                outcome.collected = request.size();
                return outcome;
            }
            continue;
        }
        const RequestRules::Frame frame = RequestRules::frame(request);
        outcome.collected = request.size();
        if (frame.status == RequestRules::Framing::BadRequest)
        {
            outcome.status = frame.status;
            return outcome;
        }
        outcome.headerLength = frame.headerLength;
        outcome.contentLength = frame.contentLength;
        readingBody = frame.hasBody;
        if (frame.status == RequestRules::Framing::Complete)
        {
            outcome.status = frame.status;
            return outcome;
        }
    }
    return outcome;
}

void checkRequestLine(const std::string& out)
{
    const size_t end = out.find("\r\n");
    if (end == std::string::npos)
    {
        std::abort();
    }
    const std::string_view line = std::string_view(out).substr(0, end);
    if (line.find_first_of("\r\n") != std::string_view::npos)
    {
        std::abort();
    }
    const size_t first = line.find(' ');
    const size_t last = line.rfind(' ');
    if (first == std::string_view::npos || first == last || line.substr(last) != " HTTP/1.0")
    {
        std::abort();
    }
}

void checkDecision(const RequestRules::Decision& decision)
{
    using Route = RequestRules::Route;
    const tarvello::Url& url = decision.url;
    switch (decision.route)
    {
    case Route::Ignore:
        return;
    case Route::ConfigurePage:
        if (!url.scheme().empty())
        {
            std::abort();
        }
        return;
    case Route::UnsupportedScheme:
    {
        if (url.scheme().empty() || RequestRules::equalsFolded(url.scheme(), "http://"))
        {
            std::abort();
        }
        const std::string page = RequestRules::unsupportedSchemePage(url.scheme());
        const size_t body = page.find("\r\n\r\n");
        const size_t from = page.find("Protocolo ", body);
        const size_t to = page.rfind(" no soportado");
        if (from == std::string::npos || to == std::string::npos ||
            page.substr(from, to - from).find_first_of("<>\"") != std::string::npos)
        {
            std::abort();
        }
        return;
    }
    default:
        break;
    }
    if (!RequestRules::equalsFolded(url.scheme(), "http://"))
    {
        std::abort();
    }
    const bool control = RequestRules::isControlHost(url.host());
    const bool shortcut = RequestRules::isShortcutHost(url.host());
    const bool oneWord = url.host().find('.') == std::string::npos;
    const bool agrees = (decision.route == Route::ControlMenu && control && url.path().size() <= 1) ||
                        (decision.route == Route::ControlPage && control && url.path().size() > 1) ||
                        (decision.route == Route::Shortcut && !control && shortcut) ||
                        (decision.route == Route::OneWord && !control && !shortcut && oneWord) ||
                        (decision.route == Route::Proxy && !control && !shortcut && !oneWord);
    if (!agrees)
    {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    const uint8_t pattern = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Outcome chunked = collect(input, pattern);
    const RequestRules::Frame whole = RequestRules::frame(input);
    if (chunked.status != whole.status)
    {
        std::abort();
    }
    if (whole.status == RequestRules::Framing::BadRequest)
    {
        return 0;
    }
    if (chunked.headerLength != whole.headerLength || chunked.contentLength != whole.contentLength)
    {
        std::abort();
    }
    if (whole.status != RequestRules::Framing::Complete)
    {
        return 0;
    }

    // Dispatch routes the head the frame read, whatever was collected past it (pipelined bytes).
    const RequestRules::Decision decision =
        RequestRules::classify(RequestRules::frame(input.substr(0, chunked.collected)).head);
    checkDecision(decision);
    if (decision.route != RequestRules::Route::Proxy)
    {
        return 0;
    }
    if (!whole.head.complete())
    {
        return 0;
    }
    tarvello::BrowserFetch::Request rewritten;
    rewritten.url = decision.url;
    rewritten.head = whole.head;
    rewritten.bodyLength = whole.contentLength;
    checkRequestLine(tarvello::BrowserFetch::composeHead(rewritten, false));
    checkRequestLine(tarvello::BrowserFetch::composeHead(rewritten, true));
    return 0;
}
