#include "foundation/ReplyHeadWriter.h"

#include "foundation/AsciiFold.h"
#include "foundation/HopByHop.h"
#include "foundation/HttpHead.h"

#include <algorithm>

namespace tarvello
{

namespace
{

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

std::string ReplyHeadWriter::forBrowser(const HttpHead& reply, std::string_view reservedPrefix)
{
    std::string out = statusLine(reply);
    const HopByHop connectionFields(reply);
    for (size_t i = 0; i < reply.fieldCount(); ++i)
    {
        const HttpHead::Field field = reply.fieldAt(i);
        if (!connectionFields.holds(field.name) && !isReserved(field.name, reservedPrefix))
        {
            appendField(out, field);
        }
    }
    return out.append("\r\n");
}

std::string ReplyHeadWriter::merged(const HttpHead& kept, const HttpHead& notModified, std::string_view reservedPrefix)
{
    const HopByHop connectionFields(notModified);
    const auto updates = [&notModified, &connectionFields, reservedPrefix](std::string_view name)
    {
        return !ascii::equalsFold(name, "Content-Length") && !connectionFields.holds(name) &&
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
