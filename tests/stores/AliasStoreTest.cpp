/*
 * Runs AliasStore against a real ALIAS.MEM in a temporary directory: it learns words from URLs,
 * then gives back the targets stored under a word. Both queries are cursors held in the store:
 * beginSearch is followed by nextTarget until it gives nothing, and listWords by nextListed in the
 * same way. Tests fill the store by learning URLs, or close it, write the file by hand and reopen
 * it. Time comes from the fixture's clock, because targets carry a date stamp.
 */
#include "stores/AliasStore.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvello
{
namespace
{

class AliasStoreTest : public ::testing::Test
{
protected:
    AliasStoreTest() { reopen(); }

    void reopen()
    {
        // The old store saves its file when destroyed, so it must go first. With the assignment
        // alone, the new store would be built, and could read the file, before the old one had
        // written it.
        store.reset();
        // The clock callback reads the member at each call, so a test moves time by assigning to
        // now.
        store = std::make_unique<AliasStore>(dir.path().string(), [this] { return now; });
    }

    void learn(const char* url) { store->learn(Url(url)); }

    std::vector<std::string> targets(const char* word)
    {
        std::vector<std::string> out;
        AliasStore::Date date;
        AliasStore::Time time;
        store->beginSearch(word);
        while (auto target = store->nextTarget(date, time))
        {
            out.push_back(*target);
        }
        return out;
    }

    // Returns one page of words, while total receives the number of all words that match the mask,
    // whatever the page holds.
    std::vector<std::string> list(const char* mask, bool sorted, int skip = 0, int pageSize = 100, int* total = nullptr)
    {
        const int count = store->listWords(mask, sorted, skip, pageSize);
        if (total)
        {
            *total = count;
        }
        std::vector<std::string> out;
        while (auto word = store->nextListed())
        {
            out.push_back(*word);
        }
        return out;
    }

    // Members are destroyed in reverse order: the store goes first and can still save into the
    // directory and read the clock.
    test::TempDir dir;
    LocalDateTime now{2026, 3, 7, 14, 59, 0};
    std::unique_ptr<AliasStore> store;
};

using Words = std::vector<std::string>;

TEST_F(AliasStoreTest, LearnsHostLabelsAndSingleDirectories)
{
    learn("http://www.example.com:8080/page.htm");
    EXPECT_EQ(targets("example"), Words{"http://www.example.com:8080/"});
    EXPECT_EQ(targets("www"), Words{}); // ignored in a new file
    EXPECT_EQ(targets("com"), Words{}); // the last label is never a word

    // With a single directory in the path, the directory becomes the word and the target keeps it;
    // the host is not learnt.
    learn("http://intranet/docs/");
    EXPECT_EQ(targets("docs"), Words{"http://intranet/docs/"});
    EXPECT_EQ(targets("intranet"), Words{});

    // Two directories deep teaches neither the host label nor a or b, as the full list at the end
    // confirms.
    learn("http://deep.example.org/a/b/");
    EXPECT_EQ(targets("deep"), Words{});

    // A host of one label is a word itself, although the last label of a dotted host is not.
    learn("http://printer/status.htm");
    EXPECT_EQ(targets("PRINTER"), Words{"http://printer/"}); // words compare ignoring case

    // Numeric hosts teach nothing, not even the directory word that a named host would give.
    for (const char* numeric : {"http://192.168.0.1/", "http://10.0.0.7/news/"})
    {
        learn(numeric);
    }
    EXPECT_EQ(targets("news"), Words{});
    EXPECT_EQ(list("*", false), (Words{"printer", "docs", "example"}));
}

TEST_F(AliasStoreTest, KeepsOneTargetPerSiteAndListsTheNewestFirst)
{
    learn("http://news.one.com/");
    now.second = 30;
    learn("http://news.one.com/"); // the same URL again: one target, date refreshed
    AliasStore::Date date;
    AliasStore::Time time;
    bool stamped = false;
    store->beginSearch("news");
    ASSERT_EQ(store->nextTarget(date, time, &stamped), "http://news.one.com/");
    EXPECT_TRUE(stamped);
    EXPECT_EQ(date.day, 7);
    EXPECT_EQ(date.month, 3);
    EXPECT_EQ(date.year, 2026);
    EXPECT_EQ(time.hour, 14);
    EXPECT_EQ(time.second, 30);
    EXPECT_FALSE(store->nextTarget(date, time, &stamped));

    now.second = 31; // a second stamp in the same second would replace the first
    learn("http://news.two.org/index.htm");
    learn("http://news.two.org/other.htm"); // the same site root: no second entry
    EXPECT_EQ(targets("news"), (Words{"http://news.two.org/", "http://news.one.com/"}));
    // One stamp is for second 30 and one for second 31. The stamp first made at second 0 went when
    // the same URL was learnt again.
    EXPECT_EQ(store->store().keyCount("@CxTime"), 2);
}

TEST_F(AliasStoreTest, IgnoredAndUnwritableWordsAreNeverLearnt)
{
    store->ignoreWord("shop", false); // present, whatever the value
    learn("http://shop.example.com/");
    EXPECT_EQ(targets("shop"), Words{});
    EXPECT_EQ(targets("example"), Words{"http://shop.example.com/"});

    // As a section name this label would collide with the store's own date section, and the
    // bracket in the next one would end a section header early. Both sites are still learnt under
    // "evil".
    learn("http://@CxTime.evil.com/");
    now.second = 1;
    learn("http://a]b.evil.com/");
    // Three URLs but two stamps: the first two were learnt in the same second, so the later stamp
    // replaced the earlier one.
    EXPECT_EQ(store->store().keyCount("@CxTime"), 2);
    EXPECT_EQ(targets("evil"), (Words{"http://a]b.evil.com/", "http://@CxTime.evil.com/"}));
    EXPECT_EQ(list("*", true), (Words{"evil", "example"}));
}

TEST_F(AliasStoreTest, ListingMasksOrderAndPages)
{
    // Closed before the file is written by hand; otherwise its save on destruction could overwrite
    // that text.
    store.reset();
    std::string file = "[@Ignore]\nwww = TRUE\n";
    for (const char* word : {"beta", "Alpha", "alphabet", "gamma", "alpha", "delta"})
    {
        file += std::string("[") + word + "]\n = http://" + word + "/\n";
    }
    test::TempDir::write(dir.file("ALIAS.MEM"), file + "[@CxTime]\n");
    reopen();
    struct Case
    {
        const char* mask;
        Words sorted;
    };
    // The sorted order ignores case: by byte value "Alpha" would come before "alpha", and before
    // every other word here.
    const Case cases[] = {
        {"*", {"alpha", "Alpha", "alphabet", "beta", "delta", "gamma"}},
        {"", {"alpha", "Alpha", "alphabet", "beta", "delta", "gamma"}},
        {"*lph*", {"alpha", "Alpha", "alphabet"}},
        {"*LPH*", {}}, // case-sensitive
        {"al*", {"alpha", "alphabet"}},
        {"*ta", {"beta", "delta"}},
        {"ALPHA", {"alpha", "Alpha"}}, // no asterisk: equal ignoring case
        {"al*ha", {}},                 // an inner asterisk is taken literally
        {"@Ignore", {}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(list(c.mask, true), c.sorted) << c.mask;
    }
    // Unsorted, the words come in the reverse of their order in the file, so the section added
    // last is listed first.
    EXPECT_EQ(list("*", false), (Words{"delta", "alpha", "gamma", "alphabet", "Alpha", "beta"}));

    int total = 0;
    // Skipping alpha and Alpha leaves a page of three, while the total still counts all six.
    EXPECT_EQ(list("*", true, 2, 3, &total), (Words{"alphabet", "beta", "delta"}));
    EXPECT_EQ(total, 6);
    EXPECT_EQ(list("*", true, 5, 3), Words{"gamma"});
    EXPECT_EQ(list("*", true, 9, 3), Words{});
    EXPECT_EQ(list("*", true, -1, 0), Words{});
}

TEST_F(AliasStoreTest, RemovingWordsAndUrls)
{
    // All four are learnt in the same second, so the date stamps cannot tell them apart and the
    // expected order is simply the reverse of learning.
    learn("http://news.one.com/");
    learn("http://news.two.com/");
    learn("http://www.one.com/news/");
    learn("http://news.three.com/");
    EXPECT_EQ(targets("news"), (Words{"http://news.three.com/", "http://www.one.com/news/", "http://news.two.com/",
                                      "http://news.one.com/"}));

    const std::string word = "news";
    // Given a word, only that word loses the target; the URL stays under "two", as the last check
    // shows.
    store->removeUrl(Url("http://news.two.com/"), &word);
    EXPECT_EQ(targets("news"), (Words{"http://news.three.com/", "http://www.one.com/news/", "http://news.one.com/"}));

    // Without a word: from every name word of the URL.
    store->removeUrl(Url("http://news.one.com/"), nullptr);
    EXPECT_EQ(targets("news"), (Words{"http://news.three.com/", "http://www.one.com/news/"}));
    EXPECT_EQ(targets("one"), Words{});                       // its only target went, and the word with it
    EXPECT_EQ(targets("two"), Words{"http://news.two.com/"}); // removed from "news" only
}

TEST_F(AliasStoreTest, ASectionLeftEmptyGoesAndTheFileIsSavedOnDestruction)
{
    learn("http://solo.example.net/");
    const std::string word = "solo";
    store->removeUrl(Url("http://solo.example.net/"), &word);
    EXPECT_EQ(store->store().sectionExists("solo"), 0);
    learn("http://kept.example.net/");
    store->removeWord("example");
    EXPECT_EQ(targets("example"), Words{});
    // Destroys the store, which writes the file, so the checks below see what was read back from
    // disk.
    reopen();
    EXPECT_TRUE(store->hasFile());
    EXPECT_EQ(targets("kept"), Words{"http://kept.example.net/"});
    EXPECT_NE(store->store().getString("@Ignore", "www"), nullptr);
}

TEST_F(AliasStoreTest, TargetsWithControlCharactersNeverLeaveTheStore)
{
    store.reset();
    // The first value has a carriage return in the middle. The search passes over that target and
    // goes on to the next instead of ending there.
    test::TempDir::write(dir.file("ALIAS.MEM"), "[x]\n = http://a/\rLocation: http://evil/\n = http://b/\n");
    reopen();
    EXPECT_EQ(targets("x"), Words{"http://b/"});
}

TEST_F(AliasStoreTest, DamagedFilesGiveAnswersNotCrashes)
{
    // Between them these hold an unnamed section, repeated sections, an empty target, a target
    // under a named key, a stamp with every field out of range, and no text at all.
    const char* files[] = {
        "[]\n = http://empty/\n[@CxTime]\n1 = http://empty/\n- = \n[@CxTime]\n",
        "[w]\nkey = http://w/\n = \n[@Ignore]\n[@CxTime]\n999999-999999 = http://w/\n",
        "[w]\n[w]\n = http://second/\n",
        "",
    };
    for (const char* file : files)
    {
        store.reset();
        test::TempDir::write(dir.file("ALIAS.MEM"), file);
        reopen();
        int total = 0;
        for (const std::string& word : list("*", true, 0, 100, &total))
        {
            AliasStore::Date date;
            AliasStore::Time time;
            store->beginSearch(word);
            while (auto target = store->nextTarget(date, time))
            {
                EXPECT_GE(date.month, 0);
                EXPECT_LE(time.hour, 23);
            }
        }
        // Learning and removing must also work on top of the damaged content, not just reading.
        learn("http://w.example/");
        store->removeUrl(Url("http://w.example/"), nullptr);
        // A page size of 0 lists nothing but still returns the full count, which must equal the
        // number of words that the mask "**" lists.
        EXPECT_EQ(list("**", false).size(), static_cast<size_t>(store->listWords("*", true, 0, 0)));
    }
}

TEST(AliasStoreDateTest, DateTimeTextsReadBackWithTheirLimits)
{
    EXPECT_EQ(AliasStore::dateTimeText({1998, 3, 7, 14, 59, 0}), "070398-145900");
    struct Case
    {
        const char* text;
        AliasStore::Date date;
        AliasStore::Time time;
    };
    // Each field is judged on its own. In "320027-246060" day 32 and month 0 become 1, and hour
    // 24, minute 60 and second 60 become 0, while year 27 is kept as 2027. An empty text gives the
    // lowest value of every field, with year 0 read as 2000.
    const Case cases[] = {
        {"070398-145900", {7, 3, 1998}, {14, 59, 0}},
        {"311226-235959", {31, 12, 2026}, {23, 59, 59}},
        {"320027-246060", {1, 1, 2027}, {0, 0, 0}},
        {"", {1, 1, 2000}, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        AliasStore::Date date;
        AliasStore::Time time;
        AliasStore::readDateTime(c.text, 2026, date, time);
        EXPECT_EQ(date.day, c.date.day) << c.text;
        EXPECT_EQ(date.month, c.date.month) << c.text;
        EXPECT_EQ(date.year, c.date.year) << c.text;
        EXPECT_EQ(time.hour, c.time.hour) << c.text;
        EXPECT_EQ(time.minute, c.time.minute) << c.text;
        EXPECT_EQ(time.second, c.time.second) << c.text;
    }
}

} // namespace
} // namespace tarvello
