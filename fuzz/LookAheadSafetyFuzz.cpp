// libs: prefetch foundation
//
// Decides on look-ahead candidates written by a page (input: the candidate's host, a line feed,
// the rest of its address). Properties: the address reader agrees with the system's own IPv4
// reader (inet_aton, which is what a numeric host goes through when it is connected to); any
// host that the system reads as a loopback, private, link-local or unspecified address counts as
// local, and a candidate on it, or on a control host, is refused for a page that came from
// outside.

#include "foundation/Url.h"
#include "prefetch/LookAheadSafety.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace
{

using tarvello::LookAheadSafety;

bool systemLocal(uint32_t address)
{
    const uint32_t a = address >> 24;
    const uint32_t b = (address >> 16) & 0xff;
    return a == 127 || a == 10 || a == 0 || (a == 172 && b >= 16 && b < 32) || (a == 192 && b == 168) ||
           (a == 169 && b == 254);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\n');
    const std::string host(input.substr(0, split));
    const std::string rest(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));

    // The system reader stops at the first blank and at a NUL; compare where both read the
    // whole text.
    const bool plain = host.find_first_of(std::string_view(" \t\n\v\f\r\0", 7)) == std::string::npos;
    in_addr system{};
    const bool systemReads = plain && inet_aton(host.c_str(), &system) != 0;
    const std::optional<uint32_t> ours = LookAheadSafety::parseIpv4(host);
    // Where both read an address they read the same one. (Ours may refuse more, or read "0x"
    // alone as 0: both err on the side of a local address.)
    if (systemReads && ours && *ours != ntohl(system.s_addr))
    {
        std::abort();
    }
    const bool local = systemReads && systemLocal(ntohl(system.s_addr));
    if (local && !LookAheadSafety::isLocalHost(host))
    {
        std::abort();
    }
    if (ours && LookAheadSafety::isLocalNumber(*ours) != systemLocal(*ours))
    {
        std::abort();
    }

    LookAheadSafety safety;
    safety.setOwnAddress("127.0.0.1", 1998);
    const tarvello::Url candidate("http://" + host + (rest.empty() || rest.front() == '/' ? "" : "/") + rest);
    if (!candidate.isParsed())
    {
        return 0;
    }
    const bool allowed = safety.allowsCandidate(candidate, false);
    (void)safety.allowsCandidate(candidate, true);
    (void)LookAheadSafety::namesAction(candidate);
    const std::string& parsedHost = candidate.host();
    in_addr parsed{};
    const bool parsedPlain = parsedHost.find_first_of(std::string_view(" \t\n\v\f\r\0", 7)) == std::string::npos;
    const bool parsedLocal =
        parsedPlain && inet_aton(parsedHost.c_str(), &parsed) != 0 && systemLocal(ntohl(parsed.s_addr));
    if (allowed && (parsedLocal || LookAheadSafety::isControlHost(parsedHost)))
    {
        std::abort();
    }
    (void)safety.allowsPeer(host, 80, false);
    return 0;
}
