#include "origin/HostTable.h"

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

TEST(HostTableTest, BeyondItsBoundTheHostRememberedLeastLatelyGoes)
{
    HostTable table;
    const std::string secret = "Basic y";
    table.remember("first.test", "127.0.0.2", &secret);
    table.remember("second.test", "127.0.0.3", nullptr);
    for (size_t i = 2; i < HostTable::MaxHosts; ++i)
    {
        table.remember("h" + std::to_string(i) + ".test", "127.0.1.1", nullptr);
    }
    // Full: remembering the first again (a cookie counts) makes the second the oldest.
    table.rememberCookie("first.test", "a=b");
    table.remember("new.test", "127.0.0.9", nullptr);
    std::string credentials;
    EXPECT_EQ(table.lookup("second.test", credentials), "second.test") << "gone: its name is its address again";
    EXPECT_EQ(table.lookup("first.test", credentials), "127.0.0.2");
    EXPECT_EQ(credentials, secret);
    EXPECT_EQ(table.cookie("first.test"), "a=b");
    EXPECT_EQ(table.lookup("new.test", credentials), "127.0.0.9");
    EXPECT_EQ(table.lookup("h2.test", credentials), "127.0.1.1");
}

} // namespace
} // namespace tarvello
