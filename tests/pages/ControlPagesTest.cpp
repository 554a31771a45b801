/*
 * Tests how ControlPages answers requests for the proxy's own pages and files, and what those
 * requests change. A fixture joins a ControlPages object to a fake host and fills a temporary
 * folder with settings, files and templates that print the variables under test. The get and post
 * helpers build a request, dispatch it and turn what the host recorded into an Answer, which the
 * tests compare with the expected text. Effects are read from the fake host, from the settings in
 * memory and from the settings file on disk.
 */
#include "pages/ControlPages.h"
#include "pages/Template.h"

#include "FakePageHost.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tarvello
{
namespace
{

// Has the shape makeToken gives, 32 lower-case hexadecimal digits, but is fixed, so that expected
// links can be written out.
constexpr const char* Token = "0123456789abcdef0123456789abcdef";

// What the browser received for one request.
struct Answer
{
    std::string header;     // the status line and header, or the whole one-piece reply
    std::string body;       // the file sent after the header, or the generated page's body
    std::string path;       // the file sent, if any
    bool generated = false; // a page built in memory (sendPage)
};

// Each test gets its own folder, settings and fake host, so changes made by one test are not seen
// by another. Within a test they do add up, and several tests rely on that order.
class ControlPagesTest : public ::testing::Test
{
protected:
    ControlPagesTest() : doc(dir.file("DOC")), host(dir.file("TTAR.INI")), pages(host, Token)
    {
        std::filesystem::create_directories(doc);
        SettingsStore& s = host.settings();
        s.setString("BASE", "DOC", doc);
        s.setString("BASE", "HOME", "index.htm");
        // Starts as on, so that a test switching it off, or checking that a refused request did
        // not, can see the difference.
        s.setBool("BASE", "_MEMALIAS", true);
        s.setString("MIME", "(default)", "application/octet-stream");
        s.setString("MIME", "(CGI output)", "text/html");
        s.setString("MIME", "htm", "text/html");
        s.setString("MIME", "gif", "image/gif");
        s.setString("TEMPLATES", "MENU", "menu.ht");
        s.setString("TEMPLATES", "CONFIG", "config.ht");
        s.setString("TEMPLATES", "AHEAD", "ahead.ht");
        s.setString("TEMPLATES", "ALIAS", "alias.ht");
        s.setString("TEMPLATES", "EMAIL", "email.ht");
        s.setString("TEMPLATES", "UNKNOWN", "unknown.ht");
        s.setString("TEMPLATES", "_CONFIRM", "_confirm.ht");
        s.setBool("GOHREFCGI", "yahoo", true);
        s.setBool("GOHREFCGI", "lycos", true);
        // Puts these values on disk before any request, so the file that savedBase reads exists
        // from the start.
        s.save();
        // Templates that show the variables each page sets.
        writeDoc("menu.ht", "frame=`_RFRAME`\n");
        // A name between backquotes is replaced by its value, the lines from "#[ NAME =v" to "#]"
        // appear only when the variable has that value, and those from "#{ NAME" to "#}" are
        // repeated for each item. Lines written here with a bare line feed come out ending in CR
        // LF, which is why the expected bodies contain both.
        writeDoc("config.ht",
                 "PART=`PART` proxy=`_USEPROXY` name=`_PROXYNAME` port=`_PROXYPORT`\n"
                 "#[ PART =6\nother=`_OTHER` none=`_NONE` add=`_ADDVAL`\n#{ FEXT\n`FEXT`=`FEXT_VALUE`\n#}\n#]\n"
                 "#[ PART =7\nadd=`_ADDVAL`\n#{ GOHREFCGI\n`GOHREFCGI`=`GOHREFCGI_VALUE`\n#}\n#]\n");
        // The two nested loops print one line per address with its domain in front, so the
        // expected text shows both the grouping and the order.
        writeDoc("ahead.ht", "`_RESETAHEAD` `_AHEADVOL` `_AHEADURL` `_PROXVOL` `_TIMEGAIN` | `_MBBROWSER` `_MBAHEAD` "
                             "`_MBUNSEEN` `_AHEADPAGES` `_SECSAVED` | `_TUNNELS` `_MBTUNNEL` | `_READSHARE` "
                             "`_MBREAD` `_MBFETCHED` `_BUDGET` `_BUDGETLEFT` `_BUDGETSITE` | `_PAGESSERVED`, "
                             "`_TUNNELSTEXT` https=`_HTTPSCACHE` listed=`_HASAHEAD` days=`_HASDAYS`\n"
                             "#{ AHEAD_DOMAIN\n#{ AHEAD_URL\n`AHEAD_DOMAIN` `AHEAD_URL`\n#}\n#}\n");
        writeDoc("alias.ht",
                 "total=`_TOTALALIAS` first=`_FIRSTONTHISPAGE` last=`_LASTONTHISPAGE` lastoff=`LASTOFFSET`\n"
                 "#[ HASNEXT =1\nnext=`NEXTOFFSET`\n#]\n#[ HASPREV =1\nprev=`PREVOFFSET`\n#]\n"
                 "#{ ALIAS\nword=`ALIAS` q=`ALIAS_Q`\n#{ URL\nurl=`URL` `URL_DD`/`URL_MM`/`URL_YY` "
                 "`URL_HH`:`URL_MI`:`URL_SS` dated=`URL_HASDATE`\n#}\n#}\n");
        writeDoc("email.ht", "#{ DATE\nday=`DATE` `EMAIL_DD`.`EMAIL_MM`.`EMAIL_YY`\n#{ EMAIL\n"
                             "mail=`EMAIL` on `EMURL` titled `EMURL_TITLE`\n#}\n#}\n");
        writeDoc("unknown.ht", "unknown=`COMMAND`\n");
        // The four variables after "del=" tell which command is being confirmed: that one prints
        // 1, and the others, left without a value, print a question mark in angle brackets.
        writeDoc("_confirm.ht", "info=`INFO2DEL` yes=`YESURL` cancel=`CANCELURL` alias=`ALIAS` email=`EMAIL`"
                                " del=`_DELALIAS``_DELURL``_DELDATE``_DELEMAIL`\n");
        // These 17 bytes are the length the LocalFiles test expects in the header.
        writeDoc("index.htm", "<html>home</html>");
        writeDoc("pic.gif", "GIF89a");
    }

    void writeDoc(const std::string& name, std::string_view text) { test::TempDir::write(doc + "/" + name, text); }

    // Finds out how the host was asked to reply by seeing which of its three lists has grown since
    // the sizes were taken: whole replies, files or generated pages. If none grew, the Answer
    // stays empty, and so a comparison with expected text fails. A whole reply is kept in header
    // alone, with body left empty.
    Answer answerOf(size_t repliesBefore, size_t filesBefore, size_t pagesBefore)
    {
        Answer answer;
        if (host.replies.size() > repliesBefore)
        {
            answer.header = host.replies.back().second;
        }
        else if (host.files.size() > filesBefore)
        {
            const auto& sent = host.files.back();
            answer.header = sent.header;
            answer.path = sent.path;
            answer.body = test::TempDir::read(sent.path);
        }
        else if (host.pages.size() > pagesBefore)
        {
            const std::string& reply = host.pages.back().reply;
            // The blank line stays with the header: its four characters are counted in, so a
            // search for a last header line ending in CR LF still finds it.
            const size_t end = reply.find("\r\n\r\n");
            answer.header = reply.substr(0, end + 4);
            answer.body = host.lastPageBody();
            answer.generated = true;
        }
        return answer;
    }

    // The sizes must be taken before the dispatch, because answerOf compares them with the lists
    // afterwards. The reply is read as soon as the dispatch returns, so it has to be recorded
    // within that call.
    Answer get(const std::string& path, const std::string& ifModifiedSince = "")
    {
        const size_t replies = host.replies.size();
        const size_t files = host.files.size();
        const size_t generated = host.pages.size();
        const std::string request = "GET http://tarvello" + path + " HTTP/1.0\r\n\r\n";
        ControlRequest r;
        r.connection = ++connection;
        r.request = request;
        r.path = path;
        r.ifModifiedSince = ifModifiedSince;
        pages.dispatchControlRequest(r);
        return answerOf(replies, files, generated);
    }

    // Adds text after the body that Content-Length does not cover. A form "PART=0" has 6 bytes; a
    // reader that went on past them would take the value as "0trailing junk", and a token at the
    // end of the form would no longer match.
    Answer post(const std::string& path, const std::string& body)
    {
        const size_t replies = host.replies.size();
        const size_t files = host.files.size();
        const size_t generated = host.pages.size();
        const std::string request = "POST http://tarvello" + path +
                                    " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
                                    "trailing junk";
        ControlRequest r;
        r.connection = ++connection;
        r.request = request;
        r.path = path;
        r.contentLength = static_cast<int>(body.size());
        pages.dispatchControlRequest(r);
        return answerOf(replies, files, generated);
    }

    // Gives a std::string so that EXPECT_EQ compares text and not pointers, and "(absent)" so that
    // a missing key differs from one stored as empty or FALSE.
    std::string base(const char* key)
    {
        const char* value = host.settings().getString("BASE", key);
        return value ? value : "(absent)";
    }
    // What the settings file on disk holds for a key.
    std::string savedBase(const char* key)
    {
        // A fresh store knows only what it loads from the file, so a change that was made in
        // memory but not saved does not show here.
        SettingsStore disk;
        (void)disk.load(dir.file("TTAR.INI"));
        const char* value = disk.getString("BASE", key);
        return value ? value : "(absent)";
    }

    // The order matters: members are built from top to bottom, doc and host need the folder's
    // path, and pages needs the host. Destruction runs the other way, so the folder outlives its
    // users.
    test::TempDir dir;
    std::string doc;
    test::FakePageHost host;
    ControlPages pages;
    int64_t connection = 100;
};

// Begins with "&", so it can only follow another field. It is built during static initialisation,
// which is in order because Token is a compile-time constant.
const std::string T = std::string("&_TOKEN=") + Token;

TEST_F(ControlPagesTest, GeneratedPagesAreBuiltInMemoryAndSentWhole)
{
    // Counts the entries of DOC, to be compared before and after the request; a page written to a
    // file there and left behind would raise the number.
    const auto documents = [this] { return std::distance(std::filesystem::directory_iterator(doc), {}); };
    const auto before = documents();
    const Answer answer = get("/config?");
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins with
    // this text". The other tests use the same form.
    EXPECT_EQ(
        answer.header.rfind("HTTP/1.0 200 OK\r\npragma: no-cache\r\nContent-type: text/html\r\nContent-length: ", 0),
        0u)
        << answer.header;
    EXPECT_NE(answer.header.find("Content-length: " + std::to_string(answer.body.size()) + "\r\n"), std::string::npos)
        << answer.header;
    EXPECT_TRUE(answer.generated);
    EXPECT_EQ(answer.body.rfind("PART=0 ", 0), 0u) << answer.body;
    EXPECT_EQ(pages.formQuery(), nullptr); // released once the page is sent
    // Nothing of it ever reaches a file: another local user could read one.
    EXPECT_EQ(documents(), before);
}

TEST_F(ControlPagesTest, EveryPageCanTellOfFilesThatCouldNotBeWritten)
{
    writeDoc("config.ht", "#[ _HASUNSAVED =1\nunsaved=`_UNSAVED`\n#]\nPART=`PART`\n");
    // The word stands in the template only inside the condition, so its absence shows that the
    // condition was false while the host named no file.
    EXPECT_EQ(get("/config?").body.find("unsaved"), std::string::npos);
    host.unsaved = "/home/u/EMAIL.MEM";
    const std::string body = get("/config?").body;
    EXPECT_NE(body.find("unsaved=/home/u/EMAIL.MEM"), std::string::npos) << body;
}

TEST_F(ControlPagesTest, LocalFiles)
{
    const Answer home = get("/");
    // The path "/" is answered with the file set as HOME. The whole header is compared, so the
    // order of its lines counts too.
    EXPECT_EQ(home.header, "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nContent-length: 17\r\n" +
                               std::string(ControlPages::FramingHeaders) + "\r\n");
    EXPECT_EQ(home.body, "<html>home</html>");
    EXPECT_FALSE(home.generated);

    // An image asked with If-Modified-Since is unchanged; an HTML file is sent anyway.
    EXPECT_EQ(get("/pic.gif", "Sat, 01 Jan 2000 00:00:00 GMT").header, ControlPages::NotModifiedReply);
    EXPECT_EQ(get("/PIC.GIF").header.find("HTTP/1.0 404"), 0u); // names are the file system's
    // The date is years older than the files the fixture has just written, so the unchanged reply
    // for the image above cannot come from a plain comparison of dates. HTML is sent in full with
    // the same date.
    EXPECT_EQ(get("/index.htm", "Sat, 01 Jan 2000 00:00:00 GMT").body, "<html>home</html>");

    writeDoc("favicon.svg", "<svg/>");
    // No favicon.ico exists here: the SVG file is sent in its place, with the type of what is
    // really sent.
    EXPECT_NE(get("/favicon.ico").header.find("Content-type: image/svg+xml\r\n"), std::string::npos);
    writeDoc("style.css", "body{}");
    writeDoc("notes.xyz", "x");
    writeDoc("README", "x");
    // The fixture sets no MIME entry for css, yet a style sheet must get its own type. An unknown
    // extension and a name without one both get the "(default)" entry.
    EXPECT_NE(get("/style.css").header.find("Content-type: text/css\r\n"), std::string::npos);
    EXPECT_NE(get("/notes.xyz").header.find("Content-type: application/octet-stream\r\n"), std::string::npos);
    EXPECT_NE(get("/README").header.find("Content-type: application/octet-stream\r\n"), std::string::npos);

    // Lies beside DOC and not in it, exactly where "/../secret.txt" leads. Because the file
    // exists, the not-found reply below shows that the path was refused, not that nothing was
    // there.
    test::TempDir::write(dir.file("secret.txt"), "secret");
    // With this folder in place "/sub/../../secret.txt" is a path that could really be followed,
    // and "/sub" tests that a folder itself is not served.
    std::filesystem::create_directories(doc + "/sub");
    for (const char* path : {"/CONFIGURE", "/missing.htm", "/../secret.txt", "/sub/../../secret.txt", "/..",
                             "/..\\secret.txt", "/sub", "/sub/"})
    {
        EXPECT_EQ(get(path).header, ControlPages::NotFoundReply) << path;
    }
}

TEST_F(ControlPagesTest, PagesAreChosenByNameIgnoringCase)
{
    EXPECT_EQ(get("/CoNfIg?").body.rfind("PART=0", 0), 0u);
    // The unknown page echoes the name, escaped.
    EXPECT_EQ(get("/<b>x?").body, "unknown=&lt;b&gt;x\r\n");
    // A POST names its page by the whole path after the first "/".
    EXPECT_EQ(post("/config?x=1", "PART=0").body, "unknown=config?x=1\r\n");
}

TEST_F(ControlPagesTest, APageNameAloneIsThatPageUnlessSuchAFileExists)
{
    // What the address bar shows after a form was posted, reloaded or bookmarked.
    host.emailDays["010226"] = {"a@b"};
    // The email template writes text only inside its loop over days, so the day set above gives
    // that page something to show.
    for (const char* path : {"/CONFIG", "/config", "/Ahead", "/ALIAS", "/email", "/MENU"})
    {
        const Answer answer = get(path);
        EXPECT_EQ(answer.header.rfind("HTTP/1.0 200 OK\r\npragma: no-cache\r\n", 0), 0u) << path;
        EXPECT_TRUE(answer.generated) << path;
    }
    EXPECT_EQ(get("/CONFIG").body.rfind("PART=0 ", 0), 0u);
    // The same address that gave a generated page in the loop now gives the file: a file in DOC
    // wins over a page name that has no "?".
    writeDoc("ALIAS", "a file of that name");
    EXPECT_EQ(get("/ALIAS").body, "a file of that name");
}

TEST_F(ControlPagesTest, TheMenuFrameSetLivesOnTheProxysOwnHost)
{
    const std::string mask = "*news*";
    pages.showInMenuFrame({7, "GET / HTTP/1.0\r\n\r\n", "/", "", 0}, "ALIAS", nullptr);
    EXPECT_EQ(host.lastPageBody(), "frame=/ALIAS?\r\n");
    pages.showInMenuFrame({8, "GET / HTTP/1.0\r\n\r\n", "/", "", 0}, "ALIAS", &mask);
    // A mask brings the sorting field with it. The "&" is escaped because the address goes into
    // HTML; in the Location header further down the same query keeps a plain "&".
    EXPECT_EQ(host.lastPageBody(), "frame=/ALIAS?_MASK=*news*&amp;_SORTALPHA=1\r\n");

    // On a shortcut or one-word host: a redirect to the menu on the proxy's host, same frame.
    ControlRequest foreign{9, "GET http://news/ HTTP/1.0\r\n\r\n", "/", "", 0, true};
    // The last value marks the request as made under another host name. The reply must then be a
    // redirect and not the frame set itself.
    pages.showInMenuFrame(foreign, "ALIAS", &mask);
    const std::string& moved = host.replies.back().second;
    EXPECT_EQ(moved.rfind(
                  "HTTP/1.0 302 Found\r\nLocation: http://tarvello/MENU?_FRAME=ALIAS&_MASK=*news*&_SORTALPHA=1\r\n", 0),
              0u)
        << moved;
    EXPECT_NE(moved.find("Cache-Control: no-store\r\n"), std::string::npos);
    // Following the redirect must end at the same frame that the direct call with the mask gave.
    EXPECT_EQ(get("/MENU?_FRAME=ALIAS&_MASK=*news*&_SORTALPHA=1").body,
              "frame=/ALIAS?_MASK=*news*&amp;_SORTALPHA=1\r\n");
    // Sets the frame to AHEAD, the value that the two refused requests below have to leave in
    // place.
    EXPECT_EQ(get("/MENU?_FRAME=AHEAD").body, "frame=/AHEAD?\r\n");
    // Only a page of the site goes into the frame; otherwise the frame stays as it was.
    EXPECT_EQ(get("/MENU?_FRAME=http://evil.example/").body, "frame=/AHEAD?\r\n");
    // The menu is a page of the site but is refused as well, since the frame set would load itself
    // inside its own frame.
    EXPECT_EQ(get("/MENU?_FRAME=MENU").body, "frame=/AHEAD?\r\n");
}

TEST_F(ControlPagesTest, EveryReplyForbidsFramingByOtherSites)
{
    // The export below needs a day that has addresses, and the email template prints nothing
    // without one.
    host.emailDays["010226"] = {"a@b"};
    // Covers the different ways of replying: the home file, an image, a generated page, an
    // exported attachment, not found, refused for want of a token, and a confirmation page.
    const std::string requests[] = {"/",
                                    "/pic.gif",
                                    "/config?",
                                    "/email?_EXPORT=010226" + T,
                                    "/missing.htm",
                                    "/ahead?_ZEROCOUNT=1",
                                    "/alias?_DELALIAS=x&_CONFIRM=1" + T};
    for (const std::string& path : requests)
    {
        const Answer answer = get(path);
        // The line breaks on both sides of the searched text make sure that it is a header line of
        // its own with exactly this value.
        EXPECT_NE(answer.header.find("\r\nX-Frame-Options: SAMEORIGIN\r\n"), std::string::npos) << path;
        EXPECT_NE(answer.header.find("\r\nContent-Security-Policy: frame-ancestors 'self'\r\n"), std::string::npos)
            << path;
    }
}

TEST_F(ControlPagesTest, EmptyOrMissingTemplatesGiveTheInternalError)
{
    writeDoc("unknown.ht", "");
    EXPECT_EQ(get("/nothing?").header, ControlPages::InternalErrorReply);
    // A template that is missing must end like one that is empty, and so must a DOC folder that
    // does not exist, set below.
    std::filesystem::remove(doc + "/menu.ht");
    EXPECT_EQ(get("/menu?").header, ControlPages::InternalErrorReply);
    host.settings().setString("BASE", "DOC", dir.file("no-such-dir"));
    EXPECT_EQ(get("/menu?").header, ControlPages::InternalErrorReply);
}

TEST_F(ControlPagesTest, ConfigurationProxyPart)
{
    // Starts with the proxy on, so that the first request can be seen to change nothing and the
    // second to switch it off.
    host.settings().setBool("BASE", "_USEPROXY", true);
    host.settings().setString("BASE", "_PROXYNAME", "old");
    host.settings().save();

    get("/config?PART=1" + T); // one field besides the token: nothing changes
    EXPECT_EQ(base("_USEPROXY"), "TRUE");

    get("/config?PART=1&_PROXYNAME=p&_PROXYPORT=80" + T); // no _USEPROXY: switched off
    EXPECT_EQ(base("_USEPROXY"), "FALSE");
    EXPECT_EQ(savedBase("_USEPROXY"), "FALSE");

    // In a form "+" stands for a space, so the name arrives as " squid.local " and is stored
    // without the spaces. The value "on" counts as true.
    const Answer on = post("/config", "PART=1&_USEPROXY=on&_PROXYNAME=+squid.local+&_PROXYPORT=3128" + T);
    EXPECT_EQ(base("_USEPROXY"), "TRUE");
    EXPECT_EQ(savedBase("_PROXYNAME"), "squid.local");
    EXPECT_EQ(savedBase("_PROXYPORT"), "3128");
    // The page sent in reply to the change already shows the new values, read back after saving.
    EXPECT_EQ(on.body, "PART=1 proxy=1 name=squid.local port=3128\r\n");

    // A name that would break the settings file is not stored.
    get("/config?PART=1&_USEPROXY=1&_PROXYNAME=x%0D%0A[BASE]&_PROXYPORT=80" + T);
    // The request did ask for the proxy to be on, but with its name refused the proxy is switched
    // off and the earlier name is kept. The decoded name would have put a line "[BASE]" into the
    // settings file.
    EXPECT_EQ(base("_USEPROXY"), "FALSE");
    EXPECT_EQ(base("_PROXYNAME"), "squid.local");
}

TEST_F(ControlPagesTest, ConfigurationNumbersAndTheFlagRule)
{
    get("/config?PART=2&_TIMEOUT=0&_RETRY=-1" + T);
    // Zero is a value to be stored and must not be taken for a missing field.
    EXPECT_EQ(base("_TIMEOUT"), "0");
    EXPECT_EQ(base("_RETRY"), "(absent)");           // -1 counts as absent
    get("/config?PART=2&_ANYUSER=0&_ANYUSER=1" + T); // the form's hidden field, then its checked box
    // When a field is repeated its last value counts: the checked box sends 1 after the hidden 0,
    // and an unchecked box leaves only the 0.
    EXPECT_EQ(base("_ANYUSER"), "TRUE");

    get("/config?PART=3&_OUTSOCKNO=9&_MAXAHEADS=50&_POWERPERCENT=250&_USEDONTS=0" + T);
    // Such a setting has to reach both the running host and the stored settings, so each is
    // checked.
    EXPECT_EQ(host.maxOutgoingValue, 9);
    EXPECT_EQ(base("_OUTSOCKNO"), "9");
    EXPECT_EQ(host.queueLimitValue, 50);
    EXPECT_EQ(base("_MAXAHEADS"), "50");
    // The request asked for 250, which is cut to the top of the percentage range.
    EXPECT_EQ(host.powerValue, 100);
    EXPECT_EQ(base("_USEDONTS"), "FALSE");
    EXPECT_EQ(savedBase("_USEDONTS"), "FALSE");

    struct Case
    {
        std::string query;
        const char* memAlias;
    };
    const Case cases[] = {
        {"PART=4&_MEMALIAS=0", "FALSE"},  {"PART=4", "FALSE"}, // absent: unchanged
        {"PART=4&_MEMALIAS=off", "TRUE"},                      // "o" reads as true
        {"PART=4&_MEMEMAIL=0", "TRUE"},                        // another flag
        {"PART=5&_MEMALIAS=0", "TRUE"},                        // not part of this PART
        {"PART=9&_MEMALIAS=0", "TRUE"},                        // unknown PART: nothing
    };
    // The cases run in order on the same settings: "PART=4" alone expects FALSE because the case
    // before left it so, and the last three expect the TRUE set by "off". Moving a case changes
    // what the next ones should expect.
    for (const Case& c : cases)
    {
        get("/config?" + c.query + T);
        EXPECT_EQ(base("_MEMALIAS"), c.memAlias) << c.query;
    }
    // Set by the fourth case, which shows that the request did work on its own flag while leaving
    // the other alone.
    EXPECT_EQ(base("_MEMEMAIL"), "FALSE");
    get("/config?PART=5&_NOADSHOW=1&_NOADAHEAD=0" + T);
    EXPECT_EQ(base("_NOADSHOW"), "TRUE");
    EXPECT_EQ(base("_NOADAHEAD"), "FALSE");

    // No change is sent here: with _SHOW on, asking for the page is enough to reach the host.
    host.settings().setBool("BASE", "_SHOW", true);
    get("/config?");
    EXPECT_TRUE(host.shown);
}

TEST_F(ControlPagesTest, HttpsPartAndTheAuthorityForOtherBrowsers)
{
    writeDoc("config.ht", "PART=`PART` https=`_HTTPSCACHE` list=`_NOINTERCEPT` ca=`_HASCA` `_CAFINGERPRINT`\n");
    // One host per line or separated by commas, kept as one line the settings file can hold.
    const Answer saved =
        get("/config?PART=8&_HTTPSCACHE=0&_HTTPSCACHE=1&_NOINTERCEPT=bank.example%0D%0A%0D%0Amail.example,+"
            "x.example%0D%0A%5BOTHER%5D%3D1" +
            T);
    EXPECT_EQ(base("_HTTPSCACHE"), "TRUE");
    // Line breaks, empty lines, brackets and "=" all act as separators, so "[OTHER]=1" becomes the
    // two entries OTHER and 1. Nothing the user types can then open a section or a key in the
    // settings file.
    EXPECT_EQ(base("_NOINTERCEPT"), "bank.example, mail.example, x.example, OTHER, 1");
    EXPECT_NE(saved.body.find("PART=8 https=1 list=bank.example, mail.example, x.example, OTHER, 1 ca=0"),
              std::string::npos)
        << saved.body;
    get("/config?PART=8&_HTTPSCACHE=0" + T);
    // The hidden 0 arrived alone, as from an unchecked box. The host list was not sent, and a
    // missing field leaves it as it was.
    EXPECT_EQ(base("_HTTPSCACHE"), "FALSE");
    EXPECT_EQ(base("_NOINTERCEPT"), "bank.example, mail.example, x.example, OTHER, 1") << "absent: unchanged";

    // The certificate is offered only while there is one; the key never.
    EXPECT_EQ(get("/TVCA.CRT").header, std::string(ControlPages::NotFoundReply));
    host.authority = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    EXPECT_NE(get("/config?").body.find("ca=1 AB:CD"), std::string::npos);
    // The name is matched whatever its case: capitals were used above, small letters here.
    const std::string reply = get("/tvca.crt").header;
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\nContent-type: application/x-x509-ca-cert\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
    // The certificate comes in a one-piece reply, which the helper keeps in header, so the text
    // after the blank line is the body.
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), *host.authority);
    // Asked while an authority is present, so the not-found reply does not depend on there being
    // none.
    EXPECT_EQ(get("/TVCA.KEY").header, std::string(ControlPages::NotFoundReply));
}

TEST_F(ControlPagesTest, ANumberFieldThatIsNotANumberChangesNothingOfItsPart)
{
    writeDoc("config.ht", "PART=`PART` saved=`_SAVED` error=`_HASERROR` `_ERROR`\n");
    // A known starting value, so that the refused requests can be seen to leave it alone.
    host.settings().setInt("BASE", "_TIMEOUT", 30);
    struct Case
    {
        std::string query;
        const char* named; // the label the message names
    };
    // Refused are letters, an empty value, a leading space (%20), a number too large for 32 bits
    // and digits followed by a letter. Several cases pair the bad field with a good one, such as
    // _TIMEOUT=12 with an empty _RETRY: all numbers of a part must be checked before the first is
    // stored.
    const Case cases[] = {
        {"PART=2&_TIMEOUT=abc&_RETRY=5", "Tiempo máximo de conexión"},
        {"PART=2&_TIMEOUT=12&_RETRY=", "Intentos por petición"},
        {"PART=2&_TIMEOUT=%2045", "Tiempo máximo de conexión"},
        {"PART=2&_TIMEOUT=99999999999&_RETRY=5", "Tiempo máximo de conexión"},
        {"PART=3&_OUTSOCKNO=4x&_MAXAHEADS=10", "Conexiones simultáneas al exterior"},
        {"PART=1&_USEPROXY=1&_PROXYNAME=p&_PROXYPORT=80a", "Puerto"},
    };
    for (const Case& c : cases)
    {
        const Answer answer = post("/CONFIG", c.query + T);
        EXPECT_NE(answer.body.find("saved=0 error=1 «" + std::string(c.named) + "» tiene que ser un número entero"),
                  std::string::npos)
            << c.query << ": " << answer.body;
    }
    // Still the starting value, although one case sent a valid 12 beside an empty field.
    EXPECT_EQ(base("_TIMEOUT"), "30");
    EXPECT_EQ(base("_RETRY"), "(absent)");
    EXPECT_EQ(base("_USEPROXY"), "(absent)");
    // Neither the 4 that begins "4x" nor any other value from the refused request may reach the
    // host.
    EXPECT_EQ(host.maxOutgoingValue, 6);

    // %2B is a plus sign, which is allowed before a number. Minus two is stored as it is; only -1
    // stands for a missing field.
    const Answer saved = post("/CONFIG", "PART=2&_TIMEOUT=%2B45&_RETRY=-2" + T);
    EXPECT_EQ(saved.body, "PART=2 saved=1 error=0 \r\n");
    EXPECT_EQ(base("_TIMEOUT"), "45");
    EXPECT_EQ(base("_RETRY"), "-2");

    // The cache's block: its size is a number too, and at least a megabyte.
    EXPECT_EQ(post("/CONFIG", "PART=9&_KEEPCACHE=1&_CACHEMB=lots" + T).body,
              "PART=9 saved=0 error=1 «Tamaño de la caché» tiene que ser un número entero, no «lots». No se ha "
              "cambiado nada de esta parte.\r\n");
    // The box was sent correctly, but the bad size in the same part keeps it from being stored.
    EXPECT_EQ(base("_KEEPCACHE"), "(absent)");
    EXPECT_EQ(post("/CONFIG", "PART=9&_KEEPCACHE=1&_CACHEMB=0" + T).body, "PART=9 saved=1 error=0 \r\n");
    EXPECT_EQ(base("_KEEPCACHE"), "TRUE");
    // The 0 that was sent is raised to the least size, 1, and the part still counts as saved
    // without an error.
    EXPECT_EQ(base("_CACHEMB"), "1");

    // An unknown part changes nothing and shows the general form.
    EXPECT_EQ(get("/config?PART=99&_MEMALIAS=0" + T).body, "PART=0 saved=0 error=0 \r\n");
    // A request that only chooses a part to show changes nothing, so it carries no token.
    EXPECT_EQ(get("/config?PART=-3").body, "PART=0 saved=0 error=0 \r\n");
}

TEST_F(ControlPagesTest, OnePostSavesEveryPartItNames)
{
    writeDoc("config.ht", "PART=`PART` saved=`_SAVED` error=`_HASERROR` `_ERROR`\n");
    host.settings().setInt("BASE", "_TIMEOUT", 30);
    // The page's one form: each section with its PART, the checkboxes after their hidden "0".
    const std::string page = "PART=1&_PROXYNAME=p&_PROXYPORT=80&PART=2&_TIMEOUT=45&_RETRY=2&_ANYUSER=0"
                             "&PART=3&_OUTSOCKNO=4&_MAXAHEADS=50&_POWERPERCENT=80&_USEDONTS=0&_USEDONTS=1"
                             "&PART=4&_MEMALIAS=0&_MEMEMAIL=0&PART=5&_NOADSHOW=0&_NOADSHOW=1&_NOADAHEAD=0"
                             "&PART=8&_HTTPSCACHE=0&_HTTPSCACHE=1&_NOINTERCEPT=bank.example";
    // The reply shows the last part named, 8. Six parts were saved and "saved" is still 1, so it
    // is not a count.
    EXPECT_EQ(post("/CONFIG", page + T).body, "PART=8 saved=1 error=0 \r\n");
    EXPECT_EQ(savedBase("_TIMEOUT"), "45");
    EXPECT_EQ(host.maxOutgoingValue, 4);
    EXPECT_EQ(savedBase("_OUTSOCKNO"), "4");
    EXPECT_EQ(host.powerValue, 80);
    // Each of these came as a 0 followed by a 1, the way a checked box is sent.
    for (const char* key : {"_USEDONTS", "_NOADSHOW", "_HTTPSCACHE"})
    {
        EXPECT_EQ(savedBase(key), "TRUE") << key;
    }
    // _USEPROXY was not sent at all, and part 1 takes that as off when its other fields are there.
    // The rest came as a lone 0.
    for (const char* key : {"_USEPROXY", "_ANYUSER", "_MEMALIAS", "_MEMEMAIL", "_NOADAHEAD"})
    {
        EXPECT_EQ(savedBase(key), "FALSE") << key;
    }
    EXPECT_EQ(savedBase("_NOINTERCEPT"), "bank.example");

    // A bad number keeps its own part as it was and names it; the other parts are saved.
    const Answer mixed = post("/CONFIG", "PART=2&_TIMEOUT=9x&_RETRY=7&PART=3&_OUTSOCKNO=6&PART=4&_MEMALIAS=1" + T);
    // Here 2 means that some parts were saved and another was not: parts 3 and 4 went through
    // while part 2 was refused for "9x".
    EXPECT_EQ(mixed.body.rfind("PART=4 saved=2 error=1 «Tiempo máximo de conexión»", 0), 0u) << mixed.body;
    EXPECT_EQ(savedBase("_TIMEOUT"), "45");
    // The 7 sent for it was valid but is dropped together with the bad _TIMEOUT, so the 2 from the
    // first post remains.
    EXPECT_EQ(savedBase("_RETRY"), "2");
    EXPECT_EQ(host.maxOutgoingValue, 6);
    EXPECT_EQ(savedBase("_MEMALIAS"), "TRUE");

    // A part named twice is applied once; unknown parts are left out; without the token nothing changes.
    EXPECT_EQ(post("/CONFIG", "PART=3&PART=9&PART=3&_OUTSOCKNO=3" + T).body, "PART=3 saved=1 error=0 \r\n");
    EXPECT_EQ(host.maxOutgoingValue, 3);
    // The same kind of post without a token is refused as a whole, and the limit stays at the 3
    // set just above.
    EXPECT_EQ(post("/CONFIG", "PART=1&PART=3&_OUTSOCKNO=8").header, std::string(ControlPages::RefusedReply));
    EXPECT_EQ(host.maxOutgoingValue, 3);
}

TEST_F(ControlPagesTest, ConfigurationExtensionsAndSearchSites)
{
    const Answer shown = get("/config?PART=6");
    // Nothing has been configured yet, so the page shows what it falls back on, such as port 80.
    // The extensions and their states come from the fake host.
    EXPECT_EQ(shown.body, "PART=6 proxy=0 name= port=80\r\nother=0 none=1 add=php\r\nhtm=1\r\nzip=0\r\n");

    get("/config?PART=6&zip=1&_OTHER=1&_ADD=1&_ADDVAL=php" + T); // htm and _NONE absent: off
    // In this part a missing box means off: htm was 1 on the page and is not in the query. In part
    // 4 a missing flag is left unchanged. The added name joins the list already switched on.
    EXPECT_EQ(host.extensions,
              (std::vector<std::pair<std::string, bool>>{{"htm", false}, {"zip", true}, {"php", true}}));
    EXPECT_TRUE(host.other);
    EXPECT_FALSE(host.none);

    get("/config?PART=6&_ADD=1&_ADDVAL=a%3Db" + T); // not a name the file can keep
    // The value decodes to "a=b", whose equals sign would be read as the end of the key in a line
    // of the settings file.
    EXPECT_EQ(host.extensions.size(), 3u);

    const Answer sites = get("/config?PART=7&lycos=1&_ADD=1&_ADDVAL=google" + T);
    // The same rule for sites: the one not sent goes to 0, the one sent stays 1 and the added one
    // follows as 1. The reply already lists it.
    EXPECT_EQ(sites.body, "PART=7 proxy=0 name= port=80\r\nadd=www.example.org\r\nyahoo=0\r\nlycos=1\r\ngoogle=1\r\n");
    // Loaded afresh from the file, to show that the added site was saved and not only kept in
    // memory.
    SettingsStore disk;
    ASSERT_EQ(disk.load(dir.file("TTAR.INI")), 1);
    EXPECT_STREQ(disk.getString("GOHREFCGI", "google"), "TRUE");
}

TEST_F(ControlPagesTest, ChangesWithoutThisRunsTokenAreRefused)
{
    // The third request has a token of the right length and alphabet: the real one without its
    // first digit and with a 0 at the end. A check of the form alone would let it through.
    const std::string changes[] = {
        "/config?PART=4&_MEMALIAS=0",
        "/config?PART=4&_MEMALIAS=0&_TOKEN=wrong",
        "/config?PART=4&_MEMALIAS=0&_TOKEN=" + std::string(Token).substr(1) + "0",
        "/ahead?_ZEROCOUNT=1",
        "/ahead?_RESETAHEAD=1",
        "/alias?_DELALIAS=news",
        "/alias?_DELURL=http://news.example.org/",
        "/email?_DELDATE=010226",
        "/email?_DELEMAIL=a@b&_DATE=010226",
        "/email?_EXPORT=010226",
        // A confirmation page hands out a link with the token: it needs the token itself.
        "/alias?_DELALIAS=news&_CONFIRM=1",
        "/email?_DELDATE=010226&_CONFIRM=1",
    };
    // Gives the email commands something to act on, so that a refusal is not just the result of
    // there being no such day.
    host.emailDays["010226"] = {"a@b"};
    for (const std::string& request : changes)
    {
        const Answer answer = get(request);
        EXPECT_EQ(answer.header.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << request;
        EXPECT_NE(answer.header.find("No se ha cambiado nada"), std::string::npos);
        EXPECT_NE(answer.header.find("<meta name=\"referrer\" content=\"no-referrer\">"), std::string::npos);
    }
    // The value from the fixture: three of the requests above asked for it to be switched off.
    EXPECT_EQ(base("_MEMALIAS"), "TRUE");
    // Both counters are added up, so a single reset or stop would already fail the test.
    EXPECT_EQ(host.statisticResets + host.lookAheadStops, 0);
    EXPECT_TRUE(host.removedWords.empty());
    EXPECT_TRUE(host.removedUrls.empty());
    EXPECT_TRUE(host.deletedDays.empty());
    EXPECT_TRUE(host.deletedAddresses.empty());
    EXPECT_FALSE(std::filesystem::exists(doc + "/010226.TXT"));

    // Reading needs no token.
    EXPECT_EQ(get("/config?PART=4").body.rfind("PART=4", 0), 0u);
}

TEST_F(ControlPagesTest, StatisticsFigures)
{
    // With nothing fetched ahead there is no share to work out, so a dash stands in place of a
    // percentage. Numbers use a decimal comma.
    EXPECT_EQ(get("/ahead?").body, "0 0% 0% 0% 0% | 0,00 MB 0,00 MB 0,00 MB 0 0,00 s | 0 0,00 MB | - 0,00 MB "
                                   "0,00 MB 0,00 MB 0,00 MB ninguno todavía | 0 páginas servidas, 0 túneles https=0 "
                                   "listed=0 days=0\r\n");
    TrafficFigures& f = host.figures;
    f.aheadVolume = 50;
    f.aheadUrls = 25;
    f.proxyVolume = 75;
    f.timeGained = 45;
    f.browserBytes = 12345678901; // beyond 32 bits
    f.aheadBytes = 2500000;
    f.unseenBytes = 40000;
    f.aheadPages = 7;
    f.secondsSaved = 12.34;
    f.tunnels = 3;
    f.tunnelBytes = 1000000;
    f.fetchedAheadBytes = 10000000;
    f.budgetPerRead = 262144;
    f.budgetLeft = 65536;
    f.budgetSite = "h.example";
    // The domains are deliberately not in alphabetical order, and neither are the first one's
    // addresses: the page must keep the order the host gives.
    host.ahead = {{"b.example", {"http://b.example/2", "http://b.example/1"}}, {"a.example", {"http://a.example/"}}};
    host.settings().setBool("BASE", "_HTTPSCACHE", true);
    // A megabyte is a million bytes here, so 262144 shows as 0,26 and 65536 as 0,07. Figures below
    // ten have two decimals and larger ones a single one: 2,50 but 10,0 and 12345,7. The share
    // read is 2500000 of 10000000 bytes, or 25%.
    EXPECT_EQ(get("/ahead?").body, "1 50% 25% 75% 45% | 12345,7 MB 2,50 MB 0,04 MB 7 12,3 s | 3 1,00 MB | 25% "
                                   "2,50 MB 10,0 MB 0,26 MB 0,07 MB h.example | 7 páginas servidas, 3 túneles https=1 "
                                   "listed=1 days=0\r\n"
                                   "b.example http://b.example/2\r\nb.example http://b.example/1\r\n"
                                   "a.example http://a.example/\r\n");
    // One of each: the words agree.
    f.aheadPages = 1;
    f.tunnels = 1;
    EXPECT_NE(get("/ahead?").body.find("| 1 página servida, 1 túnel https=1"), std::string::npos);

    // Pages read since the reset may have been fetched before it: never more than all is read.
    f.fetchedAheadBytes = 1000000;
    // 2500000 bytes read against 1000000 fetched would give 250%, so the amount read is cut to the
    // amount fetched and the share becomes 100%.
    EXPECT_NE(get("/ahead?").body.find("| 100% 1,00 MB 1,00 MB"), std::string::npos);

    get("/ahead?_ZEROCOUNT=1&_RESETAHEAD=1" + T);
    // Both commands stood in one request, and each is carried out once.
    EXPECT_EQ(host.statisticResets, 1);
    EXPECT_EQ(host.lookAheadStops, 1);
}

TEST_F(ControlPagesTest, AliasListPaging)
{
    for (int i = 0; i < 45; ++i)
    {
        host.aliases.push_back({"w" + std::to_string(i), {}});
    }
    // Two addresses for the word at index 20, one with a date and one without, so both forms of
    // the date fields appear. The second also has an "&" to be escaped.
    host.aliases[20].second = {"http://w20.example/", "http://www.w20.example/a b?c=1&d"};
    const Answer page = get("/alias?_MASK=w*&_OFFSET=20&_PAGESIZE=2&_SORTALPHA=0");
    // Offsets count from 0 and the shown positions from 1: offset 20 with 2 per page gives 21 and
    // 22. Next is 20 + 2, previous is 20 - 2, and the last offset is 45 - 2 = 43.
    EXPECT_EQ(page.body, "total=45 first=21 last=22 lastoff=43\r\nnext=22\r\nprev=18\r\n"
                         "word=w20 q=w20\r\n"
                         "url=http://w20.example/ 07/03/2026 14:59:00 dated=1\r\n"
                         "url=http://www.w20.example/a b?c=1&amp;d 00/00/0000 00:00:00 dated=0\r\n"
                         "word=w21 q=w21\r\n");
    EXPECT_EQ(host.lastListing.mask, "w*");
    EXPECT_FALSE(host.lastListing.sorted);

    // The view persists; the first page has no previous one; sorting defaults to on.
    const Answer first = get("/alias?_OFFSET=0");
    // The page size of 2 was not sent again and is still in force, so the next offset is 2.
    EXPECT_EQ(first.body.substr(0, first.body.find("word")), "total=45 first=1 last=2 lastoff=43\r\nnext=2\r\n");
    // Unlike the mask and the page size, the sorting is not remembered: the request before
    // switched it off, and without the field it is on again.
    EXPECT_TRUE(host.lastListing.sorted);
    EXPECT_EQ(host.lastListing.mask, "w*");
    EXPECT_EQ(host.lastListing.pageSize, 2);

    // A short list: no next page, LASTOFFSET negative.
    host.aliases.resize(1);
    // The last offset is the total less the page size, 1 - 20 = -19. In the request below the
    // first position is 2147483647 + 1, which no longer fits in 32 bits, while the last stays at
    // the total of 1.
    EXPECT_EQ(get("/alias?_PAGESIZE=20").body.rfind("total=1 first=1 last=1 lastoff=-19\r\nword=", 0), 0u);
    // Huge values do not overflow.
    EXPECT_EQ(get("/alias?_OFFSET=2147483647&_PAGESIZE=2147483647").body.rfind("total=1 first=2147483648 last=1", 0),
              0u);
}

TEST_F(ControlPagesTest, AliasDeletionsGoThroughTheConfirmationPage)
{
    const Answer confirm = get("/alias?_DELALIAS=news&_CONFIRM=1" + T);
    // The link for YES is the request without _CONFIRM and with the token, escaped for HTML. The
    // cancel link has neither the command nor the token.
    EXPECT_EQ(confirm.body, std::string("info=news yes=ALIAS?_DELALIAS=news&amp;_TOKEN=") + Token +
                                " cancel=ALIAS? alias=1 email=0 del=1<?><?><?>\r\n");
    // Asking for confirmation must not delete anything yet.
    EXPECT_TRUE(host.removedWords.empty());

    // Following YES performs the deletion.
    get("/alias?_DELALIAS=news" + T);
    EXPECT_EQ(host.removedWords, std::vector<std::string>{"news"});

    // The list's fields are kept in both addresses, encoded so that they read back unchanged.
    const Answer url = get("/alias?_MASK=n*&_DELURL=http%3A%2F%2Fx%2F%3Fa%3D1%26b%3D2&ALIAS=x&_CONFIRM=1" + T);
    EXPECT_NE(url.body.find("info=http://x/?a=1&amp;b=2 "), std::string::npos) << url.body;
    // The fields come in the reverse of the order in which they were sent. Within the address "?",
    // "=" and "&" are encoded, since they would otherwise end the field or split it; ":" and "/"
    // stay readable.
    const std::string yes = "ALIAS=x&_DELURL=http://x/%3Fa%3D1%26b%3D2&_MASK=n*&_TOKEN=" + std::string(Token);
    // The page holds the link escaped for HTML, so the comparison escapes it too; the request
    // after it uses the plain form, as a browser would.
    EXPECT_NE(url.body.find("yes=ALIAS?" + Template::escapeHtml(yes) + " "), std::string::npos) << url.body;
    EXPECT_NE(url.body.find("cancel=ALIAS?ALIAS=x&amp;_MASK=n* "), std::string::npos) << url.body;
    get("/alias?" + yes);
    ASSERT_EQ(host.removedUrls.size(), 1u);
    // The address comes back exactly as first sent, with "?", "=" and "&" decoded, paired with the
    // word from the ALIAS field.
    EXPECT_EQ(host.removedUrls[0], (std::pair<std::string, std::string>{"http://x/?a=1&b=2", "x"}));

    get("/alias?_DELURL=http://y.example/" + T); // no ALIAS field: from every word
    EXPECT_EQ(host.removedUrls.back(), (std::pair<std::string, std::string>{"http://y.example/", "(none)"}));

    // YES repeats only what the page describes: a second command in the request is dropped.
    const Answer two = get("/alias?_DELURL=http://y.example/&_DELALIAS=a&_EXPORT=010226&_CONFIRM=1" + T);
    // Of the three commands only the deletion of the word is described, so the link must not carry
    // the address or the export along.
    EXPECT_EQ(two.body, std::string("info=a yes=ALIAS?_DELALIAS=a&amp;_TOKEN=") + Token +
                            " cancel=ALIAS? alias=1 email=0 del=1<?><?><?>\r\n");
    const Answer twice = get("/alias?_DELURL=http://y.example/&ALIAS=a&_DELURL=http://z.example/&_CONFIRM=1" + T);
    // When a command is repeated, the last address counts and appears once, the same rule as for
    // other repeated fields.
    EXPECT_NE(twice.body.find("yes=ALIAS?_DELURL=http://z.example/&amp;ALIAS=a&amp;_TOKEN="), std::string::npos)
        << twice.body;
}

TEST_F(ControlPagesTest, EmailListDeletionsAndExport)
{
    host.emailDays["010226"] = {"ana@example.org", "bob@example.org?subject=hola"};
    // The day is written as day, month and two-digit year, so 010226 shows as 01.02.2026. The
    // second address keeps its subject, and the page's address stands where the first entry has a
    // title.
    EXPECT_EQ(get("/email?").body, "day=010226 01.02.2026\r\n"
                                   "mail=ana@example.org on http://127.0.0.2/contact.htm titled Contacto\r\n"
                                   "mail=bob@example.org?subject=hola on http://127.0.0.2/contact.htm titled "
                                   "http://127.0.0.2/contact.htm\r\n");

    EXPECT_EQ(get("/email?_DELDATE=010226&_CONFIRM=1" + T).body,
              std::string("info=010226 yes=EMAIL?_DELDATE=010226&amp;_TOKEN=") + Token +
                  " cancel=EMAIL? alias=0 email=1 del=<?><?>1<?>\r\n");
    get("/email?_DELDATE=010226" + T);
    get("/email?_DELEMAIL=ana@example.org&_DATE=010226" + T);
    EXPECT_EQ(host.deletedDays, std::vector<std::string>{"010226"});
    // Naming a single address with its day deletes just that one and is recorded apart from the
    // deletion of the whole day.
    EXPECT_EQ(host.deletedAddresses, (std::vector<std::pair<std::string, std::string>>{{"010226", "ana@example.org"}}));

    const Answer exported = get("/email?_EXPORT=010226" + T);
    EXPECT_TRUE(exported.generated);
    // The export is built in memory and sent as an attachment; its file name appears only in the
    // header.
    EXPECT_FALSE(std::filesystem::exists(doc + "/010226.TXT"));
    EXPECT_NE(exported.header.find("Content-type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(exported.header.find("Content-Disposition: attachment; filename=\"010226.TXT\"\r\n"), std::string::npos);
    EXPECT_EQ(exported.body, "ana@example.org\r\nbob@example.org?subject=hola\r\n");

    // Only a plain six-digit day is exported; a file of that name in DOC is never sent.
    writeDoc("020226.TXT", "someone else's file");
    // The first is a well-formed day that has a file in DOC but no addresses at the host. The
    // others fail by form: a path, five digits, seven digits, letters and an absolute path.
    for (const char* day : {"020226", "../x", "01022", "0102266", "index", "/etc/passwd"})
    {
        EXPECT_EQ(get(std::string("/email?_EXPORT=") + day + T).header, ControlPages::NotFoundReply) << day;
    }
    EXPECT_EQ(test::TempDir::read(doc + "/020226.TXT"), "someone else's file");
    // The place where "../x" would have put an export if it had been joined to DOC.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.TXT")));
}

// Uses no fixture, because both functions are called on the class without an object.
TEST(ControlPagesTokenTest, TokensAreRandomAndStayOutOfLogs)
{
    const std::string a = ControlPages::makeToken();
    const std::string b = ControlPages::makeToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Only the value is replaced, up to the next "&", so the fields after it can still be read in
    // the log.
    EXPECT_EQ(ControlPages::withoutToken("http://tarvello/alias?_DELALIAS=x&_TOKEN=abc&y=1"),
              "http://tarvello/alias?_DELALIAS=x&_TOKEN=*&y=1");
    // The name is found in small letters too and keeps its spelling. Here the value ends at the
    // comma, and the rest of the message remains.
    EXPECT_EQ(ControlPages::withoutToken("Completed http://tarvello/email?_token=abc, socket 5"),
              "Completed http://tarvello/email?_token=*, socket 5");
}

} // namespace
} // namespace tarvello
