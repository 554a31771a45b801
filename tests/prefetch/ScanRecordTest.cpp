/*
 * Checks that a ScanRecord set between a scanner and its listener passes each finding on and can
 * tell them all again later. The listener here turns findings into text lines, so a direct scan, a
 * recorded scan and a replay compare as plain string lists. A second page goes one finding over
 * the record's limit, and its replay must then give nothing.
 */
#include "prefetch/ScanRecord.h"

#include "prefetch/HtmlScanner.h"

#include "ReplyFeed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvello
{
namespace
{

// Every finding as one line, with the context slots of links.
class Lines : public HtmlScanListener
{
public:
    int onHeader(HtmlScanner&, int) override { return 1; }
    void onStop(HtmlScanner&) override {}
    void onLink(HtmlScanner&, const std::string& link, const PageContext& context) override
    {
        std::string line = "link " + link;
        for (int i = 0; i < PageContext::SlotCount; ++i)
        {
            // Each slot is added as tag:count, so a replay that kept the link but lost its context
            // would give a different line.
            line += " " + std::to_string(context.slot(i).tag) + ":" + std::to_string(context.slot(i).count);
        }
        lines.push_back(line);
    }
    void onTitle(HtmlScanner&, const std::string& title) override { lines.push_back("title " + title); }
    void onInline(HtmlScanner&, const std::string& resource, InlineKind) override
    {
        lines.push_back("inline " + resource);
    }

    std::vector<std::string> lines;
};

const std::string Page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                         "<html><head><title>Front</title><base href=\"http://h.example/d/\"></head>"
                         "<body background=bg.gif><table><tr><td><a href=\"one.htm#top\">1</a><img src=i.gif>"
                         "<td><ul><li><a href=two.htm>2</a></ul></table><a href=mailto:x@h.example>m</a></body>";

TEST(ScanRecordTest, AReplayTellsWhatTheScanTold)
{
    Lines live;
    HtmlScanner liveScanner(&live);
    test::feedReply(liveScanner, Page);
    // The page holds a title, two images and three links. The lower bound keeps the later
    // comparisons from passing on two empty lists.
    ASSERT_GE(live.lines.size(), 6u);

    Lines forwarded;
    ScanRecord record(&forwarded);
    HtmlScanner scanner(&record);
    // Pieces of 17 bytes cut through tags: the first one ends in "<titl". The live scan got its
    // body at once, so equal lines also show that the cuts change nothing.
    test::feedReply(scanner, Page, 17);
    record.setComplete();
    ASSERT_TRUE(record.complete());
    EXPECT_EQ(forwarded.lines, live.lines);

    // The second round shows that a replay does not use the record up.
    for (int round = 0; round < 2; ++round)
    {
        Lines replayed;
        // This scanner is fed nothing and has no listener; it only fills the callbacks' scanner
        // argument, so the lines can come from the record alone.
        HtmlScanner idle;
        record.replay(idle, replayed);
        EXPECT_EQ(replayed.lines, live.lines);
    }
}

TEST(ScanRecordTest, APageWithTooManyFindingsIsNotKept)
{
    std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<body>";
    // The <= makes MaxItems + 1 links, one more than the record keeps.
    for (size_t i = 0; i <= ScanRecord::MaxItems; ++i)
    {
        page += "<a href=p" + std::to_string(i) + ".htm>x</a>";
    }
    Lines forwarded;
    ScanRecord record(&forwarded);
    HtmlScanner scanner(&record);
    test::feedReply(scanner, page);
    // The scan did reach its end, yet marking it complete must not turn an overfull record into a
    // usable one.
    record.setComplete();
    EXPECT_FALSE(record.complete());
    EXPECT_EQ(forwarded.lines.size(), ScanRecord::MaxItems + 1); // told on all the same
    Lines replayed;
    HtmlScanner idle;
    record.replay(idle, replayed);
    // Nothing is replayed, not even the findings that did fit, so a caller cannot take part of a
    // page for the whole.
    EXPECT_TRUE(replayed.lines.empty());
}

} // namespace
} // namespace tarvello
