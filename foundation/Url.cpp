#include "foundation/Url.h"

#include "foundation/AsciiFold.h"
#include "platform/AsciiText.h"

namespace tarvello
{

Url::Url()
{
    text_.reserve(124);
}

Url::Url(std::string_view text)
{
    assign(text);
}

void Url::assign(std::string_view text)
{
    // Texts reach the parser as C strings did: a NUL ends them.
    text_.assign(platform::ascii::upToNul(text));
    parse();
}

void Url::parse()
{
    scheme_.clear();
    host_.clear();
    portText_.clear();
    port_ = 0;
    path_.clear();
    words_.clear();
    wordCursor_ = 0;
    enumerating_ = false;

    const size_t marker = text_.find("://");
    if (marker == std::string::npos)
    {
        return;
    }
    const std::string_view all(text_);
    size_t pos = marker + 3;
    scheme_.assign(all.substr(0, pos));

    const size_t hostEnd = std::min(all.find_first_of("/:", pos), all.size());
    host_.assign(all.substr(pos, hostEnd - pos));
    pos = hostEnd;

    if (pos < all.size() && all[pos] == ':')
    {
        size_t digitsEnd = pos + 1;
        while (digitsEnd < all.size() && all[digitsEnd] >= '0' && all[digitsEnd] <= '9')
        {
            ++digitsEnd;
        }
        portText_.assign(all.substr(pos, digitsEnd - pos));
        pos = digitsEnd;
    }
    port_ = portText_.size() <= 1 ? defaultPort(scheme_) : parsePort(portText_.substr(1)).value_or(0);

    const std::string_view rest = all.substr(pos);
    path_.assign(rest.substr(0, std::min(rest.find(' '), rest.size())));

    std::string rebuilt;
    rebuilt.reserve(scheme_.size() + host_.size() + portText_.size() + path_.size());
    rebuilt.append(scheme_).append(host_).append(portText_).append(path_);
    text_ = std::move(rebuilt);

    // Name words: one directory level, else the host, else the host labels before the last.
    if (path_.size() > 1 && path_.back() == '/')
    {
        if (path_.front() == '/' && path_.find('/', 1) == path_.size() - 1)
        {
            words_.push_back(UrlWord{path_.substr(1, path_.size() - 2), 1});
        }
        return;
    }
    if (host_.find('.') == std::string::npos)
    {
        words_.push_back(UrlWord{host_, 0});
        return;
    }
    size_t start = 0;
    for (size_t dot = host_.find('.'); dot != std::string::npos; dot = host_.find('.', start))
    {
        words_.push_back(UrlWord{host_.substr(start, dot - start), 0});
        start = dot + 1;
    }
}

std::optional<uint16_t> Url::parsePort(std::string_view digits)
{
    if (digits.empty())
    {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : digits)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535)
        {
            return std::nullopt;
        }
    }
    if (value == 0)
    {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

uint16_t Url::defaultPort(std::string_view scheme)
{
    return ascii::equalsFold(scheme, "https://") ? 443 : 80;
}

std::string Url::extension() const
{
    if (path_.find('?') != std::string::npos)
    {
        return {};
    }
    const size_t dot = path_.rfind('.');
    if (dot == std::string::npos || path_.size() - dot - 1 > 6)
    {
        return {};
    }
    return path_.substr(dot + 1);
}

std::string Url::directory() const
{
    const size_t slash = text_.rfind('/');
    return slash == std::string::npos ? std::string() : text_.substr(0, slash + 1);
}

void Url::beginWords()
{
    wordCursor_ = 0;
    enumerating_ = true;
}

int Url::nextWord(std::string& text, int& isDirectory)
{
    if (!enumerating_ || wordCursor_ >= words_.size())
    {
        endWords();
        return 0;
    }
    const UrlWord& word = words_[wordCursor_++];
    text = word.text;
    isDirectory = word.isDirectory;
    return 1;
}

void Url::endWords()
{
    enumerating_ = false;
    wordCursor_ = 0;
}

int resolveLink(const Url& base, std::string_view link, Url& out)
{
    link = platform::ascii::upToNul(link);
    if (link.starts_with('#') || ascii::startsWithFold(link, "mailto:"))
    {
        return 0;
    }
    link = link.substr(0, std::min(link.rfind('#'), link.size()));

    if (link.find("://") != std::string_view::npos)
    {
        if (!ascii::startsWithFold(link, "http://") && !ascii::startsWithFold(link, "https://"))
        {
            return 0;
        }
        out.assign(link);
        return 1;
    }
    if (!base.isParsed())
    {
        return 0;
    }

    std::string result;
    result.reserve(1024);
    if (link.starts_with("//"))
    {
        // A network-path reference names another host with the base's scheme.
        result.append(base.scheme()).append(link.substr(2));
    }
    else if (link.starts_with('/'))
    {
        result.append(base.scheme()).append(base.host()).append(base.portText()).append(link);
    }
    else if (base.path().empty())
    {
        result.append(base.scheme()).append(base.host()).append(base.portText()).append("/").append(link);
    }
    else
    {
        size_t ups = 0;
        for (size_t at = link.find("../"); at != std::string_view::npos; at = link.find("../", at + 3))
        {
            ++ups;
        }
        std::string_view kept(base.text());
        for (size_t i = 0; i <= ups; ++i)
        {
            const size_t slash = kept.rfind('/');
            if (slash == std::string_view::npos)
            {
                break;
            }
            kept = kept.substr(0, slash);
        }
        result.append(kept).append("/").append(link.substr(std::min(3 * ups, link.size())));
        const size_t dot = result.find("/./");
        if (dot != std::string::npos)
        {
            result.replace(dot, 3, "/");
        }
    }
    out.assign(result);
    return 1;
}

} // namespace tarvello
