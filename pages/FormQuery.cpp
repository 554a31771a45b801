#include "pages/FormQuery.h"

#include "foundation/AsciiFold.h"
#include "platform/AsciiText.h"

namespace tarvello
{

FormQuery::FormQuery(std::string_view text)
{
    // A piece is only taken when an "&" follows it; the one appended "&" closes the last piece.
    if (text.empty())
    {
        return;
    }
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos)
        {
            end = text.size();
        }
        const std::string_view piece = text.substr(start, end - start);
        const size_t equals = piece.find('=');
        Field field;
        if (equals == std::string_view::npos)
        {
            field.name = decode(piece);
        }
        else
        {
            field.name = decode(piece.substr(0, equals));
            field.value = decode(piece.substr(equals + 1));
        }
        fields_.push_back(std::move(field));
        start = end + 1;
    }
}

const std::string* FormQuery::fieldNameAt(int index) const
{
    if (index < 0 || index >= fieldCount())
    {
        return nullptr;
    }
    return &fields_[fields_.size() - 1 - static_cast<size_t>(index)].name;
}

const std::string* FormQuery::fieldValueAt(int index) const
{
    if (index < 0 || index >= fieldCount())
    {
        return nullptr;
    }
    return &fields_[fields_.size() - 1 - static_cast<size_t>(index)].value;
}

const std::string* FormQuery::fieldText(std::string_view name) const
{
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
    {
        if (ascii::equalsFold(it->name, name))
        {
            return &it->value;
        }
    }
    return nullptr;
}

int FormQuery::fieldInt(std::string_view name, int def) const
{
    const std::string* value = fieldText(name);
    return value ? parseInt(*value) : def;
}

int FormQuery::fieldFlag(std::string_view name, int def) const
{
    const std::string* value = fieldText(name);
    if (!value)
    {
        return def;
    }
    if (value->empty())
    {
        return 0;
    }
    switch ((*value)[0])
    {
    case '1':
    case 'O':
    case 'o':
    case 'T':
    case 't':
        return 1;
    default:
        return 0;
    }
}

std::string FormQuery::decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '+')
        {
            out.push_back(' ');
            continue;
        }
        if (c == '%' && i + 2 < text.size())
        {
            // Two characters follow: take the hexadecimal digits among them, from the left.
            const int first = platform::ascii::hexDigit(text[i + 1]);
            const int second = platform::ascii::hexDigit(text[i + 2]);
            if (first >= 0 || second >= 0)
            {
                int value = 0;
                if (first >= 0)
                {
                    value = first;
                }
                if (second >= 0)
                {
                    value = first >= 0 ? value * 16 + second : second;
                }
                out.push_back(static_cast<char>(value));
                i += 2;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

std::string FormQuery::encode(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           std::string_view("-_.~*/:@!,;()'").find(c) != std::string_view::npos;
        if (plain)
        {
            out.push_back(c);
        }
        else
        {
            out.push_back('%');
            out.push_back(digits[u >> 4]);
            out.push_back(digits[u & 15]);
        }
    }
    return out;
}

int FormQuery::parseInt(std::string_view text)
{
    return platform::ascii::leadingInt(text);
}

} // namespace tarvello
