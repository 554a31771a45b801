#include "tls/LeafMaker.h"
#include "tls/Authority.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <string>

namespace tarvello::tls
{
namespace
{

// Verifies leaf as a TLS server certificate issued by the authority, at the time given.
int verifyAsServer(const Authority& authority, X509* leaf, time_t at)
{
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, authority.certificate());
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, leaf, nullptr);
    X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
    X509_STORE_CTX_set_time(context, 0, at);
    const int ok = X509_verify_cert(context);
    const int error = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context);
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    return error;
}

time_t clockNow = 0;
time_t testClock()
{
    return clockNow;
}

class LeafMakerTest : public ::testing::Test
{
protected:
    std::unique_ptr<Authority> authority = Authority::makeInMemory("u@m");
    LeafMaker maker{*authority};
};

TEST_F(LeafMakerTest, LeavesAreServerCertificatesForTheirNameOnly)
{
    const time_t now = time(nullptr);
    X509* leaf = maker.leafFor("www.Example.org");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(verifyAsServer(*authority, leaf, now), X509_V_OK);
    EXPECT_EQ(X509_check_host(leaf, "www.example.org", 0, 0, nullptr), 1);
    EXPECT_NE(X509_check_host(leaf, "example.org", 0, 0, nullptr), 1);
    EXPECT_NE(X509_check_host(leaf, "evil.www.example.org", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ca(leaf), 0);
    EXPECT_TRUE(X509_get_extended_key_usage(leaf) & XKU_SSL_SERVER);

    // Short-lived: good for its validity, not after.
    EXPECT_EQ(verifyAsServer(*authority, leaf, now + (LeafMaker::LeafValidityDays - 1) * 86400), X509_V_OK);
    EXPECT_EQ(verifyAsServer(*authority, leaf, now + (LeafMaker::LeafValidityDays + 1) * 86400),
              X509_V_ERR_CERT_HAS_EXPIRED);

    X509* address = maker.leafFor("192.0.2.7");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(X509_check_ip_asc(address, "192.0.2.7", 0), 1);
    X509* v6 = maker.leafFor("2001:db8::1");
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(X509_check_ip_asc(v6, "2001:db8::1", 0), 1);

    // A name longer than a subject's common name still gets its alternative name.
    const std::string longName = std::string(60, 'a') + "." + std::string(60, 'b') + ".example";
    X509* longLeaf = maker.leafFor(longName);
    ASSERT_NE(longLeaf, nullptr);
    EXPECT_EQ(X509_check_host(longLeaf, longName.c_str(), longName.size(), 0, nullptr), 1);
}

TEST_F(LeafMakerTest, NamesThatCannotBeCertifiedGetNothing)
{
    for (const std::string& name :
         std::initializer_list<std::string>{"", "*.example.org", "a..b", ".example.org", "a,DNS:evil.org", "host name",
                                            std::string(64, 'x') + ".org", std::string(254, 'a'), "exa\nmple.org"})
    {
        EXPECT_EQ(maker.leafFor(name), nullptr) << name;
    }
    EXPECT_EQ(maker.made(), 0u);
}

TEST_F(LeafMakerTest, LeavesAreKeptBoundedAndRenewedBeforeTheyExpire)
{
    X509* first = maker.leafFor("a.example");
    EXPECT_EQ(maker.leafFor("A.EXAMPLE"), first);
    EXPECT_EQ(maker.made(), 1u);

    for (size_t i = 0; i < LeafMaker::Capacity + 10; ++i)
    {
        ASSERT_NE(maker.leafFor("h" + std::to_string(i) + ".example"), nullptr);
    }
    EXPECT_EQ(maker.size(), LeafMaker::Capacity);
    const size_t made = maker.made();
    (void)maker.leafFor("a.example"); // evicted long ago: made again
    EXPECT_EQ(maker.made(), made + 1);

    clockNow = time(nullptr);
    LeafMaker timed(*authority);
    timed.setClock(testClock);
    (void)timed.leafFor("b.example");
    clockNow += (LeafMaker::LeafValidityDays - 2) * 86400;
    (void)timed.leafFor("b.example");
    EXPECT_EQ(timed.made(), 1u);
    clockNow += 86400 + 60;
    X509* renewed = timed.leafFor("b.example");
    EXPECT_EQ(timed.made(), 2u);
    EXPECT_EQ(verifyAsServer(*authority, renewed, clockNow + 5 * 86400), X509_V_OK);
}

} // namespace
} // namespace tarvello::tls
