#include "prefetch/HtmlScanListener.h"
#include "prefetch/HtmlScanner.h"

#include "ReplyFeed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarvello
{
namespace
{

const std::string HtmlHeader = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";

// Each finding as one line: "link X", "picture X" or "asset X".
class PartsRecorder : public HtmlScanListener
{
public:
    int onHeader(HtmlScanner&, int) override { return 1; }
    void onStop(HtmlScanner&) override {}
    void onLink(HtmlScanner&, const std::string& link, const PageContext&) override
    {
        events.push_back("link " + link);
    }
    void onTitle(HtmlScanner&, const std::string&) override {}
    void onInline(HtmlScanner&, const std::string& resource, InlineKind kind) override
    {
        events.push_back((kind == InlineKind::Asset ? "asset " : "picture ") + resource);
    }
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

Events scanBody(const std::string& body, size_t chunk = 0)
{
    PartsRecorder recorder;
    HtmlScanner scanner(&recorder);
    test::feedReply(scanner, HtmlHeader + body, chunk);
    return recorder.events;
}

TEST(HtmlScannerPartsTest, PartsOfThePageAreInlines)
{
    struct Case
    {
        std::string body;
        Events expected;
    };
    const std::vector<Case> cases = {
        // Style sheets, preloads and icons are parts, however their attributes are quoted.
        {"<link rel=stylesheet href=a.css>", {"asset a.css"}},
        {"<link rel='stylesheet' href='b.css'>", {"asset b.css"}},
        {"<LINK HREF=\"c.css\" REL=\"Alternate StyleSheet\" media=print>", {"asset c.css"}},
        {"<link rel=preload as=font href=f.woff2 crossorigin>", {"asset f.woff2"}},
        {"<link rel=modulepreload href=/m.mjs>", {"asset /m.mjs"}},
        {"<link rel=\"shortcut icon\" href=/favicon.ico>", {"picture /favicon.ico"}},
        {"<link rel=apple-touch-icon href=touch.png>", {"picture touch.png"}},
        {"<link rel=preload as=image href=x.jpg imagesrcset=\"s.jpg 640w, l.jpg 1600w\">", {"asset l.jpg"}},
        {"<link rel=stylesheet>", {}},
        // Other links stay pages of their own, as the scanner has always read them.
        {"<link rel=next href=p2.htm>", {"link p2.htm"}},
        {"<link rel=alternate type=application/rss+xml href=feed.xml>", {"link feed.xml"}},
        {"<link rel=canonical href=\"/c.htm\">", {"link /c.htm"}},
        {"<link rel=stylesheets href=s.htm>", {"link s.htm"}}, // a word, not a piece of one
        // Scripts, but not those for browsers without modules.
        {"<script src=\"/js/app.js?v=2&amp;l=es\"></script>", {"asset /js/app.js?v=2&l=es"}},
        {"<script type=module src=m.js>", {"asset m.js"}},
        {"<script nomodule src=legacy.js>", {}},
        {"<script>var a = 1;</script>", {}},
        // Images: the address as the browser asks for it, the srcset candidate it takes.
        {"<img src='q.png'>", {"picture q.png"}},
        {"<img src=\" i.png#frag\n\">", {"picture i.png"}},
        {"<img srcset=\"a.jpg 1x, b.jpg 2x\" src=c.jpg>", {"picture a.jpg"}},
        {"<img srcset=\"b.jpg 2x\" src=c.jpg>", {"picture c.jpg"}}, // src is the 1x candidate
        {"<img src=c.jpg srcset=\"s.jpg 480w, m.jpg 1280w, l.jpg 2560w\">", {"picture m.jpg"}},
        {"<img src=c.jpg srcset=\"s.jpg 480w, m.jpg 800w\" sizes=\"(max-width: 600px) 100vw, 400px\">",
         {"picture s.jpg"}},
        {"<img data-src=lazy.jpg class=lazy>", {}},
        {"<img src=pixel.gif data-src=lazy.jpg>", {"picture pixel.gif"}},
        {"<img src=\"/href.png\">", {"picture /href.png"}}, // never a link, whatever its text holds
        {"<video poster=poster.jpg src=movie.mp4>", {"picture poster.jpg"}},
        {"<input type=IMAGE src=go.gif>", {"picture go.gif"}},
        {"<input type=text src=no.gif>", {}},
        // Frames and backgrounds as before: pictures, to the advertisement rule.
        {"<iframe src=ad.htm>", {"picture ad.htm"}},
        {"<body background=bg.gif>", {"picture bg.gif"}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(scanBody(c.body), c.expected) << c.body;
    }
}

TEST(HtmlScannerPartsTest, APictureGivesOneImage)
{
    struct Case
    {
        const char* name;
        std::string body;
        Events expected;
    };
    const std::vector<Case> cases = {
        {"the first source of a known format",
         "<picture><source type=image/jxl srcset=a.jxl><source type=\"image/avif\" srcset=\"a.avif 1x, a2.avif 2x\">"
         "<source type=image/webp srcset=a.webp><img src=a.jpg></picture>",
         {"picture a.avif"}},
        {"a source for narrow screens or print is passed over",
         "<picture><source media=\"(max-width: 700px)\" srcset=n.png><source media=print srcset=p.png>"
         "<source media=\"(min-width: 800px)\" type=\"image/webp; codecs=x\" srcset=w.webp><img src=i.jpg></picture>",
         {"picture w.webp"}},
        {"a media query it cannot judge counts as matching",
         "<picture><source media=\"(prefers-color-scheme: dark)\" srcset=dark.png><img src=i.jpg></picture>",
         {"picture dark.png"}},
        {"no usable source: the image",
         "<picture><source type=image/jxl srcset=a.jxl><source srcset=\"\"><img srcset=\"i.jpg 1x\"></picture>",
         {"picture i.jpg"}},
        {"after the picture, images count again",
         "<picture><source srcset=s.svg type=image/svg+xml><img src=i.jpg></picture><img src=next.jpg>",
         {"picture s.svg", "picture next.jpg"}},
        {"sources outside a picture are media of a video",
         "<video><source src=m.webm type=video/webm></video><source srcset=x.png>",
         {}},
        {"a new picture starts afresh",
         "<picture><source srcset=one.png><picture><source srcset=two.png><img src=i.jpg></picture>",
         {"picture one.png", "picture two.png"}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(scanBody(c.body), c.expected) << c.name;
        EXPECT_EQ(scanBody(c.body, 3), c.expected) << c.name << " (in pieces)";
    }
}

TEST(HtmlScannerPartsTest, BaseAddressResolvesParts)
{
    EXPECT_EQ(
        scanBody("<base href=\"http://b.example/d/\"><link rel=stylesheet href=s.css>"
                 "<img srcset=\"/x.png 1x\"><script src=\"https://c.example/j.js\"></script>"),
        (Events{"asset http://b.example/d/s.css", "picture http://b.example/x.png", "asset https://c.example/j.js"}));
}

// A listener may destroy the scanner while it reports a picture's image.
class PictureDestroyer : public PartsRecorder
{
public:
    void onInline(HtmlScanner& scanner, const std::string& resource, InlineKind kind) override
    {
        PartsRecorder::onInline(scanner, resource, kind);
        owned.reset();
    }
    std::unique_ptr<HtmlScanner> owned;
};

TEST(HtmlScannerPartsTest, ListenerMayDestroyTheScannerAtAPart)
{
    PictureDestroyer destroyer;
    destroyer.owned = std::make_unique<HtmlScanner>(&destroyer);
    test::feedReply(*destroyer.owned,
                    HtmlHeader + "<picture><source srcset=a.png><img src=b.png></picture><img src=c.png>");
    EXPECT_EQ(destroyer.events, Events{"picture a.png"});
    EXPECT_EQ(destroyer.owned, nullptr);
}

} // namespace
} // namespace tarvello
