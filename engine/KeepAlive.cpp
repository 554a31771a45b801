#include "engine/KeepAlive.h"

#include "foundation/HttpHead.h"

#include <optional>

namespace tarvello
{

bool KeepAlive::asked(const HttpHead& request)
{
    if (!request.complete())
    {
        return false;
    }
    for (const std::string_view field : {"Connection", "Proxy-Connection"})
    {
        if (request.fieldHasToken(field, "close"))
        {
            return false;
        }
    }
    if (request.version() == "HTTP/1.1")
    {
        return true;
    }
    return request.fieldHasToken("Connection", "keep-alive") || request.fieldHasToken("Proxy-Connection", "keep-alive");
}

bool KeepAlive::framed(const HttpHead& reply, bool headRequest)
{
    if (!reply.complete())
    {
        return false;
    }
    const int status = reply.status();
    // A final 101 hands the connection to another protocol: it ends with the close.
    if (headRequest || status == 204 || status == 304)
    {
        return true;
    }
    return !reply.hasTransferEncoding() && !reply.hasBadLength() && reply.bodyLength().has_value();
}

std::string KeepAlive::withDecision(std::string head, bool asked, bool keep)
{
    if (!asked)
    {
        return head;
    }
    const std::string_view field = keep ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    const size_t end = head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0 ? head.size() - 2
                       : head.size() >= 2 && head.compare(head.size() - 2, 2, "\n\n") == 0   ? head.size() - 1
                                                                                             : head.size();
    head.insert(end, field);
    return head;
}

std::string KeepAlive::closing(std::string_view reply, bool asked)
{
    const std::optional<size_t> end = asked ? HttpHead::findEnd(reply) : std::nullopt;
    if (!end)
    {
        return std::string(reply);
    }
    return withDecision(std::string(reply.substr(0, *end)), true, false).append(reply.substr(*end));
}

} // namespace tarvello
