#include "engine/HostTable.h"

#include <gtest/gtest.h>

namespace tarvello
{
namespace
{

TEST(HostTableTest, UnknownHostIsItsOwnAddressWithoutCredentials)
{
    HostTable table;
    std::string credentials = "stale";
    EXPECT_EQ(table.lookup("www.example.test", credentials), "www.example.test");
    EXPECT_EQ(credentials, "");
}

TEST(HostTableTest, RemembersTheLastAddressAndKeepsCredentialsWhenGivenNone)
{
    HostTable table;
    const std::string basic = "Basic dXNlcjpwdw==";
    table.remember("a.test", "127.0.0.2", &basic);
    table.remember("a.test", "127.0.0.3", nullptr);
    std::string credentials;
    EXPECT_EQ(table.lookup("a.test", credentials), "127.0.0.3");
    EXPECT_EQ(credentials, basic);

    const std::string empty;
    table.remember("a.test", "127.0.0.4", &empty);
    EXPECT_EQ(table.lookup("a.test", credentials), "127.0.0.4");
    EXPECT_EQ(credentials, "");
}

TEST(HostTableTest, HostNamesCompareExactly)
{
    HostTable table;
    const std::string secret = "Basic x";
    table.remember("A.test", "127.0.0.2", &secret);
    std::string credentials;
    EXPECT_EQ(table.lookup("a.test", credentials), "a.test");
    EXPECT_EQ(credentials, "");
    // A new entry given no credentials starts with none.
    table.remember("b.test", "127.0.0.5", nullptr);
    EXPECT_EQ(table.lookup("b.test", credentials), "127.0.0.5");
    EXPECT_EQ(credentials, "");
}

TEST(HostTableTest, AnEntryWithoutAddressStillGivesTheName)
{
    HostTable table;
    table.remember("c.test", "", nullptr);
    std::string credentials;
    EXPECT_EQ(table.lookup("c.test", credentials), "c.test");
}

} // namespace
} // namespace tarvello
