#include "origin/ConnectionReuse.h"

#include "foundation/HttpHead.h"
#include "foundation/HttpReplyReader.h"

#include <optional>

namespace tarvello
{

bool ConnectionReuse::asked(const HttpHead& message)
{
    if (!message.complete())
    {
        return false;
    }
    for (const std::string_view field : {"Connection", "Proxy-Connection"})
    {
        if (message.fieldHasToken(field, "close"))
        {
            return false;
        }
    }
    if (message.version() == "HTTP/1.1")
    {
        return true;
    }
    return message.fieldHasToken("Connection", "keep-alive") || message.fieldHasToken("Proxy-Connection", "keep-alive");
}

bool ConnectionReuse::framed(const HttpHead& reply, bool headRequest)
{
    if (!reply.complete())
    {
        return false;
    }
    // A final 101 hands the connection to another protocol: it ends with the close. Any
    // "Transfer-Encoding" is taken off on the way, so only a length the browser sees frames it.
    switch (HttpReplyReader::bodyEnd(reply, headRequest))
    {
    case HttpReplyReader::BodyEnd::None:
        return true;
    case HttpReplyReader::BodyEnd::Length:
        return !reply.hasTransferEncoding();
    case HttpReplyReader::BodyEnd::Chunks:
    case HttpReplyReader::BodyEnd::Close:
        break;
    }
    return false;
}

std::string ConnectionReuse::withDecision(std::string head, bool asked, bool reuse)
{
    if (!asked)
    {
        return head;
    }
    const std::string_view field = reuse ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    const size_t end = head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0 ? head.size() - 2
                       : head.size() >= 2 && head.compare(head.size() - 2, 2, "\n\n") == 0   ? head.size() - 1
                                                                                             : head.size();
    head.insert(end, field);
    return head;
}

std::string ConnectionReuse::closing(std::string_view reply, bool asked)
{
    const std::optional<size_t> end = asked ? HttpHead::findEnd(reply) : std::nullopt;
    if (!end)
    {
        return std::string(reply);
    }
    return withDecision(std::string(reply.substr(0, *end)), true, false).append(reply.substr(*end));
}

} // namespace tarvello
