#include "prefetch/ContentDecoder.h"
#include "prefetch/HtmlScanListener.h"
#include "prefetch/HtmlScanner.h"

#include "ReplyFeed.h"
#include "support/ContentEncoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarvello
{
namespace
{

using test::ContentEncoder;
using Coding = ContentEncoder::Coding;
using Events = std::vector<std::string>;

class Recorder : public HtmlScanListener
{
public:
    int onHeader(HtmlScanner&, int status) override
    {
        events.push_back("header " + std::to_string(status));
        return 1;
    }
    void onStop(HtmlScanner&) override { events.push_back("stop"); }
    void onLink(HtmlScanner&, const std::string& link, const PageContext&) override
    {
        events.push_back("link " + link);
        if (destroyAtLink)
        {
            owned.reset();
        }
    }
    void onTitle(HtmlScanner&, const std::string& title) override { events.push_back("title " + title); }
    void onInline(HtmlScanner&, const std::string& resource, InlineKind) override
    {
        events.push_back("inline " + resource);
    }

    Events events;
    bool destroyAtLink = false;
    std::unique_ptr<HtmlScanner> owned;
};

std::string head(std::string_view encoding)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: " + std::string(encoding) +
           "\r\nVary: Accept-Encoding\r\n\r\n";
}

// Feeds message's body in pieces of step bytes (0: whole).
Events scan(const std::string& message, size_t step = 0)
{
    Recorder recorder;
    HtmlScanner scanner(&recorder);
    test::feedReply(scanner, message, step);
    return recorder.events;
}

const std::string Page = "<html><head><title>Portada</title></head><body background=fondo.gif>"
                         "<table><tr><td><a href=\"uno.html\">1</a><img src=foto.jpg>"
                         "<td><a href=\"/dos.html#arriba\">2</a></table>" +
                         std::string(40000, ' ') + "<a href=\"tres.html\">3</a></body></html>";
const Events PageEvents = {"header 200",      "title Portada",  "inline fondo.gif", "link uno.html",
                           "inline foto.jpg", "link /dos.html", "link tres.html"};

TEST(HtmlScannerCodingTest, ACodedPageGivesItsLinksAndTitleAsThePlainPageDoes)
{
    ASSERT_EQ(scan(head("identity") + Page), PageEvents);
    for (const Coding coding : {Coding::Gzip, Coding::Zlib, Coding::RawDeflate, Coding::Brotli, Coding::Zstd})
    {
        const std::string message = head(ContentEncoder::name(coding)) + ContentEncoder::encode(coding, Page);
        for (const size_t step : {size_t{1}, size_t{0}, size_t{1000}})
        {
            SCOPED_TRACE("coding " + std::to_string(static_cast<int>(coding)) + ", step " + std::to_string(step));
            EXPECT_EQ(scan(message, step), PageEvents);
        }
    }
}

TEST(HtmlScannerCodingTest, AnUnknownCodingOrADamagedBodyStopsTheScan)
{
    EXPECT_EQ(scan(head("compress") + Page), (Events{"header 200", "stop"}));
    // What came before the damage is reported; nothing after it is read.
    const std::string damaged = ContentEncoder::gzipThenDamage("<title>Rota</title><a href=antes.html>");
    EXPECT_EQ(scan(head("gzip") + damaged + ContentEncoder::encode(Coding::Gzip, "<a href=despues.html>"), 1),
              (Events{"header 200", "title Rota", "link antes.html", "stop"}));
    // Bytes after the end of the coded stream are not part of the page.
    EXPECT_EQ(scan(head("br") + ContentEncoder::encode(Coding::Brotli, "<a href=dentro.html>") + "<a href=fuera.html>"),
              (Events{"header 200", "link dentro.html"}));
}

TEST(HtmlScannerCodingTest, ABombIsReadOnlyToTheBound)
{
    // Under a KiB that would decode to 1 GiB and a link.
    const std::string bomb = ContentEncoder::brotliBomb("<a href=primero.html>", 'a', uint64_t{1} << 30);
    ASSERT_LT(bomb.size(), 4096u);
    Recorder recorder;
    HtmlScanner scanner(&recorder);
    test::feedReply(scanner, head("br") + bomb + ContentEncoder::encode(Coding::Brotli, "<a href=luego.html>"), 100);
    EXPECT_EQ(recorder.events, (Events{"header 200", "link primero.html", "stop"}));
    EXPECT_EQ(scanner.state(), HtmlScanner::Stopped);
    EXPECT_TRUE(scanner.codingFailed());
    EXPECT_EQ(scanner.characterCount(), ContentDecoder::DefaultLimit);
}

TEST(HtmlScannerCodingTest, TheListenerMayDestroyTheScannerWhileACodedBodyIsDecoded)
{
    for (const Coding coding : {Coding::Gzip, Coding::Zstd})
    {
        Recorder recorder;
        recorder.destroyAtLink = true;
        recorder.owned = std::make_unique<HtmlScanner>(&recorder);
        test::feedReply(*recorder.owned, head(ContentEncoder::name(coding)) + ContentEncoder::encode(coding, Page));
        EXPECT_EQ(recorder.owned, nullptr);
        EXPECT_EQ(recorder.events, (Events{"header 200", "title Portada", "inline fondo.gif", "link uno.html"}));
    }
}

} // namespace
} // namespace tarvello
