// The shipped documents directory, expanded by the real page code against a proxy with data.
#include "pages/ControlPages.h"
#include "pages/FormQuery.h"

#include "FakePageHost.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// GCC 12 warns inside its own <regex> automaton when building with the sanitizers (a known false
// "may be used uninitialized"); with warnings as errors that would stop the sanitizer build.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>

namespace tarvello
{
namespace
{

// The fixture hands this to ControlPages, so tests can search the pages for this exact text and
// can send it back in requests that change something.
constexpr const char* Token = "feedfacefeedfacefeedfacefeedface";

// Runs ControlPages on a fake host, with its documents in a temporary directory. Tests send
// requests through page() or directly, then look at the HTML, the served file or the host's state,
// and may change the host between two requests.
class DocumentsTest : public ::testing::Test
{
protected:
    DocumentsTest() : doc(dir.file("DOC")), host(dir.file("TTAR.INI")), pages(host, Token)
    {
        // Working on a copy keeps the source tree out of reach of the tests. The copy must exist
        // before the first request, because the DOC setting below points to it.
        std::filesystem::copy(std::string(TARVELLO_SOURCE_DIR) + "/resources/DOC", doc,
                              std::filesystem::copy_options::recursive);
        SettingsStore& s = host.settings();
        s.setString("BASE", "DOC", doc);
        s.setString("MIME", "(CGI output)", "text/html");
        s.setString("MIME", "gif", "image/gif");
        s.setString("MIME", "htm", "text/html");
        // One entry on and one off, so the same page has to show both a checked and an unchecked
        // box.
        s.setBool("GOHREFCGI", "altavista", true);
        s.setBool("GOHREFCGI", "yahoo", false);
        // Two URLs under one alias let a test look for the link that deletes just one of them. The
        // second alias is markup and quotes, which must come out escaped: a literal <script> in a
        // page means that it did not.
        host.aliases = {{"news", {"http://news.example.org/", "http://www.example.org/news/"}},
                        {"<script>", {"http://x.example/?a=\"1\"&b='2'"}}};
        // The second address starts with a quote and a bracket, so if it were written raw into an
        // attribute it would close the tag and add an image element.
        host.emailDays["010226"] = {"ana@example.org", "\"><img src=x>@evil"};
        host.ahead = {{"www.example.org", {"http://www.example.org/next.htm"}}};
        host.figures = TrafficFigures{};
        host.figures.aheadVolume = 100;
        host.figures.aheadUrls = 100;
        host.figures.proxyVolume = 150;
        host.figures.timeGained = 3;
        host.figures.browserBytes = 1;
        host.figures.aheadBytes = 500;
        host.figures.fetchedAheadBytes = 2000;
        host.figures.budgetPerRead = 1 << 20;
        host.figures.budgetSite = "<b>site</b>";
        // The fields run day, month, year, bytes fetched ahead, network bytes, seconds saved: the
        // second entry is drawn as 28/2 with 1,50 MB, 8,00 MB and 0,50 s. The list crosses a month
        // end and starts with a day without traffic.
        host.days = {{27, 2, 2026, 0, 0, 0}, {28, 2, 2026, 1500000, 8000000, 0.5}, {1, 3, 2026, 900000, 0, 2}};
    }

    // Sends a GET and returns what the host received for it. The counts taken before the dispatch
    // tell a new answer from one left by an earlier request, so a request that produces nothing
    // gives "(no page)" instead of old HTML.
    std::string page(const std::string& path)
    {
        const std::string request = "GET http://tarvello" + path + " HTTP/1.0\r\n\r\n";
        const size_t pagesBefore = host.pages.size();
        const size_t filesBefore = host.files.size();
        pages.dispatchControlRequest({++connection, request, path, "", 0});
        if (host.files.size() > filesBefore)
        {
            return test::TempDir::read(host.files.back().path); // a document of DOC
        }
        return host.pages.size() > pagesBefore ? host.lastPageBody() : std::string("(no page)");
    }

    // Members are built in this order: doc and host take paths from dir, and pages takes host.
    // Destruction runs backwards, so dir outlives the others. Keep the order when adding members.
    test::TempDir dir;
    std::string doc;
    test::FakePageHost host;
    ControlPages pages;
    // Incremented before each use, so the first request is number 2 and no two requests of a test
    // share a number.
    int64_t connection = 1;
};

TEST_F(DocumentsTest, EveryPageExpandsCompletelyAndSafely)
{
    const std::string paths[] = {"/config?",
                                 "/config?PART=6",
                                 "/config?PART=7",
                                 "/ahead?",
                                 "/alias?",
                                 "/alias?_MASK=nothing*",
                                 "/email?",
                                 "/unknown?",
                                 "/alias?_DELALIAS=news&_CONFIRM=1&_TOKEN=" + std::string(Token),
                                 "/email?_DELEMAIL=ana@example.org&_DATE=010226&_CONFIRM=1&_TOKEN=" +
                                     std::string(Token),
                                 "/index.htm",
                                 "/jstv.htm",
                                 "/barra.htm"};
    for (const std::string& path : paths)
    {
        const std::string html = page(path);
        SCOPED_TRACE(path);
        // A marker still in the output means that some part of the document was not expanded.
        EXPECT_EQ(html.find("<?>"), std::string::npos) << html;
        EXPECT_NE(html.find("<meta name=\"referrer\" content=\"no-referrer\">"), std::string::npos);
        EXPECT_EQ(html.find("<script>"), std::string::npos);
        EXPECT_EQ(html.find("<img src=x>"), std::string::npos);
        // Every form that sends changes carries the token.
        const std::regex postForm("<form method=\"post\"[^]*?</form>");
        // The iterator keeps pointers into html and to the regex, so both must be named objects
        // that outlive the loop. In the pattern, [^] also matches line breaks, and the lazy *?
        // ends each match at the nearest closing tag, so two forms are not taken as one.
        for (auto it = std::sregex_iterator(html.begin(), html.end(), postForm); it != std::sregex_iterator(); ++it)
        {
            EXPECT_NE(it->str().find(std::string("name=\"_TOKEN\" value=\"") + Token + "\""), std::string::npos)
                << it->str();
        }
        // Links that change something, or ask for a confirmation, carry the token.
        const std::regex changeLink("href=\"[^\"]*(_DEL|_EXPORT|_ZEROCOUNT|_RESETAHEAD)[^\"]*\"");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), changeLink); it != std::sregex_iterator(); ++it)
        {
            const std::string link = it->str();
            EXPECT_NE(link.find(Token), std::string::npos) << link;
        }
    }
}

TEST_F(DocumentsTest, PagesShowTheirData)
{
    const std::string config = page("/config?PART=7");
    EXPECT_NE(config.find("name=\"altavista\" value=\"1\"\r\n checked\r\n>"), std::string::npos) << config;
    EXPECT_NE(config.find("name=\"yahoo\" value=\"1\"\r\n>"), std::string::npos);

    const std::string aliases = page("/alias?");
    // The ampersands are expected as &amp; because the link stands inside an HTML attribute. The
    // token value is left out of the search text, which ends at the equals sign.
    EXPECT_NE(aliases.find("_DELURL=http://www.example.org/news/&amp;ALIAS=news&amp;_CONFIRM=1&amp;_TOKEN="),
              std::string::npos)
        << aliases;
    EXPECT_NE(aliases.find("07/03/2026 14:59"), std::string::npos);

    const std::string mail = page("/email?");
    EXPECT_NE(mail.find("href=\"EMAIL?_EXPORT=010226&amp;_TOKEN=" + std::string(Token) + "\""), std::string::npos);

    const std::string confirm = page("/alias?_DELALIAS=news&_CONFIRM=1&_TOKEN=" + std::string(Token));
    // The confirmation page was asked for with _CONFIRM=1; its own link repeats the request
    // without that field and still carries the token.
    EXPECT_NE(confirm.find("href=\"ALIAS?_DELALIAS=news&amp;_TOKEN=" + std::string(Token) + "\""), std::string::npos)
        << confirm;
    EXPECT_NE(confirm.find("«news»"), std::string::npos);

    // The chart draws every day given, and an empty list of pages fetched ahead says so.
    const std::string ahead = page("/ahead?");
    EXPECT_NE(ahead.find("<title>28/2: 1,50 MB de la anticipación, 8,00 MB de la red, 0,50 s ahorrados</title>"),
              std::string::npos)
        << ahead;
    EXPECT_NE(ahead.find("<polyline class=\"segundos\" points=\""), std::string::npos);
    EXPECT_EQ(ahead.find("Todavía no hay"), std::string::npos);
    // The pages read the host anew on each request, so clearing its lists is enough to get the
    // empty state. The checks that need data must come before this.
    host.days.clear();
    host.ahead.clear();
    const std::string empty = page("/ahead?");
    EXPECT_EQ(empty.find("<svg"), std::string::npos);
    EXPECT_NE(empty.find("Todavía no hay cifras de estos días"), std::string::npos);
    EXPECT_NE(empty.find("Todavía no hay páginas anticipadas sin ver"), std::string::npos);

    // The blank image is a GIF.
    pages.serveLocalFile({++connection, "GET / HTTP/1.0\r\n\r\n", "/", "", 0}, "/blankbut.gif");
    EXPECT_EQ(test::TempDir::read(host.files.back().path).substr(0, 6), "GIF89a");
    EXPECT_NE(host.files.back().header.find("Content-type: image/gif\r\n"), std::string::npos);
}

// The body a browser sends for the post form of the page that carries PART=part: hidden, text and
// number fields, and the checkboxes that are checked (flipping the one named flip).
std::string submission(const std::string& html, const std::string& part, const std::string& flip = "")
{
    const std::regex form("<form method=\"post\"[^]*?</form>");
    // [^>]* also runs over line breaks, which matters because the pages put "checked" on a line of
    // its own inside the tag.
    const std::regex input("<input([^>]*)>");
    const std::regex name("name=\"([^\"]*)\"");
    const std::regex value("value=\"([^\"]*)\"");
    for (auto f = std::sregex_iterator(html.begin(), html.end(), form); f != std::sregex_iterator(); ++f)
    {
        const std::string text = f->str();
        // A page can hold several forms, and the PART field inside each tells them apart.
        if (text.find("name=\"PART\" value=\"" + part + "\"") == std::string::npos)
        {
            continue;
        }
        std::string body;
        for (auto i = std::sregex_iterator(text.begin(), text.end(), input); i != std::sregex_iterator(); ++i)
        {
            // A named copy, because the matches n and v point into it and are read further down.
            const std::string tag = (*i)[1];
            std::smatch n;
            std::smatch v;
            if (!std::regex_search(tag, n, name) || !std::regex_search(tag, v, value))
            {
                continue;
            }
            // A box is skipped when both sides agree. Checked and named flip: true == true, left
            // out, so it is switched off. Unchecked and not flip: false == false, left out as a
            // browser would. The other two cases are sent.
            if (tag.find("type=\"checkbox\"") != std::string::npos &&
                (tag.find("checked") != std::string::npos) == (n[1] == flip))
            {
                continue;
            }
            body += (body.empty() ? "" : "&") + FormQuery::encode(n[1].str()) + "=" + FormQuery::encode(v[1].str());
        }
        return body;
    }
    return "(no form)";
}

TEST_F(DocumentsTest, SubmittingTheFormsAsABrowserChangesTheSettings)
{
    const auto postPage = [this](const std::string& body)
    {
        const std::string request =
            "POST http://tarvello/CONFIG HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
            body;
        // The body size goes in twice, in Content-Length and as the last argument, and both must
        // match the body. The page returned is the answer to the POST, which the test uses as the
        // source of its next submission.
        pages.dispatchControlRequest({++connection, request, "/CONFIG", "", static_cast<int>(body.size())});
        return host.lastPageBody();
    };
    auto flag = [this](const char* key)
    {
        // Starts at -1, neither on nor off, so a lookup that leaves it untouched cannot pass for a
        // stored 0 or 1.
        int value = -1;
        (void)host.settings().getBool("BASE", key, value);
        return value;
    };
    host.settings().setBool("BASE", "_MEMALIAS", true);
    host.settings().setBool("BASE", "_MEMEMAIL", true);

    std::string html = page("/config?");
    // Sent without a flip first: a form submitted as it was shown must leave the settings as they
    // were.
    html = postPage(submission(html, "4"));
    EXPECT_EQ(flag("_MEMALIAS"), 1);
    // The flipped box is now missing from the body, and the missing field has to be stored as off.
    // _MEMEMAIL, still sent by the same form, must stay on.
    html = postPage(submission(html, "4", "_MEMALIAS"));
    EXPECT_EQ(flag("_MEMALIAS"), 0);
    EXPECT_EQ(flag("_MEMEMAIL"), 1);
    EXPECT_NE(html.find("name=\"_MEMALIAS\" value=\"1\"\r\n>"), std::string::npos); // shown unchecked
    // html is the answer to the last POST and shows the box unchecked, so the same flip now adds
    // the field and turns the setting on again.
    postPage(submission(html, "4", "_MEMALIAS"));
    EXPECT_EQ(flag("_MEMALIAS"), 1);

    postPage(submission(html, "1", "_USEPROXY"));
    EXPECT_EQ(flag("_USEPROXY"), 0); // no proxy name yet
    postPage(submission(html, "5", "_NOADSHOW"));
    EXPECT_EQ(flag("_NOADSHOW"), 1);
    postPage(submission(html, "3", "_USEDONTS"));
    EXPECT_EQ(flag("_USEDONTS"), 0);

    html = page("/config?PART=6");
    postPage(submission(html, "6", "zip"));
    // Only zip was flipped; htm arrives as true because its box was already checked on the page,
    // so the form passes on the whole list and not just the change.
    EXPECT_EQ(host.extensions, (std::vector<std::pair<std::string, bool>>{{"htm", true}, {"zip", true}}));
    EXPECT_FALSE(host.other);
    EXPECT_TRUE(host.none);

    html = page("/config?PART=7");
    postPage(submission(html, "7", "yahoo"));
    // Read directly because flag() looks only in BASE. The fixture stored 0 for yahoo, so 1 shows
    // that the flipped box was saved.
    int yahoo = -1;
    (void)host.settings().getBool("GOHREFCGI", "yahoo", yahoo);
    EXPECT_EQ(yahoo, 1);
}

} // namespace
} // namespace tarvello
