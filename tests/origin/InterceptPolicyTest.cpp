#include "origin/InterceptPolicy.h"

#include <gtest/gtest.h>

namespace tarvello
{
namespace
{

TEST(InterceptPolicyTest, ListedHostsAndTheirSubdomainsAreNotOpened)
{
    const std::string_view list = "Bank.example, mail.test;\r\nintranet.\t192.0.2.7";
    struct Case
    {
        const char* host;
        bool listed;
    };
    for (const Case& c :
         {Case{"bank.example", true}, Case{"www.BANK.example.", true}, Case{"mail.test", true}, Case{"intranet", true},
          Case{"192.0.2.7", true}, Case{"evilbank.example", false}, Case{"bank.example.evil", false},
          Case{"test", false}, Case{"192.0.2.70", false}, Case{"", false}})
    {
        EXPECT_EQ(InterceptPolicy::listed(list, c.host), c.listed) << c.host;
    }
    EXPECT_FALSE(InterceptPolicy::listed("", "bank.example"));
    EXPECT_FALSE(InterceptPolicy::listed(" , ;", "bank.example"));
}

TEST(InterceptPolicyTest, SitesPassedThroughBySiteAndBounded)
{
    InterceptPolicy policy("/nonexistent");
    EXPECT_TRUE(policy.passThrough("Certs.example.", 443));
    EXPECT_FALSE(policy.passThrough("certs.example", 443)) << "already there";
    EXPECT_TRUE(policy.passedThrough("CERTS.example", 443));
    EXPECT_FALSE(policy.passedThrough("certs.example", 8443)) << "another port is another site";
    EXPECT_FALSE(policy.passedThrough("www.certs.example", 443));
    for (size_t i = 1; i < InterceptPolicy::MaxPassedThrough; ++i)
    {
        EXPECT_TRUE(policy.passThrough("h" + std::to_string(i), 443));
    }
    EXPECT_FALSE(policy.passThrough("one.more", 443));
    EXPECT_FALSE(policy.passedThrough("one.more", 443));
}

} // namespace
} // namespace tarvello
