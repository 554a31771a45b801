/*
 * Ranking of queued links by the rules in a settings file, and the filter that tells advertisement
 * images from useful ones, are pinned down here with exact numbers. A link first gets a priority
 * from its relation to the page it stands on; later the moderator rule ages the other entries, and
 * each request raises entries that resemble it. Rules have the form multiplier/divisor,addend and
 * are looked up in the store, so tests change behaviour by editing the file or the store. The
 * filter likewise takes its word lists from a store, which it fills with defaults when they are
 * absent.
 */
#include "prefetch/PrefetchRules.h"
#include "prefetch/AdFilter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tarvello
{
namespace
{

using test::TempDir;

// Leaves the second address empty and the last field 0, so a test that builds its queue with this
// varies just the link, its priority and its context.
PrefetchEntry entry(const std::string& url, int priority, const PageContext& context = PageContext())
{
    return PrefetchEntry{Url(url), Url(), context, priority, 0};
}

TEST(PrefetchRulesTest, DefaultFileIsWrittenAndKeptSectionsAreNotCompleted)
{
    TempDir dir;
    const std::string path = dir.file("AHEADSET.INI");
    {
        // The file is read after this object is gone, so the test holds whether the constructor or
        // the destructor writes it.
        PrefetchRules rules(path);
    }
    EXPECT_EQ(TempDir::read(path), "[NEW_REQUEST]\r\nSame_Domain = 1/1,1\r\nSame_Dir = 1/1,2\r\nSame_Ext = 1/1,3\r\n"
                                   "Same_PageContext = 1/1,5\r\n[NEW_HREF_INPAGE]\r\nModerator = 1/1,-10\r\n"
                                   "Base_Priority = 100\r\nSame_Domain_Priority = 106\r\nSame_Dir_Priority = 108\r\n"
                                   "[_POWERPERCENT]\r\n_POWERPERCENT = 20\r\n");

    // An empty NEW_REQUEST section stays empty: its rules then change nothing.
    TempDir::write(path, "[NEW_REQUEST]\r\n[NEW_HREF_INPAGE]\r\nBase_Priority = 7\r\n");
    // The file now exists with both sections, so neither gets its missing keys filled in. The one
    // key in NEW_HREF_INPAGE stays alone.
    PrefetchRules rules(path);
    EXPECT_EQ(rules.store().keyCount("NEW_REQUEST"), 0);
    EXPECT_EQ(rules.store().keyCount("NEW_HREF_INPAGE"), 1);
    EXPECT_EQ(rules.initialPriority(Url("http://a.example/x.htm"), Url("http://b.example/"), false), 7);
    // Same_Dir_Priority is missing from the file, yet a link in the page's directory still gets
    // 108: the built-in value stands in for a missing key.
    EXPECT_EQ(rules.initialPriority(Url("http://b.example/x.htm"), Url("http://b.example/"), false), 108);

    PrefetchQueue queue;
    queue.push_back(entry("http://h.example/a/page2.htm", 100));
    rules.rerankForRequest(queue, Url("http://h.example/a/page1.htm"), PageContext());
    // The two paths score 208 in pathSimilarity, which is worth 20 points: 100 + 20. With the
    // default rules the same pair would gain another 1 + 2 + 3 + 5.
    EXPECT_EQ(queue.front().priority, 120); // only the similarity bonus remains
}

TEST(PrefetchRulesTest, RuleValuesAreReadAsFarAsTheyMatch)
{
    struct Case
    {
        const char* text;
        int multiplier, divisor, addend;
    };
    // Reading stops at the first mismatch, and whatever was not reached keeps its neutral value of
    // 1, 1 or 0. In " 2 / 3 ,4" the blank before the slash ends it after the 2. A divisor of 0
    // becomes 1 without stopping the reading, so "1/0,5" still yields its addend.
    const Case cases[] = {
        {"1/1,-10", 1, 1, -10},
        {"2", 2, 1, 0},
        {"3/4", 3, 4, 0},
        {"1/0,5", 1, 1, 5},
        {" 2 / 3 ,4", 2, 1, 0},
        {"x", 1, 1, 0},
        {"2/x,4", 2, 1, 0},
        {"-1/2,+3", -1, 2, 3},
        {"5/2;7", 5, 2, 0},
        {"", 1, 1, 0},
        {"99999999999/1,0", 2147483647, 1, 0},
    };
    for (const Case& c : cases)
    {
        const PrefetchRules::Rule rule = PrefetchRules::parseRule(c.text);
        EXPECT_EQ(rule.multiplier, c.multiplier) << c.text;
        EXPECT_EQ(rule.divisor, c.divisor) << c.text;
        EXPECT_EQ(rule.addend, c.addend) << c.text;
    }
    EXPECT_EQ((PrefetchRules::Rule{1, 2, 0}.apply(-7)), -3); // truncation toward zero
    EXPECT_EQ((PrefetchRules::Rule{1, 2, 0}.apply(7)), 3);
    // The product 4000000000 exceeds the int range, so the step before the clamp must be computed
    // in something wider.
    EXPECT_EQ((PrefetchRules::Rule{2, 1, 0}.apply(2000000000)), 2147483647); // clamped, not wrapped
}

TEST(PrefetchRulesTest, InitialPriority)
{
    TempDir dir;
    PrefetchRules rules(dir.file("AHEADSET.INI"));
    const Url page("http://h.example/dir/page.htm");
    struct Case
    {
        const char* link;
        bool onDontList;
        int expected;
    };
    // The values replace one another and are not added up: the same directory gives 108, the same
    // host alone 106, anything else 100. Hosts compare case-sensitively here, so H.example counts
    // as foreign. The don't list gives 50, not half of 108, so the directory raise is lost.
    const Case cases[] = {
        {"http://h.example/dir/other.htm", false, 108}, {"http://h.example/else/x.htm", false, 106},
        {"http://H.example/dir/other.htm", false, 100}, {"http://o.example/dir/x.htm", false, 100},
        {"http://h.example/dir/other.htm", true, 50},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(rules.initialPriority(Url(c.link), page, c.onDontList), c.expected) << c.link;
    }
}

TEST(PrefetchRulesTest, ModeratorAgesEveryOtherEntry)
{
    TempDir dir;
    PrefetchRules rules(dir.file("AHEADSET.INI"));
    PrefetchQueue queue;
    queue.push_back(entry("http://a/1", 100));
    queue.push_back(entry("http://a/2", -7));
    queue.push_back(entry("http://a/3", 5));
    // The address passed in names the entry to spare; it stays at 5 while the others drop by 10.
    rules.applyModerator(queue, "http://a/3");
    EXPECT_EQ(queue.front().priority, 90);
    EXPECT_EQ(std::next(queue.begin())->priority, -17);
    EXPECT_EQ(queue.back().priority, 5);

    rules.store().setString("NEW_HREF_INPAGE", "Moderator", "1/2,0");
    // The changed rule works at once because it is read from the store on each call. Halving -17
    // gives -8, since the division truncates toward zero.
    rules.applyModerator(queue, "http://a/3");
    EXPECT_EQ(queue.front().priority, 45);
    EXPECT_EQ(std::next(queue.begin())->priority, -8);
}

TEST(PrefetchRulesTest, PathSimilarity)
{
    // Differing in one neighbouring digit costs nothing here: the score equals that of two
    // identical paths of 12 characters, (2 * 12 + 1) * 100 / 12 = 208.
    EXPECT_EQ(PrefetchRules::pathSimilarity("/a/page2.htm", "/a/page1.htm"), 208);
    // Swapping the arguments must not change the score, even though the paths differ in length.
    EXPECT_EQ(PrefetchRules::pathSimilarity("/news/today.htm", "/news/sports.htm"), 87);
    EXPECT_EQ(PrefetchRules::pathSimilarity("/news/sports.htm", "/news/today.htm"), 87);
    EXPECT_EQ(PrefetchRules::pathSimilarity("", "/x"), 0);
    EXPECT_EQ(PrefetchRules::pathSimilarity("/x", ""), 0);
    EXPECT_EQ(PrefetchRules::pathSimilarity("/", "/"), 300);   // (2n + 1) * 100 / n
    EXPECT_EQ(PrefetchRules::pathSimilarity("ab", "ba"), 250); // neighbouring codes score 1 each way
}

TEST(PrefetchRulesTest, RerankRaisesNeighboursOfTheRequest)
{
    TempDir dir;
    PrefetchRules rules(dir.file("AHEADSET.INI"));
    PageContext reference;
    reference.open(PageContext::Cell, 40);
    PrefetchQueue queue;
    queue.push_back(entry("http://h.example/a/page2.htm", 100, reference)); // +1 +2 +3 +5 +20
    queue.push_back(entry("http://h.example/a/page3.htm", 100));            // other context: +1 +2 +3
    queue.push_back(entry("http://h.example/b/page2.htm", 100, reference)); // +1 +3 +5 +20
    queue.push_back(entry("http://h.example/a/pic.gif", 100, reference));   // +1 +2
    queue.push_back(entry("http://o.example/a/page2.htm", 100, reference)); // other host
    queue.push_back(entry("http://h.example/news/today.htm", 100, reference));
    // The addends 1, 2, 3 and 5 come from the default file for host, directory, extension and
    // context. The host is the gate for all of them. The gif shares the context but gets neither
    // the 5 nor the similarity bonus, so those need the same extension as well.
    rules.rerankForRequest(queue, Url("http://h.example/a/page1.htm"), reference);
    std::vector<int> priorities;
    for (const PrefetchEntry& e : queue)
    {
        priorities.push_back(e.priority);
    }
    // The last one: same host and extension, another directory, similarity below 90.
    const int last = 100 + 1 + 3 + 5;
    EXPECT_EQ(priorities, (std::vector<int>{131, 106, 129, 103, 100, last}));

    // Empty extensions count as equal.
    PrefetchQueue bare;
    bare.push_back(entry("http://h.example/a/", 0));
    rules.rerankForRequest(bare, Url("http://h.example/a/x"), PageContext());
    // Both contexts are freshly built and so count as equal, which brings the 5; a score of 100 is
    // worth 10 points.
    EXPECT_EQ(bare.front().priority, 1 + 2 + 3 + 5 + 10); // "/a/" against "/a/x" scores 100
}

TEST(PrefetchRulesTest, PowerPercentIsClamped)
{
    TempDir dir;
    PrefetchRules rules(dir.file("AHEADSET.INI"));
    EXPECT_EQ(rules.powerPercent(), 20);
    rules.setPowerPercent(150);
    EXPECT_EQ(rules.powerPercent(), 100);
    rules.store().setString("_POWERPERCENT", "_POWERPERCENT", "-4");
    // Reading the percentage also repairs the store: the -4 put there directly is replaced by the
    // clamped 0, as the next check shows.
    EXPECT_EQ(rules.powerPercent(), 0);
    EXPECT_STREQ(rules.store().getString("_POWERPERCENT", "_POWERPERCENT"), "0");
}

TEST(AdFilterTest, DefaultsAreWrittenReversed)
{
    SettingsStore settings;
    AdFilter filter(settings);
    std::vector<std::string> domains;
    for (int i = 0; i < settings.keyCount("USEFUL_EXT_IMG_DOM"); ++i)
    {
        // The list entries have empty key names, so they can be told apart by index only, and
        // their order matters to this test.
        EXPECT_STREQ(settings.keyNameAt("USEFUL_EXT_IMG_DOM", i), "");
        domains.push_back(settings.valueAt("USEFUL_EXT_IMG_DOM", i));
    }
    EXPECT_EQ(domains, (std::vector<std::string>{"yourcalendar", "digits", "org", "edu"}));
    EXPECT_EQ(settings.keyCount("USEFUL_EXT_IMG_RES"), 6);
    EXPECT_STREQ(settings.valueAt("USEFUL_EXT_IMG_RES", 0), "clock?");

    // An existing section is left as the user wrote it.
    SettingsStore edited;
    // The filter matches the value, not the key name: "mine" is a label of ads.mine.net, which
    // therefore is no advertisement below.
    edited.setString("USEFUL_EXT_IMG_DOM", "x", "mine");
    AdFilter kept(edited);
    EXPECT_EQ(edited.keyCount("USEFUL_EXT_IMG_DOM"), 1);
    EXPECT_EQ(kept.isAdvertisement(Url("http://www.page.example/"), Url("http://ads.mine.net/a.gif")), 0);
}

TEST(AdFilterTest, IsAdvertisement)
{
    SettingsStore settings;
    AdFilter filter(settings);
    const Url page("http://www.news.example/index.htm");
    struct Case
    {
        const char* image;
        int expected;
    };
    const Case cases[] = {
        {"http://ads.banner.example/b.gif", 1},
        {"http://img.news.example/logo.gif", 0},        // a second host of the page's own domain
        {"http://IMG.NEWS.EXAMPLE/logo.gif", 0},        // compared case-blind
        {"http://www.cs.edu.example/x.gif", 0},         // the label edu anywhere
        {"http://www.Org.example/x.gif", 0},            // labels compare case-blind
        {"http://c.counter.example/count.cgi?id=3", 0}, // a hit counter
        {"http://c.counter.example/COUNTER?x", 0},
        {"/relative.gif", 0},             // not parsed
        {"http://news.example/x.gif", 1}, // domain part ".example" differs from ".news.example"
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(filter.isAdvertisement(page, Url(c.image)), c.expected) << c.image;
    }
    // Two-label hosts: the domain part is the last label only.
    EXPECT_EQ(filter.isAdvertisement(Url("http://site.com/"), Url("http://other.com/a.gif")), 0);
    // ".com" against ".net" differs, so this image counts as an advertisement.
    EXPECT_EQ(filter.isAdvertisement(Url("http://site.com/"), Url("http://other.net/a.gif")), 1);
}

} // namespace
} // namespace tarvello
