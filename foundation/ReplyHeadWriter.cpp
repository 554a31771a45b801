#include "foundation/ReplyHeadWriter.h"

#include "foundation/AsciiFold.h"
#include "foundation/HttpHead.h"

#include <algorithm>
#include <array>

namespace tarvello
{

namespace
{

constexpr std::array<std::string_view, 9> ConnectionFields = {
    "Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authenticate", "Proxy-Authorization",
    "TE",         "Trailer",    "Upgrade",          "Transfer-Encoding",
};

bool isReserved(std::string_view name, std::string_view prefix)
{
    return !prefix.empty() && ascii::startsWithFold(name, prefix);
}

void appendField(std::string& out, const HttpHead::Field& field)
{
    out.append(field.name).append(": ").append(field.value).append("\r\n");
}

// "HTTP/1.0 ddd reason\r\n" from a reply's first line.
std::string statusLine(const HttpHead& reply)
{
    const std::string_view text = reply.text();
    std::string_view first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() == '\r')
    {
        first.remove_suffix(1);
    }
    std::string out = "HTTP/1.0";
    out.append(first.substr(std::min<size_t>(8, first.size())));
    return out.append("\r\n");
}

} // namespace

bool ReplyHeadWriter::isHopByHop(const HttpHead& head, std::string_view name)
{
    if (std::any_of(ConnectionFields.begin(), ConnectionFields.end(),
                    [name](std::string_view listed) { return ascii::equalsFold(name, listed); }))
    {
        return true;
    }
    return head.fieldHasToken("Connection", name);
}

std::string ReplyHeadWriter::forBrowser(const HttpHead& reply, std::string_view reservedPrefix)
{
    std::string out = statusLine(reply);
    for (size_t i = 0; i < reply.fieldCount(); ++i)
    {
        const HttpHead::Field field = reply.fieldAt(i);
        if (!isHopByHop(reply, field.name) && !isReserved(field.name, reservedPrefix))
        {
            appendField(out, field);
        }
    }
    return out.append("\r\n");
}

std::string ReplyHeadWriter::merged(const HttpHead& kept, const HttpHead& notModified, std::string_view reservedPrefix)
{
    const auto updates = [&notModified, reservedPrefix](std::string_view name)
    {
        return !ascii::equalsFold(name, "Content-Length") && !isHopByHop(notModified, name) &&
               !isReserved(name, reservedPrefix) && notModified.fieldCount(name) > 0;
    };
    std::string out = statusLine(kept);
    for (size_t i = 0; i < kept.fieldCount(); ++i)
    {
        const HttpHead::Field field = kept.fieldAt(i);
        if (!updates(field.name))
        {
            appendField(out, field);
        }
    }
    for (size_t i = 0; i < notModified.fieldCount(); ++i)
    {
        const HttpHead::Field field = notModified.fieldAt(i);
        if (updates(field.name))
        {
            appendField(out, field);
        }
    }
    return out.append("\r\n");
}

} // namespace tarvello
