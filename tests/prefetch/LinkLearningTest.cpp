#include "prefetch/LinkLearning.h"
#include "prefetch/ExtensionRules.h"
#include "prefetch/Prefetcher.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvello
{
namespace
{

using test::TempDir;

PageContext placed(uint16_t index, LinkPlace::Region region, bool next = false)
{
    PageContext context;
    context.setPlace(LinkPlace{region, next, index});
    return context;
}

// A site of pages p0, p1, ... each linking, in this order, to a page of its navigation, one in
// its main text and its next page (the last of the three, and marked so).
class LinkLearningTest : public ::testing::Test
{
protected:
    LinkLearningTest() : rules(settings), prefetcher(dir.file("AHEADSET.INI")) { prefetcher.setExtensionRules(&rules); }

    static std::string page(int n) { return "http://h.example/d/p" + std::to_string(n) + ".htm"; }
    static std::string link(const std::string& kind, int n)
    {
        return kind == "next" ? page(n + 1) : "http://h.example/d/" + kind + std::to_string(n) + ".htm";
    }

    // The browser gets page n: its links are offered.
    void show(Prefetcher& to, int n)
    {
        const Url at(page(n));
        to.offerLink(at, link("nav", n), placed(1, LinkPlace::Region::Navigation));
        to.offerLink(at, link("main", n), placed(2, LinkPlace::Region::Main));
        to.offerLink(at, link("next", n), placed(3, LinkPlace::Region::Body, true));
    }

    // The kinds of link in the order the queue gives them.
    static std::vector<std::string> takeOrder(Prefetcher& from, int n)
    {
        std::vector<std::string> order;
        std::string address;
        while (from.takeBest(address) == 1)
        {
            for (const char* kind : {"nav", "main", "next"})
            {
                if (address == link(kind, n))
                {
                    order.push_back(kind);
                }
            }
        }
        return order;
    }

    TempDir dir;
    SettingsStore settings;
    ExtensionRules rules;
    LinkLearning learning;
    Prefetcher prefetcher;
};

using Order = std::vector<std::string>;

TEST_F(LinkLearningTest, TheLinksThisUserFollowsRankFirstAndWithoutClicksTheRulesOrderStays)
{
    struct Case
    {
        const char* followed; // the kind clicked on every page; "" for none
        Order order;
    };
    const Case cases[] = {
        {"", {"nav", "main", "next"}}, // the rules alone: equal priorities, first come first
        {"next", {"next", "nav", "main"}},
        {"main", {"main", "nav", "next"}},
        {"nav", {"nav", "main", "next"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.followed);
        LinkLearning learned;
        Prefetcher queue(dir.file("AHEADSET.INI"));
        queue.setExtensionRules(&rules);
        queue.setLearning(&learned);
        int n = 0;
        for (int i = 0; i < 12; ++i)
        {
            show(queue, n);
            if (*c.followed != '\0')
            {
                queue.noteRequest(Url(link(c.followed, n)));
            }
            queue.clearQueue();
            n += 100;
        }
        show(queue, n);
        EXPECT_EQ(takeOrder(queue, n), c.order);

        // The same queue without the learning ranks by the rules alone.
        Prefetcher plain(dir.file("AHEADSET.INI"));
        plain.setExtensionRules(&rules);
        show(plain, n);
        EXPECT_EQ(takeOrder(plain, n), cases[0].order);
    }
}

TEST_F(LinkLearningTest, LinksOfPagesReadEarlierLoseTheirBonus)
{
    prefetcher.setLearning(&learning);
    for (int n = 0; n < 10; ++n)
    {
        show(prefetcher, n);
        prefetcher.noteRequest(Url(link("next", n)));
    }
    prefetcher.clearQueue();
    // Page 20 leaves its links unfollowed; two pages later its "next" link ranks below every
    // link of the page read now.
    for (const int n : {20, 30, 40})
    {
        show(prefetcher, n);
    }
    std::vector<std::string> order;
    std::string address;
    while (prefetcher.takeBest(address) == 1)
    {
        order.push_back(address);
    }
    ASSERT_EQ(order.size(), 9u);
    EXPECT_EQ(order[0], link("next", 40));
    const auto at = [&order](const std::string& text)
    { return std::find(order.begin(), order.end(), text) - order.begin(); };
    EXPECT_LT(at(link("main", 40)), at(link("next", 20)));
    EXPECT_LT(at(link("next", 30)), at(link("next", 20)));
}

TEST_F(LinkLearningTest, AFullQueueGivesUpItsWorstEntryForALinkThisUserFollows)
{
    for (const bool learned : {false, true})
    {
        SCOPED_TRACE(learned);
        LinkLearning learning;
        Prefetcher queue(dir.file("AHEADSET.INI"), 3);
        queue.setExtensionRules(&rules);
        queue.setLearning(&learning);
        if (learned)
        {
            for (int n = 0; n < 10; ++n)
            {
                show(queue, n);
                queue.noteRequest(Url(link("next", n)));
                queue.clearQueue();
            }
        }
        show(queue, 50); // fills the queue
        show(queue, 60);
        std::vector<std::string> kept;
        for (const PrefetchEntry& entry : queue.queue())
        {
            kept.push_back(entry.url.text());
        }
        // The rules alone reuse the last entry for each new link: page 60 keeps its last link.
        // Learned, each new link takes the place of the entry ranked last: page 50's next link
        // (one read old, half its bonus) outranks page 60's other links and stays, page 60's
        // next link pushes out its navigation link, which had pushed out page 50's.
        const std::vector<std::string> expected =
            learned ? std::vector<std::string>{link("next", 50), link("main", 60), link("next", 60)}
                    : std::vector<std::string>{link("nav", 50), link("main", 50), link("next", 60)};
        EXPECT_EQ(kept, expected);
    }
}

TEST_F(LinkLearningTest, BudgetGrowsWhilePagesFetchedAheadAreReadAndFallsWhileTheyAreNot)
{
    prefetcher.setLearning(&learning);
    // Site h.example: its next page is fetched ahead and read, every time.
    for (int n = 0; n < 40; ++n)
    {
        show(prefetcher, n);
        const PrefetchEntry* next = prefetcher.findEntry(link("next", n));
        ASSERT_NE(next, nullptr);
        learning.noteFetchedAhead(*next);
        prefetcher.noteRequest(Url(link("next", n)));
    }
    ASSERT_NE(learning.site("h.example"), nullptr);
    EXPECT_EQ(learning.site("H.Example")->budget, LinkLearning::MaxBudget);
    EXPECT_EQ(learning.currentBudget(), LinkLearning::MaxBudget);

    // Site o.example: its pages are fetched ahead and never read.
    int64_t last = LinkLearning::StartBudget + 1;
    for (int n = 0; n < 200; ++n)
    {
        const Url at("http://o.example/p" + std::to_string(n) + ".htm");
        prefetcher.offerLink(at, "q" + std::to_string(n) + ".htm", placed(1, LinkPlace::Region::Main));
        learning.noteFetchedAhead(prefetcher.queue().back());
        prefetcher.clearQueue();
        const int64_t budget = learning.site("o.example")->budget;
        EXPECT_LE(budget, last);
        last = budget;
    }
    EXPECT_EQ(learning.site("o.example")->budget, LinkLearning::MinBudget);
    EXPECT_EQ(learning.currentBudget(), LinkLearning::MinBudget);
    // Each site keeps its own.
    EXPECT_EQ(learning.site("h.example")->budget, LinkLearning::MaxBudget);
}

TEST_F(LinkLearningTest, OnlyPageReadsTeach)
{
    prefetcher.setLearning(&learning);
    show(prefetcher, 0);
    const uint64_t reads = learning.pageReads();
    // An image the browser loads itself, an address never offered: no read.
    prefetcher.noteRequest(Url("http://h.example/pic.gif"));
    EXPECT_EQ(learning.pageReads(), reads);
    // A page the browser navigates to is one read, however often it is asked for in a row.
    prefetcher.noteRequest(Url("http://h.example/typed.htm"), true);
    prefetcher.noteRequest(Url("http://h.example/typed.htm"), true);
    EXPECT_EQ(learning.pageReads(), reads + 1);
}

TEST_F(LinkLearningTest, FileKeepsWhatWasLearned)
{
    prefetcher.setLearning(&learning);
    for (int n = 0; n < 6; ++n)
    {
        show(prefetcher, n);
        learning.noteFetchedAhead(*prefetcher.findEntry(link("next", n)));
        prefetcher.noteRequest(Url(link("next", n)));
    }
    const std::string path = dir.file(LinkLearning::FileName);
    ASSERT_TRUE(learning.isModified());
    ASSERT_TRUE(learning.save(path));
    EXPECT_FALSE(learning.isModified());

    LinkLearning again;
    EXPECT_EQ(again.load(path), LinkLearning::Load::Loaded);
    EXPECT_EQ(again.serialize(), learning.serialize());
    ASSERT_NE(again.site("h.example"), nullptr);
    EXPECT_EQ(*again.site("h.example"), *learning.site("h.example"));
    EXPECT_EQ(again.pageReads(), learning.pageReads());

    LinkLearning none;
    EXPECT_EQ(none.load(dir.file("absent.mem")), LinkLearning::Load::Fresh);
}

TEST_F(LinkLearningTest, DamagedOrForeignFileStartsAfresh)
{
    std::string cells;
    for (int i = 1; i < LinkLearning::CellCount; ++i)
    {
        cells += " 0 0";
    }
    cells += " 5 2";
    const std::string good = "TARVELLO LINKS 1 9\nS h.example 9 65536 1 1 0" + cells + "\nEND 1\n";
    LinkLearning check;
    ASSERT_TRUE(check.parse(good));
    ASSERT_EQ(check.siteCount(), 1u);

    const std::string damaged[] = {
        "",
        "[BASE]\nkey=value\n",
        good.substr(0, good.size() - 1),                                         // no last line end
        good.substr(0, good.size() - 7),                                         // no END
        "TARVELLO LINKS 2 9" + good.substr(18),                                  // another version
        good + "S x 1 65536 0 0 0" + cells + "\n",                               // after the end
        "TARVELLO LINKS 1 9\nS h.example 9 65536 1 1 0" + cells + " 7\nEND 1\n", // a number too many
        "TARVELLO LINKS 1 9\nS h.example 10 65536 1 1 0" + cells + "\nEND 1\n",  // read after the clock
        "TARVELLO LINKS 1 9\nS h.example 9 100 1 1 0" + cells + "\nEND 1\n",     // budget below the floor
        "TARVELLO LINKS 1 9\nS h.example 9 65536 1 1 0" + cells.substr(0, cells.size() - 1) +
            "9\nEND 1\n",                                                      // clicks > offers
        "TARVELLO LINKS 1 9\nS H.example 9 65536 1 1 0" + cells + "\nEND 1\n", // host not folded
        "TARVELLO LINKS 1 9\nS h.example 9 65536 1 1 0" + cells + "\nS h.example 9 65536 1 1 0" + cells +
            "\nEND 2\n",                                                                 // twice
        "TARVELLO LINKS 1 9\nS h.example 9 65536 1 1 0" + cells + "\nEND 2\n",           // count
        "TARVELLO LINKS 1 9\nS h.example 9 65536 99999999999 1 0" + cells + "\nEND 1\n", // beyond 32 bits
        "TARVELLO LINKS 1 9\r\nS h.example 9 65536 1 1 0" + cells + "\r\nEND 1\r\n",
    };
    for (const std::string& text : damaged)
    {
        SCOPED_TRACE(text);
        LinkLearning learned;
        ASSERT_TRUE(learned.parse(good));
        EXPECT_FALSE(learned.parse(text));
        EXPECT_EQ(learned.siteCount(), 0u);
        EXPECT_EQ(learned.pageReads(), 0u);

        const std::string path = dir.file(LinkLearning::FileName);
        TempDir::write(path, text);
        EXPECT_EQ(learned.load(path), LinkLearning::Load::Damaged);
        EXPECT_EQ(learned.siteCount(), 0u);
    }
}

TEST_F(LinkLearningTest, SitesAreBoundedTheOneReadLeastLatelyGoing)
{
    for (size_t i = 0; i < LinkLearning::MaxSites + 40; ++i)
    {
        learning.notePageRead(Url("http://s" + std::to_string(i) + ".example/"));
        if (i % 10 == 0)
        {
            learning.notePageRead(Url("http://s0.example/again" + std::to_string(i)));
        }
    }
    EXPECT_EQ(learning.siteCount(), LinkLearning::MaxSites);
    EXPECT_NE(learning.site("s0.example"), nullptr); // read all along
    EXPECT_EQ(learning.site("s1.example"), nullptr);
    EXPECT_NE(learning.site("s" + std::to_string(LinkLearning::MaxSites + 39) + ".example"), nullptr);
    LinkLearning reloaded;
    ASSERT_TRUE(reloaded.parse(learning.serialize()));
    EXPECT_EQ(reloaded.siteCount(), LinkLearning::MaxSites);

    learning.reset();
    EXPECT_EQ(learning.siteCount(), 0u);
    EXPECT_EQ(learning.currentBudget(), LinkLearning::StartBudget);
}

} // namespace
} // namespace tarvello
