#include "tls/TlsSession.h"
#include "support/TempDir.h"
#include "tls/Authority.h"
#include "tls/InterceptContext.h"
#include "tls/TlsClientContext.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <fstream>

namespace tarvello::tls
{
namespace
{

// Both sides in memory: bytes are carried across until neither has anything to say.
struct Pair
{
    std::unique_ptr<TlsSession> client;
    std::unique_ptr<TlsSession> server;
    std::string toClient; // plain bytes each side received
    std::string toServer;

    void pump()
    {
        for (int round = 0; round < 20; ++round)
        {
            std::string forServer;
            forServer.swap(client->outgoing());
            std::string forClient;
            forClient.swap(server->outgoing());
            if (forServer.empty() && forClient.empty())
            {
                return;
            }
            if (!forServer.empty())
            {
                (void)server->receive(forServer, toServer);
            }
            if (!forClient.empty())
            {
                (void)client->receive(forClient, toClient);
            }
        }
    }
};

time_t monthAgo()
{
    return time(nullptr) - 30 * 86400;
}

class TlsSessionTest : public ::testing::Test
{
protected:
    std::unique_ptr<Authority> authority = Authority::makeInMemory("u@m");
    std::unique_ptr<Authority> stranger = Authority::makeInMemory("other@m");
    test::TempDir dir;

    std::string trustFile(const Authority& trusted)
    {
        const std::string path = dir.file("trust-" + trusted.fingerprint().substr(0, 8) + ".pem");
        std::ofstream(path) << trusted.certificatePem();
        return path;
    }
};

TEST_F(TlsSessionTest, AVerifiedSessionCarriesBytesBothWaysAndEndsInOrder)
{
    InterceptContext origin(*authority);
    TlsClientContext trust(trustFile(*authority));
    ASSERT_TRUE(origin.isValid() && trust.isValid());
    Pair pair{TlsSession::client(trust, "site.example", 443), TlsSession::server(origin, "site.example"), {}, {}};
    ASSERT_FALSE(pair.client->outgoing().empty()); // the client speaks first
    pair.pump();
    ASSERT_TRUE(pair.client->isOpen()) << pair.client->failureDetail();
    ASSERT_TRUE(pair.server->isOpen());
    EXPECT_EQ(pair.server->certifiedName(), "site.example");

    EXPECT_EQ(pair.client->send("GET / HTTP/1.1\r\n\r\n"), 18u);
    pair.pump();
    EXPECT_EQ(pair.toServer, "GET / HTTP/1.1\r\n\r\n");
    const std::string body(100000, 'x');
    size_t sent = 0;
    while (sent < body.size())
    {
        const size_t taken = pair.server->send(std::string_view(body).substr(sent));
        ASSERT_GT(taken, 0u);
        sent += taken;
        pair.pump();
    }
    EXPECT_EQ(pair.toClient, body);
    pair.server->close();
    pair.pump();
    EXPECT_EQ(pair.client->state(), TlsSession::State::Closed);
    EXPECT_EQ(pair.client->send("more"), 0u);
}

TEST_F(TlsSessionTest, VerificationFailuresAreNamedAndPassNothing)
{
    struct Case
    {
        const char* name;
        bool trustStranger;
        const char* host;   // what the client connects to
        bool expiredLeaves; // the origin's certificates ran out a while ago
        TlsFailure expected;
    };
    const Case cases[] = {
        {"unknown authority", true, "site.example", false, TlsFailure::UnknownAuthority},
        // No SNI for an address: the origin shows its certificate for another name.
        {"wrong name", false, "192.0.2.9", false, TlsFailure::WrongName},
        {"expired", false, "site.example", true, TlsFailure::Expired},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InterceptContext origin(*authority);
        if (c.expiredLeaves)
        {
            origin.leaves().setClock(monthAgo);
        }
        TlsClientContext trust(trustFile(c.trustStranger ? *stranger : *authority));
        Pair pair{TlsSession::client(trust, c.host, 443), TlsSession::server(origin, "site.example"), {}, {}};
        pair.pump();
        EXPECT_EQ(pair.client->state(), TlsSession::State::Failed);
        EXPECT_EQ(pair.client->failure(), c.expected) << pair.client->failureDetail();
        EXPECT_FALSE(pair.client->failureDetail().empty());
        EXPECT_EQ(pair.client->send("GET / HTTP/1.1\r\n\r\n"), 0u);
        EXPECT_TRUE(pair.toServer.empty());
        EXPECT_EQ(trust.sessionCount(), 0u);
    }
}

TEST_F(TlsSessionTest, AServerCertifiesTheConnectHostAndRefusesAHelloNamingAnother)
{
    struct Case
    {
        const char* connectHost; // the server's host, as the browser's CONNECT named it
        const char* clientHost;  // what the client connects to (SNI for a name, none for an address)
        bool opens;
    };
    const Case cases[] = {
        {"site.example", "site.example", true},      {"SITE.Example", "site.example", true}, // case-blind
        {"site.example", "Site.EXAMPLE", true},      {"192.0.2.9", "192.0.2.9", true},       // no SNI for an address
        {"192.0.2.9", "other.example", false},    // an address tunnelled, another site's name asked
        {"site.example", "other.example", false}, // the cache would answer other.example with site's pages
        {"site.example", "sub.site.example", false},
    };
    InterceptContext origin(*authority);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.connectHost) + " / " + c.clientHost);
        TlsClientContext trust(trustFile(*authority)); // no session to resume
        Pair pair{TlsSession::client(trust, c.clientHost, 443), TlsSession::server(origin, c.connectHost), {}, {}};
        pair.pump();
        EXPECT_EQ(pair.client->isOpen(), c.opens) << pair.client->failureDetail();
        EXPECT_EQ(pair.server->isOpen(), c.opens);
        if (c.opens)
        {
            EXPECT_EQ(pair.server->certifiedName(), c.connectHost);
        }
        else
        {
            EXPECT_EQ(pair.server->state(), TlsSession::State::Failed);
            EXPECT_TRUE(pair.server->certifiedName().empty());
        }
    }

    // A session made in a tunnel to other.example, resumed in one to site.example, is refused
    // too, although no certificate is chosen for it.
    TlsClientContext trust(trustFile(*authority));
    Pair first{TlsSession::client(trust, "other.example", 443), TlsSession::server(origin, "other.example"), {}, {}};
    first.pump();
    ASSERT_TRUE(first.server->isOpen());
    Pair resumed{TlsSession::client(trust, "other.example", 443), TlsSession::server(origin, "site.example"), {}, {}};
    resumed.pump();
    EXPECT_EQ(resumed.server->state(), TlsSession::State::Failed);
    (void)resumed.client->send("GET / HTTP/1.1\r\n\r\n");
    resumed.pump();
    EXPECT_TRUE(resumed.toServer.empty());
}

TEST_F(TlsSessionTest, AServerFallsBackToTheConnectNameAndRejectsGarbage)
{
    InterceptContext origin(*authority);
    TlsClientContext trust(trustFile(*authority));
    Pair pair{TlsSession::client(trust, "192.0.2.9", 443), TlsSession::server(origin, "192.0.2.9"), {}, {}};
    pair.pump();
    ASSERT_TRUE(pair.client->isOpen()) << pair.client->failureDetail();
    EXPECT_EQ(pair.server->certifiedName(), "192.0.2.9");

    std::unique_ptr<TlsSession> server = TlsSession::server(origin, "site.example");
    std::string plain;
    EXPECT_EQ(server->receive("GET / HTTP/1.1\r\nHost: site.example\r\n\r\n", plain), TlsSession::State::Failed);
    EXPECT_TRUE(plain.empty());
}

} // namespace
} // namespace tarvello::tls

namespace tarvello::tls
{
namespace
{

TEST_F(TlsSessionTest, ASecondSessionToTheSameOriginIsResumed)
{
    InterceptContext origin(*authority);
    TlsClientContext trust(trustFile(*authority));
    for (const bool expected : {false, true})
    {
        Pair pair{TlsSession::client(trust, "site.example", 443), TlsSession::server(origin, "site.example"), {}, {}};
        pair.pump(); // the session tickets that follow the handshake included
        ASSERT_TRUE(pair.client->isOpen()) << pair.client->failureDetail();
        EXPECT_EQ(pair.client->resumed(), expected);
        EXPECT_EQ(pair.server->resumed(), expected);
    }
    EXPECT_EQ(trust.sessionCount(), 1u);
    // A TLS 1.2 origin issues no new session on resumption: every connection after the first
    // resumes, each ended without close_notify.
    InterceptContext tls12(*authority);
    ASSERT_EQ(SSL_CTX_set_max_proto_version(tls12.native(), TLS1_2_VERSION), 1);
    TlsClientContext trust12(trustFile(*authority));
    for (const bool expected : {false, true, true, true})
    {
        Pair pair{TlsSession::client(trust12, "site.example", 443), TlsSession::server(tls12, "site.example"), {}, {}};
        pair.pump();
        ASSERT_TRUE(pair.client->isOpen()) << pair.client->failureDetail();
        EXPECT_EQ(pair.client->resumed(), expected);
    }
    // Another port is another origin: a handshake of its own.
    Pair other{TlsSession::client(trust, "site.example", 8443), TlsSession::server(origin, "site.example"), {}, {}};
    other.pump();
    EXPECT_FALSE(other.client->resumed());
}

} // namespace
} // namespace tarvello::tls
