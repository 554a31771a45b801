#include "prefetch/HtmlScanner.h"
#include "prefetch/HtmlScanListener.h"

#include "ReplyFeed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvello
{
namespace
{

const std::string HtmlHeader = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";

// Records every event as one line of text, so that a whole scan compares as one vector.
class Recorder : public HtmlScanListener
{
public:
    int onHeader(HtmlScanner&, int status) override
    {
        events.push_back("header " + std::to_string(status));
        return accept;
    }
    void onStop(HtmlScanner&) override { events.push_back("stop"); }
    void onLink(HtmlScanner&, const std::string& link, const PageContext& context) override
    {
        events.push_back("link " + link);
        contexts.push_back(context);
    }
    void onTitle(HtmlScanner&, const std::string& title) override { events.push_back("title " + title); }
    void onInline(HtmlScanner&, const std::string& resource, InlineKind) override
    {
        events.push_back("inline " + resource);
    }

    int accept = 1;
    std::vector<std::string> events;
    std::vector<PageContext> contexts;
};

// The events of a whole reply whose body comes in pieces of chunk bytes (0: at once).
std::vector<std::string> scan(const std::string& message, size_t chunk = 0)
{
    Recorder recorder;
    HtmlScanner scanner(&recorder);
    test::feedReply(scanner, message, chunk);
    return recorder.events;
}

std::vector<std::string> scanBody(const std::string& body)
{
    std::vector<std::string> events = scan(HtmlHeader + body);
    events.erase(events.begin()); // the header event
    return events;
}

using Events = std::vector<std::string>;

TEST(HtmlScannerTest, SameEventsWhateverTheChunkBoundaries)
{
    const std::string message =
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
        "<html><head><title>Front <b>page</b></title ><base href=\"http://h.example/d/\"></head>"
        "<!-- <a href=hidden.htm> -> still comment --><body background=bg.gif>"
        "<table><tr><td><a href=\"one.htm#top\">1</a><img lowsrc=lo.gif src=hi.gif>"
        "<td><a\r\nhref=two.htm>2</a></table><frame src='f.htm'></body>";
    const Events expected = {"header 200",
                             "title Front <b>page</b>",
                             "inline http://h.example/d/bg.gif",
                             "link http://h.example/d/one.htm",
                             "inline http://h.example/d/lo.gif",
                             "link http://h.example/d/two.htm",
                             "inline http://h.example/d/'f.htm'"};
    for (const size_t chunk : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64}})
    {
        EXPECT_EQ(scan(message, chunk), expected) << "chunk size " << chunk;
    }
}

TEST(HtmlScannerTest, HeaderRecognition)
{
    struct Case
    {
        const char* name;
        std::string message;
        Events expected;
    };
    const std::vector<Case> cases = {
        {"plain text is not scanned",
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n<a href=x.htm>",
         {"header 200", "stop"}},
        {"bare line feeds end the header",
         "HTTP/1.0 404 Not found\ncontent-type: TEXT/HTML\n\n<a href=x.htm>",
         {"header 404", "link x.htm"}},
        // The head ends at its first empty line, however a later one in the body is written.
        {"bare line feeds, then CR LF pairs in the body",
         "HTTP/1.0 200 OK\nContent-Type: text/html\n\n<a href=a.htm>\r\n\r\n<a href=b.htm>",
         {"header 200", "link a.htm", "link b.htm"}},
        {"a type with parameters",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<a href=x.htm>",
         {"header 200", "link x.htm"}},
        {"no content type", "HTTP/1.0 200 OK\r\n\r\n<a href=x.htm>", {"header 200", "stop"}},
        {"the type named in the body only",
         "HTTP/1.0 200 OK\r\nContent-Type: x\r\n\r\ntext/html<a href=y.htm>",
         {"header 200", "stop"}},
        {"the type in another field",
         "HTTP/1.0 200 OK\r\nX-Type: text/html\r\n\r\n<a href=y.htm>",
         {"header 200", "stop"}},
        {"status line without a space", "HTTP/1.0\r\nX:y\r\n\r\n<a href=x.htm>", {"stop"}},
        {"a head not ended", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n", {"stop"}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(scan(c.message), c.expected) << c.name;
        EXPECT_EQ(scan(c.message, 1), c.expected) << c.name << " (bytewise)";
    }
}

TEST(HtmlScannerTest, OnlyBodyBytesAfterTheHeadAreRead)
{
    Recorder recorder;
    HtmlScanner scanner(&recorder);
    scanner.feed("<a href=early.htm>"); // before the head: not the page's yet
    EXPECT_EQ(scanner.state(), HtmlScanner::WaitingHeader);
    scanner.start(HttpHead::parse(HtmlHeader, HttpHead::Kind::Reply));
    scanner.start(HttpHead::parse("HTTP/1.0 500 Error\r\n\r\n", HttpHead::Kind::Reply)); // the first head counts
    scanner.feed("<a href=x.htm>");
    EXPECT_EQ(recorder.events, (Events{"header 200", "link x.htm"}));
}

TEST(HtmlScannerTest, DeclinedHeaderIgnoresTheRest)
{
    Recorder recorder;
    recorder.accept = 0;
    HtmlScanner scanner(&recorder);
    test::feedReply(scanner, HtmlHeader + "<a href=x.htm>");
    scanner.feed("<a href=y.htm>");
    EXPECT_EQ(recorder.events, Events{"header 200"});
}

TEST(HtmlScannerTest, TagKinds)
{
    struct Case
    {
        std::string body;
        Events expected;
    };
    const std::vector<Case> cases = {
        {"<A HREF=x.htm>", {"link x.htm"}},
        {"<area shape=rect href=\"map.htm\">", {"link map.htm"}},
        {"<LINK REL=stylesheet HREF=s.css>", {"inline s.css"}}, // a part of the page, not a page
        {"<a href=#part>", {}},
        {"<a href=\"\">", {}},
        {"<a href=page.htm#part>", {"link page.htm"}},
        {"<a href=p.htm#a#b>", {"link p.htm#a"}},
        {"<a href = \"spaced.htm\" >", {"link spaced.htm"}},
        {"<a href='q.htm'>", {"link 'q.htm'"}},
        {"<a href title=t>", {"link t"}}, // the next "=" belongs to another attribute
        {"<hr><a class=h>", {}},          // HREF must start at index 3 or later: "<a " has none
        {"<IMG LOWSRC=a.gif SRC=b.gif>", {"inline a.gif"}},
        {"<img src=pic.gif>", {"inline pic.gif"}},
        {"<iframe src=if.htm>", {"inline if.htm"}},
        {"<frame src=fr.htm>", {"inline fr.htm"}},
        {"<layer src=l.htm>", {"inline l.htm"}},
        {"<ilayer src=il.htm>", {"inline il.htm"}},
        {"<body background=bg.jpg>", {"inline bg.jpg"}},
        {"<body bgcolor=white>", {}},
        {"<img alt=x>", {}},
        {"<img src=>", {}},
        {"<script src=s.js>", {"inline s.js"}},
        {"<base target=top>", {}},
        {"<title>Hello world</title>", {"title Hello world"}},
        // A title's text is never markup: it runs to its end tag.
        {"<TITLE>A<b>B</b></TITLE>", {"title A<b>B</b>"}},
        {"<title>a <img src=x> b</title><img src=y>", {"title a <img src=x> b", "inline y"}},
        {"<title><!-- <a href=c.htm> --></Title/><a href=d.htm>", {"title <!-- <a href=c.htm> -->", "link d.htm"}},
        {"<title>x</titles><a href=n.htm><</title\t>", {"title x</titles><a href=n.htm><"}},
        {"<title lang=en>with attributes</title>", {"title with attributes"}},
        {"<titles><img src=z>", {"inline z"}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(scanBody(c.body), c.expected) << c.body;
    }
}

TEST(HtmlScannerTest, BaseAddressResolvesLaterLinks)
{
    const Events events = scanBody("<a href=before.htm><BASE HREF=\"http://b.example/x/y.htm\">"
                                   "<a href=after.htm><a href=\"mailto:me@b.example\"><img src=/i.gif>"
                                   "<a href=\"ftp://f.example/\">");
    const Events expected = {"link before.htm", "link http://b.example/x/after.htm", "link ",
                             "inline http://b.example/i.gif", "link "};
    EXPECT_EQ(events, expected);
}

TEST(HtmlScannerTest, Comments)
{
    struct Case
    {
        std::string body;
        Events expected;
    };
    const std::vector<Case> cases = {
        {"<!-- a > b --><a href=x.htm>", {"link x.htm"}},
        {"<!-- <a href=no.htm> -- still --!><a href=yes.htm>", {"link yes.htm"}},
        {"<!--><a href=x.htm>", {"link x.htm"}}, // "<!-" then ">" after "-": already over
        {"<!DOCTYPE html><a href=x.htm>", {"link x.htm"}},
        {"<!-- never closed <a href=x.htm>", {}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(scanBody(c.body), c.expected) << c.body;
    }
}

TEST(HtmlScannerTest, UnterminatedInputAtTheEnd)
{
    EXPECT_EQ(scanBody("<a href=x.htm"), Events{});
    EXPECT_EQ(scanBody("<title>Never closed <img src=x>"), Events{});
    EXPECT_EQ(scanBody("<a href=\"x.htm"), Events{});
}

PageContext lastContext(const std::string& body)
{
    Recorder recorder;
    HtmlScanner scanner(&recorder);
    test::feedReply(scanner, HtmlHeader + body);
    return recorder.contexts.empty() ? PageContext() : recorder.contexts.back();
}

TEST(HtmlScannerTest, PageContextOfLinks)
{
    // Body characters are counted from 1: "<table>" ends at 7, so the table opened at count 7.
    PageContext context = lastContext("<table><tr><td><a href=x>");
    EXPECT_EQ(context.slot(15).tag, PageContext::Table);
    EXPECT_EQ(context.slot(15).count, 7u);
    EXPECT_EQ(context.slot(14).tag, PageContext::Row);
    EXPECT_EQ(context.slot(13).tag, PageContext::Cell);
    EXPECT_EQ(context.slot(12).tag, -1);

    // Two links in the same cell share a context; a bare TD closes the previous cell.
    Recorder recorder;
    HtmlScanner scanner(&recorder);
    test::feedReply(scanner, HtmlHeader + "<TABLE><TR><TD><a href=a><a href=b><TD><a href=c></TABLE><a href=d>");
    ASSERT_EQ(recorder.contexts.size(), 4u);
    EXPECT_TRUE(recorder.contexts[0].equals(recorder.contexts[1]));
    EXPECT_FALSE(recorder.contexts[1].equals(recorder.contexts[2]));
    EXPECT_EQ(recorder.contexts[2].slot(13).tag, PageContext::Cell);
    EXPECT_EQ(recorder.contexts[2].slot(12).tag, -1);
    EXPECT_EQ(recorder.contexts[3].slot(15).tag, -1); // the closing TABLE freed the first slot holding it
    EXPECT_EQ(recorder.contexts[3].slot(14).tag, PageContext::Row);

    // A cell with attributes is neither recorded nor closes the previous one.
    context = lastContext("<td><td align=left><a href=x>");
    EXPECT_EQ(context.slot(15).tag, PageContext::Cell);
    EXPECT_EQ(context.slot(14).tag, -1);

    // Seventeen nested tables record sixteen.
    std::string tables;
    for (int i = 0; i < 17; ++i)
    {
        tables += "<table>";
    }
    context = lastContext(tables + "</table><a href=x>");
    EXPECT_EQ(context.slot(0).tag, -1);
    for (int i = 1; i < PageContext::SlotCount; ++i)
    {
        EXPECT_EQ(context.slot(i).tag, PageContext::Table);
    }

    // Lists and centred blocks count too; other tags do not.
    context = lastContext("<ul><p><ol><center><dl><a href=x>");
    EXPECT_EQ(context.slot(15).tag, PageContext::UnorderedList);
    EXPECT_EQ(context.slot(14).tag, PageContext::OrderedList);
    EXPECT_EQ(context.slot(13).tag, PageContext::Center);
    EXPECT_EQ(context.slot(12).tag, PageContext::DefinitionList);
}

TEST(HtmlScannerTest, LongRunsAreCutNotKept)
{
    Recorder recorder;
    HtmlScanner scanner(&recorder);
    test::feedReply(scanner, HtmlHeader + "<title>");
    const std::string block(1 << 16, 'x');
    for (int i = 0; i < 40; ++i) // 2.5 MiB of title text, then a 2.5 MiB tag
    {
        scanner.feed(block);
    }
    scanner.feed("</title><img src=\"data:");
    for (int i = 0; i < 40; ++i)
    {
        scanner.feed(block);
    }
    scanner.feed("\"><a href=after.htm>");
    ASSERT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[1].size(), std::string("title ").size() + HtmlScanner::MaxRunLength);
    EXPECT_EQ(recorder.events[2].substr(0, 12), "inline data:");
    EXPECT_EQ(recorder.events[3], "link after.htm");
}

// A listener that destroys the scanner from inside a callback must not crash the scan.
class Destroyer : public HtmlScanListener
{
public:
    int onHeader(HtmlScanner&, int) override { return 1; }
    void onStop(HtmlScanner&) override {}
    void onLink(HtmlScanner&, const std::string&, const PageContext&) override
    {
        ++links;
        owned.reset();
    }
    void onTitle(HtmlScanner&, const std::string&) override {}
    void onInline(HtmlScanner&, const std::string&, InlineKind) override {}
    std::unique_ptr<HtmlScanner> owned;
    int links = 0;
};

TEST(HtmlScannerTest, ListenerMayDestroyTheScanner)
{
    Destroyer destroyer;
    destroyer.owned = std::make_unique<HtmlScanner>(&destroyer);
    test::feedReply(*destroyer.owned, HtmlHeader + "<a href=1.htm><a href=2.htm>");
    EXPECT_EQ(destroyer.links, 1);
    EXPECT_EQ(destroyer.owned, nullptr);
}

} // namespace
} // namespace tarvello

namespace tarvello
{
namespace
{

// "index region next" of each link's place: N navigation, M main, B elsewhere; + for next.
std::vector<std::string> places(const std::string& body)
{
    Recorder recorder;
    HtmlScanner scanner(&recorder);
    test::feedReply(scanner, HtmlHeader + body);
    std::vector<std::string> out;
    for (const PageContext& context : recorder.contexts)
    {
        const LinkPlace& place = context.place();
        const char region = place.region == LinkPlace::Region::Navigation ? 'N'
                            : place.region == LinkPlace::Region::Main     ? 'M'
                                                                          : 'B';
        out.push_back(std::to_string(place.index) + region + (place.next ? "+" : ""));
    }
    return out;
}

TEST(HtmlScannerTest, PlaceOfEachLink)
{
    struct Case
    {
        const char* body;
        Events places;
    };
    const Case cases[] = {
        {"<a href=a><a href=b>", {"1B", "2B"}},
        // A stylesheet is a part of the page, not a link: it takes no place among them.
        {"<link rel=\"next\" href=n.htm><link rel=stylesheet href=s.css><a href=a>", {"1B+", "2B"}},
        {"<NAV class=top><a href=a></nav><a href=b>", {"1N", "2B"}},
        {"<header><a href=a><footer><a href=b></footer></header><a href=c>", {"1N", "2N", "3B"}},
        {"<main><a href=a><aside><a href=b></aside></main><article><a href=c></article>", {"1M", "2N", "3M"}},
        // A div or section with a role: its region lasts until it closes, nested blocks and all.
        {"<div class=\"related\" role=\"navigation\"><div><a href=a></div><a href=b></div><a href=c>",
         {"1N", "2N", "3B"}},
        {"<div class=body role='main'><section role=banner><a href=a></section><a href=b></div>", {"1N", "2M"}},
        {"<div role=mainly><a href=a></div><div data-role=main><a href=b></div>", {"1B", "2B"}},
        // What a link's tag says of it.
        {"<a accesskey=\"N\" href=a><a accesskey=n2 href=b><a href=c title=\"next chapter\">"
         "<a href=d class=\"page-siguiente\"><a href=e title=\"Context\"><a href=f aria-label=Next>"
         "<a href=g rel=\"prev next\"><a href=h id=nextpage>",
         {"1B+", "2B", "3B+", "4B+", "5B", "6B+", "7B+", "8B"}},
        // Links starting with "#" are no links; BASE is not one either.
        {"<base href=http://h/><a href=#top><a href=x>", {"1B"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(places(c.body), c.places);
    }
    // Unbalanced or deep markup stays bounded: closings without openings change nothing, and
    // regions nested deeper than the scanner follows still end where they close.
    std::string deep;
    for (size_t i = 0; i < HtmlScanner::MaxRoleRegions + 4; ++i)
    {
        deep += "<div role=navigation>";
    }
    for (size_t i = 0; i < HtmlScanner::MaxRoleRegions + 4; ++i)
    {
        deep += "</div>";
    }
    EXPECT_EQ(places("</nav></div></main>" + deep + "<a href=a>"), Events{"1B"});
}

} // namespace
} // namespace tarvello
