#include "foundation/Url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvello
{
namespace
{

TEST(UrlTest, Splitting)
{
    struct Case
    {
        const char* input;
        const char* text;
        const char* scheme;
        const char* host;
        const char* port;
        const char* path;
    };
    const std::vector<Case> cases = {
        {"http://www.example.com/a/b.htm", "http://www.example.com/a/b.htm", "http://", "www.example.com", "",
         "/a/b.htm"},
        {"http://Host.Example:81/x", "http://Host.Example:81/x", "http://", "Host.Example", ":81", "/x"},
        {"http://host:80abc/x", "http://host:80abc/x", "http://", "host", ":80", "abc/x"},
        {"http://host/a b/c", "http://host/a", "http://", "host", "", "/a"},
        {"http://host", "http://host", "http://", "host", "", ""},
        {"http://host?q=1#f/x", "http://host?q=1#f/x", "http://", "host?q=1#f", "", "/x"},
        {"http://host:/x", "http://host:/x", "http://", "host", ":", "/x"},
        {"ftp://files.example/pub", "ftp://files.example/pub", "ftp://", "files.example", "", "/pub"},
        {"x://", "x://", "x://", "", "", ""},
        {"www.example.com", "www.example.com", "", "", "", ""},
        {"", "", "", "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        const Url url(c.input);
        EXPECT_EQ(url.text(), c.text);
        EXPECT_EQ(url.scheme(), c.scheme);
        EXPECT_EQ(url.host(), c.host);
        EXPECT_EQ(url.portText(), c.port);
        EXPECT_EQ(url.path(), c.path);
        EXPECT_EQ(url.isParsed(), std::string(c.scheme) != "");
    }
}

// The numeric port every connection goes by, with the text it was read from left as written.
TEST(UrlTest, NumericPort)
{
    struct Case
    {
        const char* input;
        uint16_t port;
    };
    const std::vector<Case> cases = {
        {"http://h/x", 80},
        {"HTTP://h/x", 80},
        {"https://h/x", 443},
        {"HTTPS://h/x", 443},
        {"https://h:/x", 443}, // an empty port is the default
        {"http://h:/x", 80},
        {"http://h:8080/x", 8080},
        {"https://h:8443", 8443},
        {"http://h:1/x", 1},
        {"http://h:65535/x", 65535},
        {"http://h:0080/x", 80}, // leading zeros are the same port
        {"https://h:80/x", 80},  // written beats the default
        {"http://h:0/x", 0},     // names no port: nothing to connect to
        {"http://h:000/x", 0},
        {"http://h:65536/x", 0},
        {"http://h:99999999999999999999/x", 0},
        {"http://h:80abc/x", 80},
        {"ftp://h/x", 80},
        {"h:80/x", 0}, // not parsed
        {"", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Url(c.input).port(), c.port);
    }
    // The text form is left as written, so that the key a page is kept under stays the same.
    EXPECT_EQ(Url("http://h:0080/x").text(), "http://h:0080/x");
    EXPECT_EQ(Url("http://h:/x").text(), "http://h:/x");
}

TEST(UrlTest, PortDigits)
{
    struct Case
    {
        const char* digits;
        std::optional<uint16_t> port;
    };
    const std::vector<Case> cases = {
        {"443", 443},           {"1", 1},
        {"65535", 65535},       {"000443", 443},
        {"", std::nullopt},     {"0", std::nullopt},
        {"00", std::nullopt},   {"65536", std::nullopt},
        {"4x3", std::nullopt},  {"+443", std::nullopt},
        {"-5", std::nullopt},   {" 443", std::nullopt},
        {"443 ", std::nullopt}, {"4294967297", std::nullopt}, // wraps to 1 in 32 bits
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.digits);
        EXPECT_EQ(Url::parsePort(c.digits), c.port);
    }
}

TEST(UrlTest, ReassignReplacesEverything)
{
    Url url("http://a.b.c/");
    url.assign("plain");
    EXPECT_FALSE(url.isParsed());
    EXPECT_EQ(url.text(), "plain");
    EXPECT_TRUE(url.words().empty());
}

std::vector<std::string> wordsOf(const char* text)
{
    Url url(text);
    std::vector<std::string> out;
    url.beginWords();
    std::string word;
    int isDirectory = -1;
    while (url.nextWord(word, isDirectory) == 1)
    {
        out.push_back(word + (isDirectory ? "/" : ""));
    }
    EXPECT_EQ(url.nextWord(word, isDirectory), 0);
    return out;
}

TEST(UrlTest, NameWords)
{
    using W = std::vector<std::string>;
    EXPECT_EQ(wordsOf("http://www.example.com"), (W{"www", "example"}));
    EXPECT_EQ(wordsOf("http://www.example.com/a.htm"), (W{"www", "example"}));
    EXPECT_EQ(wordsOf("http://intranet/x"), (W{"intranet"}));
    EXPECT_EQ(wordsOf("http://www.example.com/news/"), (W{"news/"}));
    EXPECT_EQ(wordsOf("http://www.example.com/a/b/"), W{});
    EXPECT_EQ(wordsOf("http://www.example.com/"), (W{"www", "example"}));
    EXPECT_EQ(wordsOf("http://a..b/"), (W{"a", ""}));
    EXPECT_EQ(wordsOf("http://h:80abc/"), W{}); // ends with "/" but is not one directory level
    EXPECT_EQ(wordsOf("no scheme"), W{});
}

TEST(UrlTest, ExtensionAndDirectory)
{
    struct Case
    {
        const char* url;
        const char* extension;
        const char* directory;
    };
    const std::vector<Case> cases = {
        {"http://h/pics/a.jpeg", "jpeg", "http://h/pics/"},
        {"http://h/x.cgi?a=1", "", "http://h/"},
        {"http://h/dir.old/f", "old/f", "http://h/dir.old/"},
        {"http://h/dir.old/file", "", "http://h/dir.old/"}, // eight bytes after the dot: too long
        {"http://h/a.toolongx", "", "http://h/"},
        {"http://h/a.sixsix", "sixsix", "http://h/"},
        {"http://h/noext", "", "http://h/"},
        {"http://www.h.com", "", "http://"},
        {"nohost", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        const Url url(c.url);
        EXPECT_EQ(url.extension(), c.extension);
        EXPECT_EQ(url.directory(), c.directory);
    }
}

TEST(UrlTest, ResolveLink)
{
    struct Case
    {
        const char* base;
        const char* link;
        int result;
        const char* text; // the out text when result is 1
    };
    const char* page = "http://h.com:8080/d1/d2/page.htm";
    const std::vector<Case> cases = {
        {page, "../img/a.gif", 1, "http://h.com:8080/d1/img/a.gif"},
        {page, "", 1, "http://h.com:8080/d1/d2/"},
        {page, "x.htm", 1, "http://h.com:8080/d1/d2/x.htm"},
        {page, "./x.htm", 1, "http://h.com:8080/d1/d2/x.htm"},
        {page, "./a/./b", 1, "http://h.com:8080/d1/d2/a/./b"}, // "/./" replaced once
        {page, "/top.htm", 1, "http://h.com:8080/top.htm"},
        {page, "//cdn.example/lib.js", 1, "http://cdn.example/lib.js"},
        {page, "x.htm#part", 1, "http://h.com:8080/d1/d2/x.htm"},
        {page, "a#b#c", 1, "http://h.com:8080/d1/d2/a#b"},
        {page, "../../../../x", 1, "http:/x"}, // climbs above the host: not parsed
        {page, "#top", 0, ""},
        {page, "mailto:a@b.c", 0, ""},
        {page, "MailTo:a@b.c", 0, ""},
        {page, "ftp://f.example/x", 0, ""},
        {page, "HTTPS://s.example/x#f", 1, "HTTPS://s.example/x"},
        {"https://s.example/d/p.htm", "//cdn.example/x", 1, "https://cdn.example/x"}, // never http
        {"https://s.example:8443/d/p.htm", "../q", 1, "https://s.example:8443/q"},
        {page, "news://n.example/x", 0, ""},
        {page, "HTTP://Other.Example/X#f", 1, "HTTP://Other.Example/X"},
        {"http://h.com", "a.htm", 1, "http://h.com/a.htm"},
        {"http://h.com/cgi?u=/x/y", "z", 1, "http://h.com/cgi?u=/x/z"}, // the last "/" may be in the query
        {"h.com/page.htm", "a.htm", 0, ""},
        {"h.com/page.htm", "/a.htm", 0, ""},
        {"h.com/page.htm", "http://ok.example/", 1, "http://ok.example/"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.base) + " + " + c.link);
        const Url base(c.base);
        Url out("http://untouched/");
        EXPECT_EQ(resolveLink(base, c.link, out), c.result);
        if (c.result == 1)
        {
            EXPECT_EQ(out.text(), c.text);
        }
        else
        {
            EXPECT_EQ(out.text(), "http://untouched/");
        }
    }
    Url above;
    ASSERT_EQ(resolveLink(Url(page), "../../../../x", above), 1);
    EXPECT_FALSE(above.isParsed());
}

} // namespace
} // namespace tarvello
