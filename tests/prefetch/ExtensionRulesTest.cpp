#include "prefetch/ExtensionRules.h"
#include "prefetch/RecentNames.h"

#include <gtest/gtest.h>

namespace tarvello
{
namespace
{

TEST(ExtensionRulesTest, DefaultsAndLookups)
{
    SettingsStore settings;
    ExtensionRules rules(settings);
    std::vector<std::string> keys;
    for (int i = 0; i < settings.keyCount("FEXT"); ++i)
    {
        keys.push_back(std::string(settings.keyNameAt("FEXT", i)) + "=" + settings.valueAt("FEXT", i));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "htm=TRUE",  "html=TRUE",  "shtml=TRUE", "php=TRUE",   "gif=TRUE",   "jpg=TRUE",    "jpeg=TRUE",
                        "png=TRUE",  "webp=TRUE",  "avif=TRUE",  "svg=TRUE",   "css=TRUE",   "js=TRUE",     "mjs=TRUE",
                        "ico=TRUE",  "woff2=TRUE", "woff=TRUE",  "zip=FALSE",  "wav=FALSE",  "avi=FALSE",   "ra=FALSE",
                        "mov=FALSE", "mp3=FALSE",  "mp4=FALSE",  "webm=FALSE", "_NONE=TRUE", "_OTHER=FALSE"}));
    struct Case
    {
        const char* extension;
        bool wanted;
    };
    const Case cases[] = {{"html", true},  {"JPG", true}, {"zip", false},  {"mov", false},
                          {"aspx", false}, {"", true},    {"_none", false}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(rules.isWanted(c.extension), c.wanted) << c.extension;
    }
}

TEST(ExtensionRulesTest, FirstKeyOfANameDecidesAndMissingKeysReturn)
{
    SettingsStore settings;
    settings.setString("FEXT", "Gif", "FALSE");
    settings.insertKeyAt("FEXT", 5, "gif", "TRUE");
    settings.setString("FEXT", "php", "vrai");
    settings.setString("FEXT", "asp", "on");    // not a true value
    settings.setString("FEXT", "CSS", "FALSE"); // the user's own choice for a part extension
    settings.setString("FEXT", "_OTHER", "TRUE");
    ExtensionRules rules(settings);
    EXPECT_FALSE(rules.isWanted("css"));
    EXPECT_TRUE(rules.otherWanted());
    // An existing section gets the part extensions it lacks and "_NONE", nothing else.
    std::vector<std::string> keys;
    for (int i = 0; i < settings.keyCount("FEXT"); ++i)
    {
        keys.push_back(settings.keyNameAt("FEXT", i));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Gif", "gif", "php", "asp", "CSS", "_OTHER", "png", "webp", "avif", "svg",
                                              "js", "mjs", "ico", "woff2", "woff", "_NONE"}));
    for (const char* part : {"PNG", "webp", "avif", "svg", "js", "mjs", "ico", "woff2", "woff"})
    {
        EXPECT_TRUE(rules.isWanted(part)) << part;
    }
    EXPECT_FALSE(rules.isWanted("gif"));
    EXPECT_TRUE(rules.isWanted("PHP"));
    EXPECT_FALSE(rules.isWanted("asp"));
    EXPECT_TRUE(rules.noneWanted());

    rules.setWanted("asp", true);
    rules.setWanted("cgi", true);
    EXPECT_TRUE(rules.isWanted("asp"));
    EXPECT_STREQ(settings.keyNameAt("FEXT", settings.keyCount("FEXT") - 1), "cgi");

    rules.resetCursor();
    std::string name;
    bool wanted = false;
    std::vector<std::string> listed;
    while (rules.nextExtension(name, wanted) == 1)
    {
        listed.push_back(name + (wanted ? "+" : "-"));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"Gif-", "gif-", "php+", "asp+", "CSS-", "png+", "webp+", "avif+",
                                                "svg+", "js+", "mjs+", "ico+", "woff2+", "woff+", "cgi+"}));
}

TEST(ExtensionRulesTest, QueryHosts)
{
    SettingsStore settings;
    for (const char* host : {"infoseek", "altavista", "yahoo"})
    {
        settings.setBool("GOHREFCGI", host, true);
    }
    settings.setBool("GOHREFCGI", "search.yahoo", false); // a later key never decides for yahoo hosts
    settings.setBool("GOHREFCGI", "lycos", false);
    settings.setString("GOHREFCGI", "", "TRUE");
    ExtensionRules rules(settings);
    EXPECT_TRUE(rules.isQueryAllowed("www.AltaVista.digital.com"));
    EXPECT_TRUE(rules.isQueryAllowed("search.yahoo.com"));
    EXPECT_FALSE(rules.isQueryAllowed("www.lycos.com"));
    EXPECT_FALSE(rules.isQueryAllowed("www.example.com")); // the empty key opens nothing
}

TEST(RecentNamesTest, SixMostRecentNewestFirst)
{
    RecentNames names;
    EXPECT_EQ(names.latestHost(), nullptr);
    for (int i = 1; i <= 7; ++i)
    {
        names.noteRequest(Url("http://h" + std::to_string(i) + ".example/p" + std::to_string(i % 2) + ".htm"));
    }
    const auto hosts = [&names]
    {
        std::vector<std::string> out;
        names.beginHosts();
        while (const std::string* host = names.nextHost())
        {
            out.push_back(*host);
        }
        return out;
    };
    EXPECT_EQ(hosts(), (std::vector<std::string>{"h7.example", "h6.example", "h5.example", "h4.example", "h3.example",
                                                 "h2.example"}));
    names.noteRequest(Url("http://H4.EXAMPLE/x"));
    EXPECT_EQ(hosts(), (std::vector<std::string>{"h4.example", "h7.example", "h6.example", "h5.example", "h3.example",
                                                 "h2.example"}));
    EXPECT_EQ(*names.latestExtension(), "htm");
    names.noteRequest(Url("http://h4.example/a.GIF"));
    names.noteRequest(Url("http://h4.example/q?x=1.gif")); // a query has no extension
    EXPECT_EQ(*names.latestExtension(), "GIF");
    names.beginExtensions();
    EXPECT_EQ(*names.nextExtension(), "GIF");
    EXPECT_EQ(*names.nextExtension(), "htm");
    EXPECT_EQ(names.nextExtension(), nullptr);
    EXPECT_EQ(names.nextExtension(), nullptr);
}

TEST(RecentNamesTest, OnlyHostsTheUserNavigatedToAreProposed)
{
    struct Case
    {
        const char* secFetchMode;
        const char* accept;
        bool navigation;
    };
    const Case cases[] = {
        {"navigate", "", true},
        {"Navigate", "*/*", true},
        {"no-cors", "text/html", false},               // a page's own request, whatever it accepts
        {"", "text/html,application/xhtml+xml", true}, // a browser without Sec-Fetch headers
        {"", "*/*", false},                            // an update check
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(RecentNames::isNavigation(c.secFetchMode, c.accept), c.navigation) << c.secFetchMode << c.accept;
    }
    RecentNames names;
    names.noteRequest(Url("http://www.example.org/"), true);
    names.noteRequest(Url("http://update.googleapis.test/service/update2/blob.crx"), false);
    EXPECT_EQ(*names.latestHost(), "www.example.org");
    EXPECT_EQ(*names.latestExtension(), "crx");
}

} // namespace
} // namespace tarvello
