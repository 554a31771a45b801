// libs: front cache prefetch foundation platform
//
// A browser request as it arrives at the proxy: framing, routing, and both rewrites. Properties:
// a complete request fits in what arrived; each rewrite of a complete request is one head (it
// ends at its only blank line) whose lines hold no CR, LF or NUL of their own, with exactly one
// "Connection" header line, "Connection: close", and exactly one "Host" line.

#include "front/BrowserFetch.h"
#include "front/RequestRules.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

using tarvello::RequestRules;

void checkRewrite(const std::string& out)
{
    const size_t end = out.find("\r\n\r\n");
    if (end == std::string::npos || end + 4 != out.size() || out.find('\0') != std::string::npos)
    {
        std::abort();
    }
    size_t connectionLines = 0;
    size_t hostLines = 0;
    size_t lineStart = 0;
    while (lineStart < end)
    {
        const size_t lineEnd = out.find("\r\n", lineStart);
        const std::string_view line = std::string_view(out).substr(lineStart, lineEnd - lineStart);
        if (line.find_first_of("\r\n") != std::string_view::npos)
        {
            std::abort();
        }
        const std::string_view name = line.substr(0, line.find(':'));
        if (RequestRules::equalsFolded(name, "Connection") || RequestRules::equalsFolded(name, "Proxy-Connection") ||
            RequestRules::equalsFolded(name, "Keep-Alive"))
        {
            ++connectionLines;
        }
        hostLines += RequestRules::equalsFolded(name, "Host") ? 1 : 0;
        lineStart = lineEnd + 2;
    }
    if (connectionLines != 1 || hostLines != 1 || out.find("\r\nConnection: close\r\n") == std::string::npos)
    {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const RequestRules::Frame frame = RequestRules::frame(request);
    const RequestRules::Decision decision = RequestRules::classify(frame.head);
    if (frame.status != RequestRules::Framing::Complete)
    {
        return 0;
    }
    if (frame.headerLength <= 0 || frame.headerLength + frame.contentLength > static_cast<int64_t>(size))
    {
        std::abort();
    }
    if (decision.route == RequestRules::Route::Ignore)
    {
        return 0;
    }
    if (!frame.head.complete())
    {
        return 0;
    }
    tarvello::BrowserFetch::Request rewritten;
    rewritten.url = decision.url;
    rewritten.head = frame.head;
    rewritten.bodyLength = frame.contentLength;
    checkRewrite(tarvello::BrowserFetch::composeHead(rewritten, false));
    checkRewrite(tarvello::BrowserFetch::composeHead(rewritten, true));
    return 0;
}
