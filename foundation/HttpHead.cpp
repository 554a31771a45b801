#include "foundation/HttpHead.h"

#include "foundation/AsciiFold.h"

#include <cstring>

namespace tarvello
{

namespace
{

bool isToken(std::string_view text)
{
    if (text.empty())
    {
        return false;
    }
    for (const char c : text)
    {
        if (!HttpHead::isTokenChar(c))
        {
            return false;
        }
    }
    return true;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "HTTP/d.d" exactly.
bool isVersion(std::string_view text)
{
    return text.size() == 8 && text.substr(0, 5) == "HTTP/" && isDigit(text[5]) && text[6] == '.' && isDigit(text[7]);
}

} // namespace

bool HttpHead::isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    {
        return true;
    }
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string_view HttpHead::trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back()))
    {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<int64_t> HttpHead::parseLength(std::string_view text)
{
    if (text.empty() || text.size() > 18)
    {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char c : text)
    {
        if (!isDigit(c))
        {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<size_t> HttpHead::findEnd(std::string_view bytes)
{
    // Every line feed ends a line; the head ends at the first line that is empty (nothing, or a
    // lone CR, before its line feed).
    size_t lineStart = 0;
    while (lineStart < bytes.size())
    {
        const void* found = std::memchr(bytes.data() + lineStart, '\n', bytes.size() - lineStart);
        if (found == nullptr)
        {
            return std::nullopt;
        }
        const auto lf = static_cast<size_t>(static_cast<const char*>(found) - bytes.data());
        const size_t lineLength = lf - lineStart;
        if (lineStart > 0 && (lineLength == 0 || (lineLength == 1 && bytes[lineStart] == '\r')))
        {
            return lf + 1;
        }
        lineStart = lf + 1;
    }
    return std::nullopt;
}

HttpHead HttpHead::parse(std::string_view bytes, Kind kind)
{
    HttpHead head;
    const std::optional<size_t> end = findEnd(bytes.substr(0, MaxLength));
    if (!end)
    {
        head.result_ = bytes.size() >= MaxLength ? Parse::Bad : Parse::NeedMore;
        return head;
    }
    head.text_.assign(bytes.substr(0, *end));
    head.result_ = Parse::Bad;
    const std::string_view text = head.text_;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // A CR that does not end a line, or a NUL, is read differently by different peers.
        if (text[i] == '\0' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
        {
            return head;
        }
    }
    size_t lineStart = 0;
    bool first = true;
    while (lineStart < text.size())
    {
        const size_t lf = text.find('\n', lineStart);
        size_t lineEnd = lf;
        if (lineEnd > lineStart && text[lineEnd - 1] == '\r')
        {
            --lineEnd;
        }
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        const size_t at = lineStart;
        lineStart = lf + 1;
        if (first)
        {
            first = false;
            if (line.empty() || HttpHead::isBlank(line.front()))
            {
                return head;
            }
            if (kind == Kind::Reply)
            {
                // HTTP/d.d SP ddd [SP reason]
                if (line.size() < 12 || !isVersion(line.substr(0, 8)) || line[8] != ' ' || !isDigit(line[9]) ||
                    !isDigit(line[10]) || !isDigit(line[11]) || line[9] == '0' || (line.size() > 12 && line[12] != ' '))
                {
                    return head;
                }
                head.version_ = {at, 8};
                head.status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
            }
            else
            {
                // METHOD SP TARGET [SP HTTP/d.d]
                const size_t space = line.find(' ');
                if (space == std::string_view::npos || !isToken(line.substr(0, space)))
                {
                    return head;
                }
                const std::string_view rest = line.substr(space + 1);
                const size_t second = rest.find(' ');
                const std::string_view target = rest.substr(0, second);
                if (target.empty() || target.find('\t') != std::string_view::npos)
                {
                    return head;
                }
                if (second != std::string_view::npos)
                {
                    if (!isVersion(rest.substr(second + 1)))
                    {
                        return head;
                    }
                    head.version_ = {at + space + 1 + second + 1, 8};
                }
                head.method_ = {at, space};
                head.target_ = {at + space + 1, target.size()};
            }
            continue;
        }
        if (line.empty())
        {
            break; // the empty line ending the head
        }
        // A line folded onto the previous one, or a field without a proper name right before its
        // colon ("Content-Length : 5"), frames the message one way here and another elsewhere.
        const size_t colon = line.find(':');
        if (HttpHead::isBlank(line.front()) || colon == std::string_view::npos || !isToken(line.substr(0, colon)))
        {
            return head;
        }
        const std::string_view value = HttpHead::trimmed(line.substr(colon + 1));
        const size_t valueAt = value.empty() ? at + colon + 1 : static_cast<size_t>(value.data() - text.data());
        head.fields_.push_back({{at, colon}, {valueAt, value.size()}});
    }

    int codings = 0; // of every Transfer-Encoding field together
    for (size_t i = 0; i < head.fields_.size(); ++i)
    {
        const Field f = head.fieldAt(i);
        if (ascii::equalsFold(f.name, "Content-Length"))
        {
            const std::optional<int64_t> length = parseLength(f.value);
            if (!length || (head.bodyLength_ && *head.bodyLength_ != *length))
            {
                head.badLength_ = true;
            }
            else
            {
                head.bodyLength_ = length;
            }
        }
        else if (ascii::equalsFold(f.name, "Transfer-Encoding"))
        {
            // The last coding applied decides; "chunked" must be it for the body to be chunked.
            std::string_view last = f.value;
            const size_t comma = last.rfind(',');
            if (comma != std::string_view::npos)
            {
                last = last.substr(comma + 1);
            }
            head.chunked_ = ascii::equalsFold(HttpHead::trimmed(last), "chunked");
            for (std::string_view rest = f.value; !rest.empty();)
            {
                const size_t comma = rest.find(',');
                if (!HttpHead::trimmed(rest.substr(0, comma)).empty())
                {
                    ++codings;
                }
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
    }
    head.otherCoding_ = codings > 1 || (codings == 1 && !head.chunked_);
    if (head.badLength_)
    {
        head.bodyLength_.reset();
    }
    head.result_ = Parse::Complete;
    return head;
}

std::optional<std::string_view> HttpHead::field(std::string_view name) const
{
    for (size_t i = 0; i < fields_.size(); ++i)
    {
        if (ascii::equalsFold(view(fields_[i].name), name))
        {
            return view(fields_[i].value);
        }
    }
    return std::nullopt;
}

int HttpHead::fieldCount(std::string_view name) const
{
    int count = 0;
    for (const FieldSpan& f : fields_)
    {
        count += ascii::equalsFold(view(f.name), name) ? 1 : 0;
    }
    return count;
}

bool HttpHead::fieldHasToken(std::string_view name, std::string_view token) const
{
    for (const FieldSpan& f : fields_)
    {
        if (!ascii::equalsFold(view(f.name), name))
        {
            continue;
        }
        std::string_view rest = view(f.value);
        while (!rest.empty())
        {
            const size_t comma = rest.find(',');
            std::string_view element = HttpHead::trimmed(rest.substr(0, comma));
            // "no-store", and directives with arguments such as "max-age=0" compared by name.
            element = HttpHead::trimmed(element.substr(0, element.find('=')));
            if (ascii::equalsFold(element, token))
            {
                return true;
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return false;
}

} // namespace tarvello
