#include "tls/Authority.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>

namespace tarvello::tls
{
namespace
{

namespace fs = std::filesystem;

fs::perms modeOf(const std::string& path)
{
    return fs::status(path).permissions() & fs::perms::mask;
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(AuthorityTest, FirstUseMakesACaPairWithAPrivateKeyFile)
{
    test::TempDir dir;
    const Authority::Opened opened = Authority::openOrMake(dir.path().string(), "ana@escritorio");
    ASSERT_EQ(opened.source, Authority::Source::Made);
    ASSERT_NE(opened.authority, nullptr);
    EXPECT_EQ(modeOf(dir.file("TVCA.KEY")), fs::perms::owner_read | fs::perms::owner_write);

    std::ifstream in(dir.file("TVCA.CRT"));
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(pem, opened.authority->certificatePem());
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(X509_check_ca(certificate), 1);
    EXPECT_EQ(X509_get_pathlen(certificate), 0);
    EXPECT_TRUE(X509_get_key_usage(certificate) & KU_KEY_CERT_SIGN);
    EXPECT_FALSE(X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE);
    EXPECT_EQ(X509_check_issued(certificate, certificate), X509_V_OK);
    EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(certificate)), EVP_PKEY_EC);
    X509_free(certificate);
    EXPECT_NE(opened.authority->subject().find("O = Tarvello"), std::string::npos) << opened.authority->subject();
    EXPECT_NE(opened.authority->subject().find("ana@escritorio"), std::string::npos);

    // The key never appears in what the authority hands out.
    std::ifstream keyIn(dir.file("TVCA.KEY"));
    const std::string key((std::istreambuf_iterator<char>(keyIn)), std::istreambuf_iterator<char>());
    EXPECT_NE(key.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(opened.authority->certificatePem().find("PRIVATE KEY"), std::string::npos);

    const Authority::Opened again = Authority::openOrMake(dir.path().string(), "ana@escritorio");
    ASSERT_EQ(again.source, Authority::Source::Loaded) << again.problem;
    EXPECT_EQ(again.authority->fingerprint(), opened.authority->fingerprint());
}

TEST(AuthorityTest, ADamagedOrExposedPairIsMadeAnew)
{
    struct Case
    {
        const char* name;
        void (*damage)(const test::TempDir& dir, const test::TempDir& other);
    };
    const Case cases[] = {
        {"key missing", [](const test::TempDir& d, const test::TempDir&) { fs::remove(d.file("TVCA.KEY")); }},
        {"certificate missing", [](const test::TempDir& d, const test::TempDir&) { fs::remove(d.file("TVCA.CRT")); }},
        {"certificate garbage",
         [](const test::TempDir& d, const test::TempDir&) { writeText(d.file("TVCA.CRT"), "-----BEGIN x\n"); }},
        {"key of another pair", [](const test::TempDir& d, const test::TempDir& o)
         { fs::copy_file(o.file("TVCA.KEY"), d.file("TVCA.KEY"), fs::copy_options::overwrite_existing); }},
        {"key readable by others",
         [](const test::TempDir& d, const test::TempDir&) {
             fs::permissions(d.file("TVCA.KEY"), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::TempDir other;
        const std::string first = Authority::openOrMake(dir.path().string(), "u@m").authority->fingerprint();
        ASSERT_NE(Authority::openOrMake(other.path().string(), "u@m").authority, nullptr);
        c.damage(dir, other);
        const Authority::Opened opened = Authority::openOrMake(dir.path().string(), "u@m");
        ASSERT_EQ(opened.source, Authority::Source::Made);
        EXPECT_FALSE(opened.problem.empty());
        EXPECT_NE(opened.authority->fingerprint(), first);
        EXPECT_EQ(modeOf(dir.file("TVCA.KEY")), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(Authority::openOrMake(dir.path().string(), "u@m").source, Authority::Source::Loaded);
    }
}

TEST(AuthorityTest, AnUnwritableFolderGivesNoAuthority)
{
    const Authority::Opened opened = Authority::openOrMake("/proc/no-such-folder", "u@m");
    EXPECT_EQ(opened.source, Authority::Source::Failed);
    EXPECT_EQ(opened.authority, nullptr);
}

} // namespace
} // namespace tarvello::tls
