#include "browser/BrowserSet.h"

#include "BrowserSandbox.h"
#include "foundation/ProfileFile.h"

#include <gtest/gtest.h>

namespace tarvello
{
namespace
{

using platform::RegistryKey;
using platform::RegistryRoot;

constexpr const char* Ie = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* Ns = "Software\\Netscape\\Netscape Navigator\\Proxy Information";
constexpr const char* Mosaic = "Software\\NCSA\\Mosaic\\proxy information";

class BrowserSetTest : public testing::BrowserSandbox
{
protected:
    void seedValue(RegistryRoot root, const std::string& key, const std::string& name, const std::string& data)
    {
        RegistryKey k;
        ASSERT_EQ(1, k.open(root, key, true));
        if (data.rfind("sz:", 0) == 0)
        {
            ASSERT_EQ(1, k.writeString(name, data.substr(3)));
        }
        else if (data.rfind("dword:", 0) == 0)
        {
            ASSERT_EQ(1, k.writeDword(name, static_cast<uint32_t>(std::stoul(data.substr(6)))));
        }
        else
        {
            std::vector<uint8_t> bytes;
            for (size_t i = 4; i + 1 < data.size(); i += 2)
            {
                bytes.push_back(static_cast<uint8_t>(std::stoul(data.substr(i, 2), nullptr, 16)));
            }
            ASSERT_EQ(1, k.writeBinary(name, bytes));
        }
    }
    std::string current(RegistryRoot root, const std::string& key, const std::string& name, const std::string& like)
    {
        return value(root, key, name, like.substr(0, like.find(':')));
    }
};

TEST_F(BrowserSetTest, DetectsKindsByFileVersionNewestFoundFirst)
{
    struct Case
    {
        const char* executable;
        uint16_t major, minor;
        int kind;
        const char* name;
    };
    const Case cases[] = {
        {"IEXPLORE.EXE", 4, 70, BrowserKindExplorer3, "Microsoft\xAE Internet Explorer 3.x"},
        {"IEXPLORE.EXE", 4, 71, BrowserKindExplorer4, "Microsoft\xAE Internet Explorer 4.x"},
        {"NETSCAPE.EXE", 3, 99, BrowserKindNavigator3, "Netscape\xAE Navigator 2.x, 3.x"},
        {"NETSCAPE.EXE", 4, 0, BrowserKindCommunicator, "Netscape\xAE Communicator 4.x"},
        {"MOSAIC.EXE", 2, 0, BrowserKindMosaic2, "NCSA Mosaic 2.x"},
        {"MOSAIC.EXE", 3, 0, BrowserKindMosaic3, "NCSA Mosaic 3.x"},
        {"OPERA.EXE", 0, 0, BrowserKindOpera, "Opera Software AS - Opera 2.x, 3.x"},
    };
    for (const Case& c : cases)
    {
        std::filesystem::remove(registry_);
        const std::string file = install(c.executable, c.major, c.minor);
        const BrowserSet set{BrowserPlaces{}};
        ASSERT_EQ(1, set.count()) << c.name;
        EXPECT_EQ(file, set.at(0)->path);
        EXPECT_EQ(c.kind, set.at(0)->kind) << c.name;
        EXPECT_EQ(c.name, set.at(0)->name);
    }

    // Every profile goes to the head: Netscape before Internet Explorer. A deleted executable
    // and an App Paths key without a value are not listed.
    std::filesystem::remove(registry_);
    install("IEXPLORE.EXE", 4, 72);
    install("NETSCAPE.EXE", 3, 0);
    const std::string gone = install("OPERA.EXE", 3, 0);
    std::filesystem::remove(gone);
    RegistryKey key;
    ASSERT_EQ(1, key.open(RegistryRoot::LocalMachine,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\MOSAIC.EXE", true));
    const BrowserSet set{BrowserPlaces{}};
    ASSERT_EQ(2, set.count());
    EXPECT_EQ(BrowserKindNavigator3, set.at(0)->kind);
    EXPECT_EQ(BrowserKindExplorer4, set.at(1)->kind);
    EXPECT_EQ(nullptr, set.at(2));
    EXPECT_EQ(nullptr, set.at(-1));
}

TEST_F(BrowserSetTest, EmptyRegistryFindsNothing)
{
    BrowserSet set{BrowserPlaces{}};
    EXPECT_TRUE(set.valid());
    EXPECT_EQ(0, set.count());
    std::string path = "unchanged";
    EXPECT_EQ(0, set.defaultHandlerPath(path));
    EXPECT_EQ("unchanged", path);
    EXPECT_EQ(0, set.configure(0, "http://localhost", 1998));
}

TEST_F(BrowserSetTest, StripCommandReducesOpenCommandsToThePath)
{
    const std::pair<const char*, const char*> cases[] = {
        {"\"C:\\Program Files\\Plus!\\IEXPLORE.EXE\" -nohome %1", "C:\\Program Files\\Plus!\\IEXPLORE.EXE"},
        {"C:\\NETSCAPE\\PROGRAM\\NETSCAPE.EXE -h \"%1\"", "C:\\NETSCAPE\\PROGRAM\\NETSCAPE.EXE"},
        {"C:\\OPERA\\OPERA.EXE\"%1\"", "C:\\OPERA\\OPERA.EXE"},
        {"C:\\ALREADY\\A.exe", "C:\\ALREADY\\A.exe"},
        {"\"C:\\NO END QUOTE\\A.EXE %1", "C:\\NO END QUOTE\\A.EXE %1"},
        {"x C:\\A\\B.EXE %1", "x C:\\A\\B.EXE"}, // the plain form keeps what precedes the drive
        {":\\A\\B.EXE %1", ":\\A\\B.EXE %1"},    // ":\" at the very start
        {"/usr/bin/firefox %u", "/usr/bin/firefox %u"},
        {"C:\\", "C:\\"},
        {"", ""},
    };
    for (const auto& [command, expected] : cases)
    {
        std::string text = command;
        BrowserSet::stripCommand(text);
        EXPECT_EQ(expected, text) << command;
    }
}

TEST_F(BrowserSetTest, DefaultHandlerFollowsTheDocumentType)
{
    seedValue(RegistryRoot::ClassesRoot, ".htm", "", "sz:htmlfile");
    BrowserSet set{BrowserPlaces{}};
    std::string path;
    EXPECT_EQ(0, set.defaultHandlerPath(path));
    seedValue(RegistryRoot::ClassesRoot, "htmlfile\\Shell\\Open\\Command", "",
              "sz:\"C:\\Program Files\\IE\\IEXPLORE.EXE\" -nohome");
    EXPECT_EQ(1, set.defaultHandlerPath(path));
    EXPECT_EQ("C:\\Program Files\\IE\\IEXPLORE.EXE", path);
}

// One row per registry-kept setting: values before configure(), expected after it and after
// restore(), and the old proxy offered for adoption.
struct RegistryCase
{
    const char* label;
    const char* executable;
    uint16_t major, minor;
    const char* key;
    std::vector<std::tuple<std::string, std::string, std::string>> values; // name, before, after
    std::string oldHost, oldPortText;
};

TEST_F(BrowserSetTest, RegistryKindsAreConfiguredAndRestored)
{
    const std::vector<RegistryCase> cases = {
        {"ie without proxy",
         "IEXPLORE.EXE",
         4,
         71,
         Ie,
         {{"ProxyServer", "sz:", "sz:HTTP=http://localhost:1998"},
          {"ProxyOverride", "sz:", "sz:"},
          {"ProxyEnable", "hex:00000000", "hex:01000000"}},
         "",
         ""},
        {"ie single proxy",
         "IEXPLORE.EXE",
         4,
         70,
         Ie,
         {{"ProxyServer", "sz:proxy.example:8080",
           "sz:HTTP=http://localhost:1998;FTP=proxy.example:8080;Gopher=proxy.example:8080;"
           "HTTPs=proxy.example:8080;Socks=proxy.example:8080"},
          {"ProxyOverride", "sz:*.intra;<local>", "sz:*.intra"},
          {"ProxyEnable", "hex:01000000", "hex:01000000"}},
         "proxy.example",
         "8080"},
        {"ie per-protocol list",
         "IEXPLORE.EXE",
         5,
         0,
         Ie,
         {{"ProxyServer", "sz:ftp=f.example:21;http=web.example:3128;;https=s.example:443;",
           "sz:HTTP=http://localhost:1998;ftp=f.example:21;;https=s.example:443"},
          {"ProxyOverride", "sz:<local>;after.example", "sz:"},
          {"ProxyEnable", "hex:00000000", "hex:01000000"}},
         "WEB.EXAMPLE",
         "3128"},
        {"ie list with leading separator and no http entry",
         "IEXPLORE.EXE",
         5,
         0,
         Ie,
         {{"ProxyServer", "sz:;Socks=s:1080", "sz:HTTP=http://localhost:1998;Socks=s:1080"},
          {"ProxyOverride", "sz:a;b", "sz:a;b"}},
         "",
         ""},
        {"navigator 3",
         "NETSCAPE.EXE",
         3,
         4,
         Ns,
         {{"HTTP_Proxy", "sz:old.example", "sz:http://localhost"},
          {"HTTP_ProxyPort", "dword:80", "dword:1998"},
          {"Proxy Type", "dword:0", "dword:1"}},
         "old.example",
         "80"},
        {"mosaic 3",
         "MOSAIC.EXE",
         3,
         0,
         Mosaic,
         {{"http_proxy", "sz:old.example:81", "sz:http://localhost:1998"}},
         "old.example",
         "81"},
    };
    for (const RegistryCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(registry_);
        install(c.executable, c.major, c.minor);
        for (const auto& [name, before, after] : c.values)
        {
            seedValue(RegistryRoot::CurrentUser, c.key, name, before);
        }
        BrowserSet set{BrowserPlaces{}};
        ASSERT_EQ(1, set.count());
        ASSERT_EQ(1, set.configure(0, "http://localhost", 1998));
        EXPECT_EQ(0, set.configured());
        EXPECT_EQ(c.oldHost, set.oldHost());
        EXPECT_EQ(c.oldPortText, set.oldPortText());
        for (const auto& [name, before, after] : c.values)
        {
            EXPECT_EQ(after, current(RegistryRoot::CurrentUser, c.key, name, after)) << name;
        }
        set.restore();
        EXPECT_EQ(-1, set.configured());
        for (const auto& [name, before, after] : c.values)
        {
            EXPECT_EQ(before, current(RegistryRoot::CurrentUser, c.key, name, before)) << name;
        }
    }
}

TEST_F(BrowserSetTest, MissingSettingsAreWrittenAndRestoredEmpty)
{
    install("MOSAIC.EXE", 3, 0);
    install("NETSCAPE.EXE", 2, 0);
    BrowserSet set{BrowserPlaces{}};
    ASSERT_EQ(2, set.count()); // Mosaic found last, so first
    // Mosaic 3 without any proxy: the restored value is empty.
    ASSERT_EQ(1, set.configure(0, "http://localhost", 1998));
    EXPECT_EQ("sz:http://localhost:1998", current(RegistryRoot::CurrentUser, Mosaic, "http_proxy", "sz"));
    set.restore();
    EXPECT_EQ("sz:", current(RegistryRoot::CurrentUser, Mosaic, "http_proxy", "sz"));
    // Navigator without its key: created, then zeros written back.
    ASSERT_EQ(1, set.configure(1, "http://localhost", 1998));
    EXPECT_EQ("", set.oldHost());
    set.restore();
    EXPECT_EQ("sz:", current(RegistryRoot::CurrentUser, Ns, "HTTP_Proxy", "sz"));
    EXPECT_EQ("dword:0", current(RegistryRoot::CurrentUser, Ns, "HTTP_ProxyPort", "dword"));
    EXPECT_EQ("dword:0", current(RegistryRoot::CurrentUser, Ns, "Proxy Type", "dword"));
}

TEST_F(BrowserSetTest, ConfiguringASecondBrowserRestoresTheFirstAndDestructionRestoresTheLast)
{
    install("IEXPLORE.EXE", 4, 71);
    install("NETSCAPE.EXE", 3, 0);
    seedValue(RegistryRoot::CurrentUser, Ie, "ProxyServer", "sz:ie.example:8080");
    seedValue(RegistryRoot::CurrentUser, Ie, "ProxyEnable", "hex:01000000");
    seedValue(RegistryRoot::CurrentUser, Ns, "HTTP_Proxy", "sz:ns.example");
    seedValue(RegistryRoot::CurrentUser, Ns, "HTTP_ProxyPort", "dword:3128");
    {
        BrowserSet set{BrowserPlaces{}};
        ASSERT_EQ(1, set.configure(1, "http://localhost", 1998)); // Internet Explorer
        EXPECT_EQ("ie.example", set.oldHost());
        ASSERT_EQ(1, set.configure(0, "http://localhost", 1998)); // Netscape
        EXPECT_EQ("ns.example", set.oldHost());
        EXPECT_EQ("3128", set.oldPortText());
        EXPECT_EQ("sz:ie.example:8080", current(RegistryRoot::CurrentUser, Ie, "ProxyServer", "sz"));
        EXPECT_EQ("sz:http://localhost", current(RegistryRoot::CurrentUser, Ns, "HTTP_Proxy", "sz"));
        EXPECT_EQ(0, set.configure(5, "http://localhost", 1998)); // no such profile: nothing changes
        EXPECT_EQ(0, set.configured());
    }
    EXPECT_EQ("sz:ns.example", current(RegistryRoot::CurrentUser, Ns, "HTTP_Proxy", "sz"));
    EXPECT_EQ("dword:3128", current(RegistryRoot::CurrentUser, Ns, "HTTP_ProxyPort", "dword"));
}

TEST_F(BrowserSetTest, OldProxyOfOneBrowserIsNotLentToTheNext)
{
    install("IEXPLORE.EXE", 4, 71);
    install("OPERA.EXE", 3, 0);
    seedValue(RegistryRoot::CurrentUser, Ie, "ProxyServer", "sz:ie.example:8080");
    BrowserSet set{BrowserPlaces{}};
    ASSERT_EQ(1, set.configure(1, "http://localhost", 1998));
    ASSERT_EQ(1, set.configure(0, "http://localhost", 1998)); // Opera has no proxy of its own
    EXPECT_EQ("", set.oldHost());
    set.restore();
    EXPECT_EQ("", ProfileFile(path("win/OPERA.INI"), "PROXY").getString("HTTP Server"));
}

struct ProfileCase
{
    const char* label;
    const char* executable;
    uint16_t major;
    const char* file;
    const char* section;
    const char* key;
    std::string before, useBefore;
    std::string restored, useRestored;
    std::string oldHost, oldPortText;
};

TEST_F(BrowserSetTest, MosaicAndOperaFilesInTheWindowsDirectory)
{
    const ProfileCase cases[] = {
        {"mosaic 2", "MOSAIC.EXE", 2, "MOSAIC.INI", "Proxy Information", "http_proxy", "old.example:80", "1",
         "old.example:80", "1", "old.example", "80"},
        {"mosaic 2 without port", "MOSAIC.EXE", 1, "MOSAIC.INI", "Proxy Information", "http_proxy", "old.example", "1",
         "", "0", "", ""},
        {"opera", "OPERA.EXE", 3, "OPERA.INI", "PROXY", "HTTP Server", "http://old.example:3128", "0",
         "http://old.example:3128", "1", "http://old.example", "3128"},
        {"opera port not a number", "OPERA.EXE", 3, "OPERA.INI", "PROXY", "HTTP Server", "old:x", "1", "", "0", "old",
         "x"},
    };
    for (const ProfileCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(registry_);
        std::filesystem::remove_all(path("win"));
        std::filesystem::create_directories(path("win"));
        install(c.executable, c.major, 0);
        const std::string file = path(std::string("win/") + c.file);
        writeFile(file, std::string("; kept\r\n[Main]\r\nOther=1\r\n[") + c.section + "]\r\n" + c.key + "=" + c.before +
                            "\r\nUSE HTTP=" + c.useBefore + "\r\n");
        BrowserSet set{BrowserPlaces{}};
        ASSERT_EQ(1, set.count());
        ASSERT_EQ(1, set.configure(0, "http://localhost", 1998));
        EXPECT_EQ(c.oldHost, set.oldHost());
        EXPECT_EQ(c.oldPortText, set.oldPortText());
        const ProfileFile ini(file, c.section);
        EXPECT_EQ("http://localhost:1998", ini.getString(c.key));
        EXPECT_EQ("1", ini.getString("USE HTTP"));
        set.restore();
        EXPECT_EQ(c.restored, ini.getString(c.key));
        EXPECT_EQ(c.useRestored, ini.getString("USE HTTP"));
        EXPECT_EQ("1", ProfileFile(file, "Main").getString("Other"));
        EXPECT_NE(std::string::npos, readFile(file).find("; kept"));
    }
}

class CommunicatorTest : public BrowserSetTest
{
protected:
    void SetUp() override
    {
        BrowserSetTest::SetUp();
        install("NETSCAPE.EXE", 4, 5);
        seedValue(RegistryRoot::LocalMachine, "Software\\Netscape\\Netscape Navigator", "CurrentVersion",
                  "sz:4.5 (en)");
        seedValue(RegistryRoot::LocalMachine, "Software\\Netscape\\Netscape Navigator\\Users", "CurrentUser", "sz:bob");
        seedValue(RegistryRoot::LocalMachine, "Software\\Netscape\\Netscape Navigator\\Users\\bob", "DirRoot",
                  "sz:" + path("users/bob"));
        prefs_ = path("users/bob/PREFS.js");
    }
    std::string prefs_;
};

TEST_F(CommunicatorTest, PreferenceFileWithoutProxyGetsLinesAppendedThenZeros)
{
    writeFile(prefs_, "// Netscape User Preferences\n\n"
                      "user_pref(\"browser.startup.homepage\", \"http://home.example/\");\r\n"
                      "\n"
                      "user_pref(\"network.cookie.warnAboutCookies\", true);");
    BrowserSet set{BrowserPlaces{}};
    ASSERT_EQ(1, set.count());
    ASSERT_EQ(1, set.configure(0, "http://localhost", 1998));
    EXPECT_EQ("", set.oldHost());
    EXPECT_EQ("0", set.oldPortText());
    EXPECT_EQ("// Netscape User Preferences\n"
              "user_pref(\"browser.startup.homepage\", \"http://home.example/\");\r\n"
              "user_pref(\"network.cookie.warnAboutCookies\", true);\n"
              "user_pref(\"network.proxy.http\", \"http://localhost\");\n"
              "user_pref(\"network.proxy.http_port\", 1998);\n"
              "user_pref(\"network.proxy.type\", 1);\n",
              readFile(prefs_));
    set.restore();
    EXPECT_EQ("// Netscape User Preferences\n"
              "user_pref(\"browser.startup.homepage\", \"http://home.example/\");\r\n"
              "user_pref(\"network.cookie.warnAboutCookies\", true);\n"
              "user_pref(\"network.proxy.http_port\", 0);\n"
              "user_pref(\"network.proxy.type\", 0);\n",
              readFile(prefs_));
    EXPECT_FALSE(std::filesystem::exists(prefs_ + ".tmp"));
}

TEST_F(CommunicatorTest, ExistingProxyLinesAreReplacedInPlaceAndPutBack)
{
    const std::string before = "user_pref(\"network.proxy.http\", \"old.example\");\n"
                               "user_pref(\"network.proxy.http_port\", 3128);\n"
                               "user_pref(\"network.proxy.type\", 2);\n"
                               "user_pref(\"z.last\", 1);\n";
    writeFile(prefs_, before);
    BrowserSet set{BrowserPlaces{}};
    ASSERT_EQ(1, set.configure(0, "http://localhost", 1998));
    EXPECT_EQ("old.example", set.oldHost());
    EXPECT_EQ("3128", set.oldPortText());
    EXPECT_EQ("user_pref(\"network.proxy.http\", \"http://localhost\");\n"
              "user_pref(\"network.proxy.http_port\", 1998);\n"
              "user_pref(\"network.proxy.type\", 1);\n"
              "user_pref(\"z.last\", 1);\n",
              readFile(prefs_));
    set.restore();
    EXPECT_EQ(before, readFile(prefs_));
}

TEST_F(CommunicatorTest, NoUserDirectoryOrNoFileMeansNotConfigured)
{
    BrowserSet set{BrowserPlaces{}};
    EXPECT_EQ(0, set.configure(0, "http://localhost", 1998)); // no PREFS.js
    EXPECT_EQ(-1, set.configured());
    EXPECT_FALSE(std::filesystem::exists(prefs_));

    seedValue(RegistryRoot::LocalMachine, "Software\\Netscape\\Netscape Navigator", "CurrentVersion", "sz:3.04");
    writeFile(prefs_, "user_pref(\"a\", 1);\n");
    EXPECT_EQ(0, set.configure(0, "http://localhost", 1998)); // version below 4: no user directory
    EXPECT_EQ("user_pref(\"a\", 1);\n", readFile(prefs_));
}

TEST_F(CommunicatorTest, FailedRewriteLeavesTheOldFile)
{
    const std::string before = "user_pref(\"network.proxy.http\", \"old.example\");\n";
    writeFile(prefs_, before);
    // Something in the way of the temporary file.
    writeFile(prefs_ + ".tmp/blocker", "x");
    BrowserSet set{BrowserPlaces{}};
    EXPECT_EQ(0, set.configure(0, "http://localhost", 1998));
    EXPECT_EQ(before, readFile(prefs_));
}

TEST_F(CommunicatorTest, HostileFileGivesWrongAnswersAtWorst)
{
    using namespace std::string_literals;
    const std::string longLine(200000, 'x');
    writeFile(prefs_, longLine + "\n"s + "a\0b\0network.proxy.http\0\"\n"s +
                          "user_pref(\"network.proxy.http_port\", "s + std::string(50, '9') + ");" + longLine);
    BrowserSet set{BrowserPlaces{}};
    ASSERT_EQ(1, set.configure(0, "http://localhost", 1998));
    EXPECT_EQ("4294967295", set.oldPortText());
    const std::string after = readFile(prefs_);
    EXPECT_EQ(0u, after.find(longLine + "\n")); // long lines are kept whole
    EXPECT_NE(std::string::npos, after.find("user_pref(\"network.proxy.http_port\", 1998);\n"));
    set.restore();
    EXPECT_EQ(0u, readFile(prefs_).find(longLine + "\n"));
}

} // namespace
} // namespace tarvello
