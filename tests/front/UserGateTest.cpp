/*
 * Checks who may connect by local user id: a scripted lookup names the owner of a socket, and the
 * gate, built for uid 1000, answers with nothing for that user or with the line to log for anyone
 * else. The fixed refusal is checked as a complete HTTP reply.
 */
#include "front/UserGate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using tarvello::UserGate;

TEST(UserGate, AdmitsOnlyTheOwnUserAndRefusesAnUnknownOne)
{
    struct Case
    {
        std::optional<uint32_t> owner;
        bool refused;
        const char* logged;
    };
    const Case cases[] = {
        {1000u, false, ""},
        {1001u, true, "Refused a connection of another local user (uid 1001)"},
        {0u, true, "Refused a connection of another local user (uid 0)"}, // root is no exception
        {std::nullopt, true, "Refused a connection whose local user is unknown"},
    };
    for (const Case& c : cases)
    {
        int askedFor = -1;
        UserGate gate(
            [&](int fd)
            {
                askedFor = fd;
                return c.owner;
            },
            1000);
        const std::optional<std::string> refusal = gate.refusal(7);
        EXPECT_EQ(askedFor, 7);
        EXPECT_EQ(refusal.has_value(), c.refused);
        EXPECT_EQ(refusal.value_or(""), c.logged);
    }
}

TEST(UserGate, TheRefusalIsAWholeFramedPage)
{
    const std::string& reply = UserGate::refusalReply();
    ASSERT_EQ(reply.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u);
    const size_t end = reply.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string header = reply.substr(0, end);
    const size_t length = header.find("Content-Length: ");
    ASSERT_NE(length, std::string::npos);
    // The field name with its colon and space is 16 characters, so the number begins there and
    // stoul stops at the end of its line. The body begins 4 bytes after end, past the blank line.
    EXPECT_EQ(std::stoul(header.substr(length + 16)), reply.size() - end - 4);
    EXPECT_NE(reply.find("Tarvello sólo atiende a su propio usuario", end), std::string::npos);
}
