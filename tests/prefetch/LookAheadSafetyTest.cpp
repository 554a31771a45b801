/*
 * Tables of inputs and expected verdicts settle which addresses may be fetched ahead. The tests
 * build up from reading a host as an IPv4 number, through judging hosts as local or as the proxy's
 * control names, to the combined decisions on a link's address and on the address and port of a
 * peer. The earlier tests call static functions, while the last needs an object, because the
 * proxy's own address and port must be set before a link or peer can be compared with them.
 */
#include "prefetch/LookAheadSafety.h"

#include <gtest/gtest.h>

namespace tarvello
{
namespace
{

TEST(LookAheadSafetyTest, Ipv4Spellings)
{
    struct Case
    {
        const char* text;
        std::optional<uint32_t> value;
    };
    // Parts may be decimal, octal after 0 or hexadecimal after 0x, and the last part fills all the
    // bytes that remain. In 1.2.65535 it covers two bytes and gives 0x0102ffff; 65536 no longer
    // fits there, just as 4294967296 does not fit in four bytes. 08 fails because 8 is no octal
    // digit.
    const Case cases[] = {
        {"127.0.0.1", 0x7f000001u},
        {"127.1", 0x7f000001u},
        {"127.0.1", 0x7f000001u},
        {"2130706433", 0x7f000001u},
        {"0x7f.0.0.1", 0x7f000001u},
        {"0177.0.0.1", 0x7f000001u},
        {"0x7F000001", 0x7f000001u},
        {"10.1.2.3", 0x0a010203u},
        {"0", 0u},
        {"256.0.0.1", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"example.com", std::nullopt},
        {"1..2", std::nullopt},
        {"", std::nullopt},
        {"08.0.0.1", std::nullopt},
        {"1.2.65536", std::nullopt},
        {"1.2.65535", 0x0102ffffu},
        {"4294967296", std::nullopt},
        // Any number of leading zeros, as the system's reader takes them.
        {"00000000000000177.0.0.1", 0x7f000001u},
        {"0x000000000000007f.1", 0x7f000001u},
        {"000000000000000000", 0u},
        {"0000000000000000004294967296", std::nullopt},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(LookAheadSafety::parseIpv4(c.text), c.value) << c.text;
    }
}

TEST(LookAheadSafetyTest, LocalAndControlHosts)
{
    struct Case
    {
        const char* host;
        bool local;
        bool control;
    };
    const Case cases[] = {
        {"127.0.0.1", true, true},    {"127.0.0.2", true, false},        {"127.1", true, false},
        {"0x7f000001", true, false},  {"017700000001", true, false},     {"10.0.0.1", true, false},
        {"172.16.0.1", true, false},  {"172.31.255.255", true, false},   {"172.32.0.1", false, false},
        {"192.168.1.1", true, false}, {"169.254.169.254", true, false},  {"0.0.0.0", true, false},
        {"[::1]", true, false},       {"8.8.8.8", false, false},         {"localhost", false, true},
        {"LOCALHOST.", false, true},  {"app.localhost", false, true},    {"Tarvello", false, true},
        {"tv", false, true},          {"www.example.com", false, false}, {"127.0.0.1.", true, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(LookAheadSafety::isLocalHost(c.host), c.local) << c.host;
        EXPECT_EQ(LookAheadSafety::isControlHost(c.host), c.control) << c.host;
    }
}

TEST(LookAheadSafetyTest, ActionAddresses)
{
    struct Case
    {
        const char* url;
        bool action;
    };
    // An action word must be a whole path segment, less its extension and ;parameters, or a whole
    // query name or value. So LogOut.php matches, and logout-policy.htm does not although it
    // begins with the same word.
    const Case cases[] = {
        {"http://h/logout", true},
        {"http://h/account/LogOut.php", true},
        {"http://h/a/sign-out/", true},
        {"http://h/cart?remove=12", true},
        {"http://h/cart?item=12&action=delete", true},
        {"http://h/mail?do=unsubscribe&id=4", true},
        {"http://h/x;jsessionid=1/logoff;x=2", true},
        {"http://h/confirm.cgi?id=1", true},
        {"http://h/catalog/logout-policy.htm", false},
        {"http://h/blog/archive/2024/", false},
        {"http://h/docs/library/os.html", false},
        {"http://h/search?q=cancelled", false},
        {"http://h/", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(LookAheadSafety::namesAction(Url(c.url)), c.action) << c.url;
    }
}

TEST(LookAheadSafetyTest, CandidatesAndPeers)
{
    LookAheadSafety safety;
    safety.setOwnAddress("127.0.0.1", 1998);
    struct Case
    {
        const char* url;
        bool fromLocalPage;
        bool allowed;
    };
    const Case cases[] = {
        {"http://www.example.com/a.htm", false, true},   {"http://10.0.0.1/a.htm", false, false},
        {"http://10.0.0.1/a.htm", true, true},           {"http://127.0.0.2:8080/a.htm", true, true},
        {"http://127.0.0.1:1998/menu", true, false}, // the proxy itself, by its control name
        {"http://127.1:1998/menu", true, false},     // and by another spelling of its address
        {"http://127.1:01998/menu", true, false},    // or of its port
        {"http://127.1:1999/menu", true, true},          {"http://localhost/", true, false},
        {"http://www.example.com/logout", false, false}, {"not a url", false, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(safety.allowsCandidate(Url(c.url), c.fromLocalPage), c.allowed) << c.url;
    }
    // Without a port written, the scheme's own: an https address is the proxy's when it listens on 443.
    LookAheadSafety on443;
    on443.setOwnAddress("127.0.0.1", 443);
    EXPECT_FALSE(on443.allowsCandidate(Url("https://127.1/"), true));
    EXPECT_TRUE(on443.allowsCandidate(Url("http://127.1/"), true));
    // A host name can resolve to a local address, which the text of a link does not show, so the
    // numeric peer is held to the same local and own-address rules.
    EXPECT_TRUE(safety.allowsPeer("93.184.216.34", 80, false));
    EXPECT_FALSE(safety.allowsPeer("192.168.0.10", 80, false));
    EXPECT_TRUE(safety.allowsPeer("192.168.0.10", 80, true));
    EXPECT_FALSE(safety.allowsPeer("127.0.0.1", 1998, true));
    EXPECT_TRUE(safety.allowsPeer("127.0.0.1", 1999, true));
    // An empty peer address is refused even for a local page.
    EXPECT_FALSE(safety.allowsPeer("", 80, true));
}

} // namespace
} // namespace tarvello
