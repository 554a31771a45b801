#include "prefetch/Prefetcher.h"
#include "prefetch/ExtensionRules.h"
#include "prefetch/PrefetcherOwner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <set>

namespace tarvello
{
namespace
{

using test::TempDir;

class FakeOwner : public PrefetcherOwner
{
public:
    bool isPresentOrForbidden(const Url& address, const Url&) override { return present.count(address.text()) != 0; }
    bool isOnDontList(const std::string& address) override { return donts.count(address) != 0; }
    std::set<std::string> present;
    std::set<std::string> donts;
};

class PrefetcherTest : public ::testing::Test
{
protected:
    PrefetcherTest() : rules(settings), prefetcher(dir.file("AHEADSET.INI"))
    {
        prefetcher.setOwner(&owner);
        prefetcher.setExtensionRules(&rules);
    }

    // "address=priority" for each entry, in queue order.
    std::vector<std::string> queue() const
    {
        std::vector<std::string> out;
        for (const PrefetchEntry& e : prefetcher.queue())
        {
            out.push_back(e.url.text() + "=" + std::to_string(e.priority) + (e.inProgress ? "*" : ""));
        }
        return out;
    }

    TempDir dir;
    SettingsStore settings;
    ExtensionRules rules;
    FakeOwner owner;
    Prefetcher prefetcher;
    const Url pageA{"http://h.example/d/a.htm"};
    const Url pageB{"http://h.example/d/b.htm"};
};

using Queue = std::vector<std::string>;

TEST_F(PrefetcherTest, LinksAreResolvedRankedAndFiltered)
{
    owner.present.insert("http://h.example/d/cached.htm");
    const PageContext fresh;
    for (const char* link : {"x.htm", "/top/y.htm", "http://o.example/z.htm", "cached.htm", "javascript:go()",
                             "JavaScript:x.htm", "file.zip", "mailto:a@b", "q.cgi?x=1", "../../../up.htm", "dir/", ""})
    {
        prefetcher.offerLink(pageA, link, fresh);
    }
    EXPECT_EQ(queue(),
              (Queue{"http://h.example/d/x.htm=108", "http://h.example/top/y.htm=106", "http://o.example/z.htm=100",
                     "http://h.example/d/q.cgi?x=1=108", "http://h.example/d/dir/=106"}));
    // Query addresses are the owner's to refuse (the GOHREFCGI test is part of its presence test).
    owner.present.insert("http://h.example/d/r.cgi?y");
    prefetcher.offerLink(pageA, "r.cgi?y", fresh);
    EXPECT_EQ(prefetcher.queueLength(), 5);

    // Without a page the link is taken as it stands; a relative one cannot be fetched.
    prefetcher.offerLink(Url(), "http://h.example/d/abs.htm", fresh);
    prefetcher.offerLink(Url(), "rel.htm", fresh);
    EXPECT_EQ(queue().back(), "http://h.example/d/abs.htm=108");
    EXPECT_EQ(prefetcher.queueLength(), 6);

    owner.donts.insert("http://h.example/d/seen.htm");
    prefetcher.offerLink(pageA, "seen.htm", fresh);
    EXPECT_EQ(queue().back(), "http://h.example/d/seen.htm=50");
}

TEST_F(PrefetcherTest, RepeatMovesToTailAndAnotherPageAgesTheRest)
{
    const PageContext fresh;
    PageContext cell;
    cell.open(PageContext::Cell, 9);
    prefetcher.offerLink(pageA, "1.htm", fresh);
    prefetcher.offerLink(pageA, "2.htm", fresh);
    prefetcher.offerLink(pageA, "1.htm", cell); // same page: moved, no ageing
    EXPECT_EQ(queue(), (Queue{"http://h.example/d/2.htm=108", "http://h.example/d/1.htm=108"}));
    EXPECT_TRUE(prefetcher.queue().back().context.equals(cell));

    prefetcher.offerLink(pageB, "2.htm", fresh); // another page: every other entry loses 10
    EXPECT_EQ(queue(), (Queue{"http://h.example/d/1.htm=98", "http://h.example/d/2.htm=108"}));
    EXPECT_EQ(prefetcher.queue().back().page.text(), pageB.text());
    EXPECT_EQ(prefetcher.currentPage().text(), pageB.text());
}

TEST_F(PrefetcherTest, FullQueueReusesItsLastEntry)
{
    prefetcher.setMaxQueue(3);
    for (const char* link : {"1.htm", "2.htm", "3.htm"})
    {
        prefetcher.offerLink(pageA, link, PageContext());
    }
    std::string best;
    ASSERT_EQ(prefetcher.takeBest(best), 1);
    EXPECT_EQ(best, "http://h.example/d/1.htm");
    prefetcher.offerLink(pageA, "4.htm", PageContext());
    prefetcher.offerLink(pageA, "http://o.example/5.htm", PageContext());
    EXPECT_EQ(queue(),
              (Queue{"http://h.example/d/1.htm=108*", "http://h.example/d/2.htm=108", "http://o.example/5.htm=100"}));

    prefetcher.setMaxQueue(0); // nothing fits, nothing to reuse in an empty queue
    prefetcher.clearQueue();
    prefetcher.offerLink(pageA, "6.htm", PageContext());
    EXPECT_EQ(prefetcher.queueLength(), 0);
}

TEST_F(PrefetcherTest, PartsOfAPageFetchedAheadRankAboveEverythingElse)
{
    for (const char* link : {"1.htm", "2.htm", "http://o.example/3.htm"})
    {
        prefetcher.offerLink(pageA, link, PageContext());
    }
    std::string taken;
    ASSERT_EQ(prefetcher.takeBest(taken), 1);
    const Url page(taken);
    prefetcher.offerPart(page, Url("http://h.example/d/s.css"));
    prefetcher.offerPart(page, Url("http://cdn.example/app.js"));
    prefetcher.offerPart(page, Url("http://h.example/d/2.htm"));    // a frame that is also a link
    prefetcher.offerPart(page, Url("http://h.example/d/clip.wav")); // an unwanted extension
    EXPECT_EQ(queue(),
              (Queue{"http://h.example/d/1.htm=108*", "http://h.example/d/2.htm=109", "http://o.example/3.htm=100",
                     "http://h.example/d/s.css=109", "http://cdn.example/app.js=109"}));
    EXPECT_TRUE(prefetcher.findEntry("http://h.example/d/2.htm")->part);
    EXPECT_EQ(prefetcher.findEntry("http://cdn.example/app.js")->page.text(), page.text());
    EXPECT_EQ(prefetcher.currentPage().text(), pageA.text()); // nothing aged: the browser's page stays

    // The parts of a page fetched later rank above those of the earlier one; the first of equal
    // ranks is taken first, so each page's parts come in their order.
    prefetcher.offerPart(Url("http://h.example/d/2.htm"), Url("http://h.example/d/2.png"));
    EXPECT_EQ(prefetcher.findEntry("http://h.example/d/2.png")->priority, 110);
    for (const char* expected : {"http://h.example/d/2.png", "http://h.example/d/2.htm", "http://h.example/d/s.css",
                                 "http://cdn.example/app.js", "http://o.example/3.htm"})
    {
        ASSERT_EQ(prefetcher.takeBest(taken), 1);
        EXPECT_EQ(taken, expected);
    }

    // A part of a page nobody queued starts as a link of that page would.
    prefetcher.clearQueue();
    prefetcher.offerPart(pageB, Url("http://o.example/x.gif"));
    owner.present.insert("http://h.example/d/held.gif");
    prefetcher.offerPart(pageB, Url("http://h.example/d/held.gif"));
    EXPECT_EQ(queue(), Queue{"http://o.example/x.gif=100"});
}

TEST_F(PrefetcherTest, TakeBestOrderAndMarks)
{
    for (const char* link : {"http://o.example/1.htm", "2.htm", "3.htm", "/x/4.htm"})
    {
        prefetcher.offerLink(pageA, link, PageContext());
    }
    std::vector<std::string> taken;
    std::string out;
    while (prefetcher.takeBest(out) == 1)
    {
        taken.push_back(out);
    }
    // Highest first; among equals the first in the queue.
    EXPECT_EQ(taken, (std::vector<std::string>{"http://h.example/d/2.htm", "http://h.example/d/3.htm",
                                               "http://h.example/x/4.htm", "http://o.example/1.htm"}));
    EXPECT_EQ(prefetcher.queueLength(), 4); // taken entries stay queued until their fetch ends
    prefetcher.unmarkAll();
    ASSERT_EQ(prefetcher.takeBest(out), 1);
    EXPECT_EQ(out, "http://h.example/d/2.htm");
    // Entries told to wait are passed over, and stay for a later take.
    const auto waitsOnH = [](const Url& url) { return url.host() == "h.example"; };
    ASSERT_EQ(prefetcher.takeBest(out, waitsOnH), 1);
    EXPECT_EQ(out, "http://o.example/1.htm");
    EXPECT_EQ(prefetcher.takeBest(out, waitsOnH), 0);
    ASSERT_EQ(prefetcher.takeBest(out), 1);
    EXPECT_EQ(out, "http://h.example/d/3.htm");
}

TEST_F(PrefetcherTest, EntriesAtTheFloorAreNeverTaken)
{
    prefetcher.rules().store().setString("NEW_HREF_INPAGE", "Base_Priority", "-32000");
    prefetcher.offerLink(pageA, "http://o.example/floor.htm", PageContext());
    std::string out;
    EXPECT_EQ(prefetcher.takeBest(out), 0);
    prefetcher.rules().store().setString("NEW_HREF_INPAGE", "Base_Priority", "-31999");
    prefetcher.offerLink(pageA, "http://o.example/above.htm", PageContext());
    EXPECT_EQ(prefetcher.takeBest(out), 1);
    EXPECT_EQ(out, "http://o.example/above.htm");
}

TEST_F(PrefetcherTest, RequestRemovesItsEntryAndRaisesNeighbours)
{
    PageContext cell;
    cell.open(PageContext::Cell, 5);
    prefetcher.offerLink(pageA, "page1.htm", cell);
    prefetcher.offerLink(pageA, "page2.htm", cell);
    prefetcher.offerLink(pageA, "page1.htm", cell); // a duplicate cannot exist: it moves instead
    prefetcher.offerLink(pageA, "http://o.example/page3.htm", cell);
    prefetcher.noteRequest(Url("http://h.example/d/page1.htm"));
    EXPECT_TRUE(prefetcher.referenceContext().equals(cell));
    // 108 + 1 + 2 + 3 + 5 + 20: same directory, extension and context, similarity 208.
    EXPECT_EQ(queue(), (Queue{"http://h.example/d/page2.htm=139", "http://o.example/page3.htm=100"}));

    prefetcher.removeAddress("http://o.example/page3.htm");
    EXPECT_EQ(prefetcher.queueLength(), 1);
}

} // namespace
} // namespace tarvello
