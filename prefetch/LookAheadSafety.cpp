/*
 * Decides whether a look-ahead may go to a given address, in two stages. allowsCandidate() judges
 * the text of a link before it is queued: control hosts, action words, the proxy's own address and
 * local numbers. allowsPeer() judges the numeric address a connection reached, which catches names
 * that resolve to a local one. Both compare addresses as 32-bit numbers from parseIpv4(), so
 * different spellings of one address are treated alike, and both rely on setOwnAddress() having
 * been called to recognise the proxy itself.
 */
#include "prefetch/LookAheadSafety.h"

#include "foundation/AsciiFold.h"

#include <charconv>

namespace tarvello
{

namespace
{

// One part of an inet_aton address: hexadecimal after "0x", octal after a leading "0".
std::optional<uint64_t> parsePart(std::string_view text)
{
    int base = 10;
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        base = 16;
        text.remove_prefix(2);
        if (text.empty())
        {
            return 0; // "0x" alone reads as 0
        }
    }
    else if (text.size() > 1 && text[0] == '0')
    {
        base = 8;
        text.remove_prefix(1);
    }
    // Leading zeros change nothing for the system's address reader, however many there are; only
    // the significant digits may be too many.
    const size_t significant = text.find_first_not_of('0');
    if (significant == std::string_view::npos)
    {
        // An empty part, as in "1..2", is no number, while "0" and "000" are 0.
        return text.empty() && base != 8 ? std::nullopt : std::optional<uint64_t>(0);
    }
    text.remove_prefix(significant);
    // Twelve digits stay below 2^48 even in hexadecimal, so the conversion cannot overflow 64
    // bits; parseIpv4() does the real range check.
    if (text.size() > 12)
    {
        return std::nullopt;
    }
    uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole part must be digits of its base: "08" fails because 8 is not octal, and "12ab"
    // because the conversion stops early.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
    {
        return std::nullopt;
    }
    return value;
}

std::string_view withoutTrailingDot(std::string_view host)
{
    // A host may end in the root dot. Left on, "127.0.0.1." would give parseIpv4() an empty fifth
    // part, and the address would pass for a name.
    while (!host.empty() && host.back() == '.')
    {
        host.remove_suffix(1);
    }
    return host;
}

bool isActionWord(std::string_view word)
{
    for (const std::string_view action : LookAheadSafety::ActionWords)
    {
        if (ascii::equalsFold(word, action))
        {
            return true;
        }
    }
    return false;
}

// A path segment names an action with or without its extension ("logout", "logout.php").
bool segmentNamesAction(std::string_view segment)
{
    if (isActionWord(segment))
    {
        return true;
    }
    // Cuts at the first dot, so "logout.php.bak" is also tested as "logout".
    const size_t dot = segment.find('.');
    return dot != std::string_view::npos && isActionWord(segment.substr(0, dot));
}

} // namespace

void LookAheadSafety::setOwnAddress(std::string address, int port)
{
    ownAddress_ = std::move(address);
    ownPort_ = port;
}

std::optional<uint32_t> LookAheadSafety::parseIpv4(std::string_view text)
{
    uint64_t parts[4] = {};
    int count = 0;
    size_t start = 0;
    while (true)
    {
        // Tested before parsing, so text with a fifth part is refused before it could be written
        // past the array.
        if (count == 4)
        {
            return std::nullopt;
        }
        const size_t dot = text.find('.', start);
        const auto part = parsePart(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
        if (!part)
        {
            return std::nullopt;
        }
        parts[count++] = *part;
        if (dot == std::string_view::npos)
        {
            break;
        }
        start = dot + 1;
    }
    // The last part fills every byte the earlier parts leave.
    uint64_t value = 0;
    for (int i = 0; i < count - 1; ++i)
    {
        if (parts[i] > 255)
        {
            return std::nullopt;
        }
        // The first part lands in the top byte, the next one below it. For "127.1", 127 << 24 is
        // joined by a last part of 1 that may use 24 bits, giving 127.0.0.1.
        value |= parts[i] << (24 - 8 * i);
    }
    const int lastBits = 32 - 8 * (count - 1);
    if (parts[count - 1] >= (uint64_t{1} << lastBits))
    {
        return std::nullopt;
    }
    value |= parts[count - 1];
    return static_cast<uint32_t>(value);
}

bool LookAheadSafety::isLocalNumber(uint32_t address)
{
    const uint32_t first = address >> 24;
    const uint32_t second = (address >> 16) & 0xff;
    return first == 127 || first == 10 || first == 0 || (first == 172 && second >= 16 && second <= 31) ||
           (first == 192 && second == 168) || (first == 169 && second == 254);
}

bool LookAheadSafety::isLocalHost(std::string_view host)
{
    host = withoutTrailingDot(host);
    // An empty host and a bracketed IPv6 literal cannot be judged as IPv4 and count as local,
    // which refuses them on pages that are not local.
    if (host.empty() || host.front() == '[')
    {
        return true;
    }
    const auto number = parseIpv4(host);
    // A name that is not a number gives false here; allowsPeer() judges it later by the address it
    // resolved to.
    return number && isLocalNumber(*number);
}

bool LookAheadSafety::isControlHost(std::string_view host)
{
    host = withoutTrailingDot(host);
    for (const std::string_view control : {"Tarvello", "TV", "localhost", "127.0.0.1"})
    {
        if (ascii::equalsFold(host, control))
        {
            return true;
        }
    }
    // ".localhost" has ten characters, so at least one must precede it: "a.localhost" matches.
    return host.size() > 10 && ascii::equalsFold(host.substr(host.size() - 10), ".localhost");
}

bool LookAheadSafety::namesAction(const Url& url)
{
    std::string_view path = url.path();
    const size_t mark = path.find('?');
    // url.path() carries the query too, so both are split here and searched by different rules.
    std::string_view query = mark == std::string_view::npos ? std::string_view() : path.substr(mark + 1);
    if (mark != std::string_view::npos)
    {
        path = path.substr(0, mark);
    }
    const size_t hash = query.find('#');
    if (hash != std::string_view::npos)
    {
        query = query.substr(0, hash);
    }
    size_t start = 0;
    while (start <= path.size())
    {
        const size_t slash = path.find('/', start);
        const std::string_view segment =
            path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        // A matrix parameter (";jsessionid=") is not part of the segment's name.
        if (segmentNamesAction(segment.substr(0, segment.find(';'))))
        {
            return true;
        }
        if (slash == std::string_view::npos)
        {
            break;
        }
        start = slash + 1;
    }
    start = 0;
    while (start <= query.size())
    {
        const size_t amp = query.find_first_of("&;", start);
        const std::string_view pair = query.substr(start, amp == std::string_view::npos ? query.npos : amp - start);
        const size_t equals = pair.find('=');
        // Without "=", equals is npos and the whole pair is taken as the key. In "do=logout&id=3"
        // the first pair matches by its value.
        if (isActionWord(pair.substr(0, equals)) ||
            (equals != std::string_view::npos && isActionWord(pair.substr(equals + 1))))
        {
            return true;
        }
        if (amp == std::string_view::npos)
        {
            break;
        }
        start = amp + 1;
    }
    return false;
}

bool LookAheadSafety::allowsCandidate(const Url& candidate, bool pageIsLocal) const
{
    if (!candidate.isParsed() || isControlHost(candidate.host()) || namesAction(candidate))
    {
        return false;
    }
    const auto number = parseIpv4(withoutTrailingDot(candidate.host()));
    // A port of -1 means that no own address has been set, and the comparison is skipped.
    if (number && ownPort_ >= 0)
    {
        const auto own = parseIpv4(ownAddress_);
        if (own && *own == *number && candidate.port() == ownPort_)
        {
            return false;
        }
    }
    return pageIsLocal || !isLocalHost(candidate.host());
}

bool LookAheadSafety::allowsPeer(std::string_view peerAddress, uint32_t port, bool pageIsLocal) const
{
    const auto number = parseIpv4(peerAddress);
    if (!number)
    {
        return false; // an address we cannot read is not one we can judge
    }
    const auto own = parseIpv4(ownAddress_);
    // The proxy's own endpoint is refused even for a local page, hence the test before
    // pageIsLocal. ownPort_ is checked for -1 before the cast, which would turn it into
    // 4294967295.
    if (own && *own == *number && ownPort_ >= 0 && port == static_cast<uint32_t>(ownPort_))
    {
        return false;
    }
    return pageIsLocal || !isLocalNumber(*number);
}

} // namespace tarvello
