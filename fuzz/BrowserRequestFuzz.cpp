// libs: engine prefetch foundation
//
// A browser request as it arrives at the proxy: framing, routing, and both rewrites. Properties:
// a complete request fits in what arrived; each rewrite of a complete request carries exactly one
// "Connection" header line, "Connection: close", and ends with the request's body byte for byte.

#include "engine/RequestRules.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

using tarvello::RequestRules;

void checkRewrite(const std::string& out, std::string_view body)
{
    const size_t end = out.find("\r\n\r\n");
    if (end == std::string::npos || out.size() - (end + 4) != body.size() ||
        out.compare(end + 4, body.size(), body) != 0)
    {
        std::abort();
    }
    const std::string_view header = std::string_view(out).substr(0, end + 2);
    size_t connectionLines = 0;
    for (size_t at = header.find("\r\n"); at != std::string_view::npos && at + 2 < header.size();
         at = header.find("\r\n", at + 2))
    {
        const std::string_view line = header.substr(at + 2, header.find("\r\n", at + 2) - (at + 2));
        std::string_view name = line.substr(0, line.find(':'));
        if (name.size() == line.size())
        {
            continue; // not a field line
        }
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        {
            name.remove_suffix(1);
        }
        if (RequestRules::equalsFolded(name, "Connection") || RequestRules::equalsFolded(name, "Proxy-Connection") ||
            RequestRules::equalsFolded(name, "Keep-Alive"))
        {
            ++connectionLines;
        }
    }
    if (connectionLines != 1 || header.find("\r\nConnection: close\r\n") == std::string_view::npos)
    {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const RequestRules::Frame frame = RequestRules::frame(request);
    (void)RequestRules::replyStatus(request);
    (void)RequestRules::replyHeaderEnd(request);
    const RequestRules::Decision decision = RequestRules::classify(request);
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
    const std::string_view body = request.substr(static_cast<size_t>(frame.headerLength));
    checkRewrite(RequestRules::originRequest(request, decision.url), body);
    checkRewrite(RequestRules::upstreamRequest(request), body);
    return 0;
}
