#include "browser/BrowserSet.h"
#include "browser/NssTrustStore.h"
#include "platform/CommandRunner.h"
#include "tls/Authority.h"

#include "BrowserSandbox.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvello
{
namespace
{

// The real certutil on databases in the sandbox, as the browsers would read them.
class BrowserTrustTest : public testing::BrowserSandbox
{
protected:
    void SetUp() override
    {
        BrowserSandbox::SetUp();
        certutil_ = platform::CommandRunner::findOnPath("certutil");
        if (certutil_.empty())
        {
            GTEST_SKIP() << "needs certutil (libnss3-tools)";
        }
        places_.searchDirectories = {path("bin")};
        places_.configHome = path("home/.config");
        places_.home = path("home");
        authority_ = writeAuthority("ca.crt");
    }

    // A new authority's certificate written to name; its PEM.
    std::string writeAuthority(const std::string& name, const std::string& owner = "tester@machine")
    {
        const std::string pem = tls::Authority::makeInMemory(owner)->certificatePem();
        writeFile(path(name), pem);
        return pem;
    }
    void fakeExecutable(const std::string& name)
    {
        writeFile(path("bin/" + name), "#!/bin/sh\n");
        std::filesystem::permissions(path("bin/" + name), std::filesystem::perms::owner_all);
    }
    // certutil's listing of the database in directory ("" when it cannot be read).
    std::string listing(const std::string& directory, const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> arguments{"-L", "-d", "sql:" + directory};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        std::string out;
        return platform::CommandRunner::capture(certutil_, arguments, out, 20000) == 0 ? out : std::string();
    }
    static std::string withoutBlanks(std::string text)
    {
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }), text.end());
        return text;
    }

    std::string certutil_;
    BrowserPlaces places_;
    std::string authority_;
};

TEST_F(BrowserTrustTest, EntryAddedForSitesReplacedByANewAuthorityAndTakenOutAlone)
{
    const std::string db = path("home/.pki/nssdb");
    NssTrustStore store(db);
    EXPECT_FALSE(store.add(path("ca.crt"), false)) << "no database made without create";
    EXPECT_FALSE(std::filesystem::exists(db));

    ASSERT_TRUE(store.add(path("ca.crt"), true));
    EXPECT_EQ(std::filesystem::perms::owner_all,
              std::filesystem::status(db).permissions() & std::filesystem::perms::all);
    EXPECT_NE(std::string::npos, listing(db).find(std::string(NssTrustStore::Nickname) + " "));
    EXPECT_NE(std::string::npos, listing(db).find("C,,"));

    // The user's own authority, under a name of its own, is never touched.
    (void)writeAuthority("mine.crt", "someone@else");
    std::string out;
    ASSERT_EQ(0, platform::CommandRunner::capture(
                     certutil_, {"-A", "-d", "sql:" + db, "-n", "mine", "-t", "C,,", "-a", "-i", path("mine.crt")}, out,
                     20000));
    // An authority made anew replaces the old one: one entry, the new certificate.
    const std::string renewed = writeAuthority("new.crt");
    ASSERT_TRUE(store.add(path("new.crt"), true));
    const std::string ours = listing(db, {"-n", std::string(NssTrustStore::Nickname), "-a"});
    EXPECT_EQ(withoutBlanks(renewed), withoutBlanks(ours));

    EXPECT_TRUE(store.remove());
    EXPECT_FALSE(store.holds());
    EXPECT_NE(std::string::npos, listing(db).find("mine"));
    EXPECT_TRUE(store.remove()) << "nothing to take out is no failure";
}

TEST_F(BrowserTrustTest, FirefoxAndChromiumSendHttpsThroughOnlyWhileTheyTrustTheAuthority)
{
    fakeExecutable("chromium");
    fakeExecutable("firefox-esr");
    const std::string profile = path("home/.config/mozilla/firefox/p.default");
    writeFile(path("home/.config/mozilla/firefox/profiles.ini"), "[Install1]\nDefault=p.default\n");
    const std::string prefs = "user_pref(\"network.proxy.ssl\", \"s.example\");\n";
    writeFile(profile + "/prefs.js", prefs);
    BrowserSet set(places_);
    ASSERT_EQ(2, set.count());
    ASSERT_EQ(BrowserKindChromium, set.at(0)->kind);
    NssTrustStore firefoxStore(profile);
    NssTrustStore chromiumStore(path("home/.pki/nssdb"));

    set.setAuthority(path("ca.crt"));
    ASSERT_EQ(1, set.configure(1, "http://localhost", 1998));
    EXPECT_TRUE(firefoxStore.holds());
    EXPECT_EQ(0u, set.trustNote().rfind("Authority", 0)) << set.trustNote();
    EXPECT_NE(std::string::npos, readFile(profile + "/prefs.js").find("\"network.proxy.ssl\", \"localhost\""));
    EXPECT_NE(std::string::npos, readFile(profile + "/user.js").find("\"network.proxy.ssl_port\", 1998"));

    // Configuring the other browser first restores this one.
    ASSERT_EQ(1, set.configure(0, "http://localhost", 1998));
    EXPECT_FALSE(firefoxStore.holds());
    EXPECT_EQ(prefs, readFile(profile + "/prefs.js"));
    EXPECT_TRUE(chromiumStore.holds());
    EXPECT_EQ("--proxy-server=http=127.0.0.1:1998;https=127.0.0.1:1998", set.launchArguments(0, 1998).at(0));
    set.restore();
    EXPECT_FALSE(chromiumStore.holds());
    EXPECT_EQ("--proxy-server=http=127.0.0.1:1998", set.launchArguments(0, 1998).at(0));

    // A certificate that cannot be added: HTTPS keeps going straight to the sites.
    writeFile(path("bad.crt"), "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n");
    set.setAuthority(path("bad.crt"));
    ASSERT_EQ(1, set.configure(1, "http://localhost", 1998));
    EXPECT_EQ(0u, set.trustNote().rfind("***", 0)) << set.trustNote();
    EXPECT_EQ(std::string::npos, readFile(profile + "/user.js").find("network.proxy.ssl"));
    ASSERT_EQ(1, set.configure(0, "http://localhost", 1998));
    EXPECT_EQ("--proxy-server=http=127.0.0.1:1998", set.launchArguments(0, 1998).at(0));
    set.restore();

    // Without an authority nothing is asked of the stores.
    set.setAuthority("");
    ASSERT_EQ(1, set.configure(0, "http://localhost", 1998));
    EXPECT_EQ("", set.trustNote());
    set.restore();
}

TEST_F(BrowserTrustTest, AnAuthorityMadeAnewIsTakenOutOfEveryStoreLeftHoldingTheOld)
{
    fakeExecutable("chromium");
    fakeExecutable("firefox-esr");
    const std::string profile = path("home/.config/mozilla/firefox/p.default");
    writeFile(path("home/.config/mozilla/firefox/profiles.ini"), "[Install1]\nDefault=p.default\n");
    // Entries an earlier run could not take out (it was killed).
    NssTrustStore firefoxStore(profile);
    NssTrustStore chromiumStore(path("home/.pki/nssdb"));
    ASSERT_TRUE(firefoxStore.add(path("ca.crt"), true));
    ASSERT_TRUE(chromiumStore.add(path("ca.crt"), true));
    BrowserSet set(places_);
    set.forgetAuthority();
    EXPECT_FALSE(firefoxStore.holds());
    EXPECT_FALSE(chromiumStore.holds());
}

} // namespace
} // namespace tarvello
