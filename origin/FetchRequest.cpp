#include "origin/FetchRequest.h"

#include "foundation/HttpHead.h"

namespace tarvello
{

namespace
{

bool hasControl(std::string_view text)
{
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
        {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> FetchRequest::composeText(const Url& url, const Headers& headers)
{
    const std::string& target = headers.throughProxy ? url.text() : url.path();
    if (target.empty() || hasControl(url.text()) || hasControl(headers.userAgent) || hasControl(headers.credentials) ||
        hasControl(headers.cookie) || hasControl(headers.acceptEncoding) || hasControl(headers.ifRange))
    {
        return std::nullopt;
    }
    std::string text = "GET " + target + (headers.reuseConnection ? " HTTP/1.1" : " HTTP/1.0") + "\r\nUser-Agent: ";
    text += headers.userAgent.empty() ? "Mozilla/2.0" : headers.userAgent;
    if (!headers.credentials.empty())
    {
        text += "\r\nAuthorization: " + headers.credentials;
    }
    text += "\r\nAccept: */*";
    text += "\r\nHost: " + url.host() + url.portText();
    if (!headers.cookie.empty())
    {
        text += "\r\nCookie: " + headers.cookie;
    }
    // A resumed part must come in the coding of the part held: the bytes are spliced as they are.
    if (!headers.acceptEncoding.empty() && !headers.resumeFrom)
    {
        text += "\r\nAccept-Encoding: " + headers.acceptEncoding;
    }
    text += headers.reuseConnection ? "\r\nSec-Purpose: prefetch\r\nConnection: keep-alive"
                                    : "\r\nSec-Purpose: prefetch\r\nConnection: close";
    if (headers.resumeFrom)
    {
        text += "\r\nRange: bytes=" + std::to_string(*headers.resumeFrom) + "-";
        if (!headers.ifRange.empty())
        {
            text += "\r\nIf-Range: " + headers.ifRange;
        }
    }
    text += "\r\n\r\n";
    return text;
}

std::optional<FetchRequest::HeldPart> FetchRequest::examineHeldPart(std::unique_ptr<ByteBuffer> bytes)
{
    if (bytes == nullptr || bytes->length() == 0)
    {
        return std::nullopt;
    }
    const std::string_view all(bytes->data(), static_cast<size_t>(bytes->length()));
    const HttpHead head = HttpHead::parse(all.substr(0, MaxHeaderLength), HttpHead::Kind::Reply);
    if (!head.complete() || head.length() >= all.size())
    {
        return std::nullopt;
    }
    // Only the start of a complete reply can be continued: the tail of an error page or of a
    // redirect spliced to another body would be a corrupt page.
    if (head.status() != 200)
    {
        return std::nullopt;
    }
    // A resume asks for plain bytes (see composeText): the rest of a coded body would come in
    // another coding than its start.
    if (const auto coding = head.field("Content-Encoding"); coding && !coding->empty() && *coding != "identity")
    {
        return std::nullopt;
    }
    HeldPart part;
    part.bodyLength = static_cast<int64_t>(all.size() - head.length());
    if (const auto etag = head.field("ETag"); etag && !etag->empty() && etag->rfind("W/", 0) != 0)
    {
        part.validator = std::string(*etag);
    }
    else if (const auto modified = head.field("Last-Modified"); modified && !modified->empty())
    {
        part.validator = std::string(*modified);
    }
    part.bytes = std::move(bytes);
    return part;
}

} // namespace tarvello
