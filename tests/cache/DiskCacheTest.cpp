/*
 * Checks the page cache both through its calls and by the files it leaves on disk. Each host has a
 * directory under the root with numbered page files and an INDEX.X that maps URLs to those
 * numbers, while INDEX.INI in the root holds the counter of each host. A page goes in whole or
 * through a writer that must be committed, and is then looked up, marked as viewed, listed,
 * removed or evicted. Tests that open the same root again close the earlier cache first, because
 * closing decides whether the folder stays.
 */
#include "cache/DiskCache.h"

#include "cache/CacheTestSupport.h"
#include "cache/RecordFile.h"
#include "foundation/ByteBuffer.h"
#include "foundation/Url.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

namespace tarvello
{
namespace
{

namespace fs = std::filesystem;
using test::readText;

// Uses EXPECT because ASSERT works only in functions that return void.
ByteBuffer bytesOf(std::string_view text)
{
    ByteBuffer b;
    EXPECT_EQ(b.append(text.data(), int64_t(text.size())), 1);
    return b;
}

// With the error code, a missing directory gives an empty set instead of an exception.
std::set<std::string> namesIn(const fs::path& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
    {
        names.insert(e.path().filename().string());
    }
    return names;
}

class DiskCacheTest : public ::testing::Test
{
protected:
    // The order of these three members matters: root is built from dir, and cache is destroyed
    // first, while the directory it cleans up still exists.
    test::TempDir dir;
    std::string root = dir.file("CACHE");
    std::unique_ptr<DiskCache> cache = std::make_unique<DiskCache>(root);

    int store(const std::string& url, std::string_view body, bool anticipated = false, bool secondary = false)
    {
        return cache->store(Url(url), bytesOf(body), anticipated, secondary);
    }
    // Turns a miss into a text that is no path, so hits and misses can be compared in the same
    // way.
    std::string lookup(const std::string& url)
    {
        std::string path;
        return cache->lookup(Url(url), path) ? path : std::string("<none>");
    }
};

TEST_F(DiskCacheTest, PagesAreNumberedPerHostWithTheFlagsInTheirNames)
{
    struct Case
    {
        const char* url;
        bool anticipated, secondary;
        const char* file; // relative to the root
    };
    // Page numbers start at 2 and go up by one per host, whatever the flags. An anticipated page
    // adds 16777216, so number 3 becomes 16777219; a secondary one adds 33554432 more, so number 4
    // becomes 50331652.
    const Case cases[] = {
        {"http://one.example/a", false, false, "one.example/2"},
        {"http://one.example/b", true, false, "one.example/16777219"},
        {"http://one.example/c", true, true, "one.example/50331652"},
        {"http://two.example/a", true, false, "two.example/16777218"},
        {"http://two.example:8080/a", false, false, "two.example/3"}, // the port is part of the key only
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ(store(c.url, std::string("reply of ") + c.url, c.anticipated, c.secondary), 1) << c.url;
    }
    for (const auto& c : cases)
    {
        EXPECT_EQ(lookup(c.url), root + "/" + c.file);
        EXPECT_EQ(readText(root + "/" + c.file), std::string("reply of ") + c.url);
    }
    // Reads the index file directly while the cache is still open, so the entry must already have
    // reached the disk.
    RecordFile index(root + "/one.example/INDEX.X", false);
    EXPECT_EQ(index.getValue("http://one.example/b"), 16777219);
    EXPECT_EQ(namesIn(root + "/one.example"), (std::set<std::string>{"INDEX.X", "2", "16777219", "50331652"}));
}

TEST_F(DiskCacheTest, SchemeAndHostAreCaseBlindThePathIsNot)
{
    ASSERT_EQ(store("http://a.test/Page", "kept"), 1);
    struct Case
    {
        const char* url;
        const char* found; // relative to the root, or "<none>"
    };
    const Case cases[] = {
        {"http://a.test/Page", "a.test/2"}, {"http://A.TEST/Page", "a.test/2"},
        {"HTTP://A.Test/Page", "a.test/2"}, {"http://A.TEST:80/Page", "<none>"}, // another port is another key
        {"http://a.test/page", "<none>"},   {"http://A.TEST/PAGE", "<none>"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(lookup(c.url), c.found == std::string("<none>") ? c.found : root + "/" + c.found) << c.url;
    }
    // Stored in another spelling, it is the same page, rewritten; removed in a third, it is gone.
    ASSERT_EQ(store("http://A.Test/Page", "newer"), 1);
    // The file is still number 2 and there is still one host directory, so the new spelling made
    // no second entry.
    EXPECT_EQ(readText(root + "/a.test/2"), "newer");
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"INDEX.INI", "a.test"}));
    EXPECT_EQ(cache->markViewed(Url("http://A.TEST/Page")), root + "/a.test/2");
    EXPECT_EQ(cache->remove(Url("http://a.TEST/Page")), 1);
    EXPECT_EQ(lookup("http://a.test/Page"), "<none>");
}

TEST_F(DiskCacheTest, StoringAKnownUrlRewritesItsFileAndKeepsItsFlags)
{
    ASSERT_EQ(store("http://h.example/p", "first", true), 1);
    // Stored this time without the anticipated flag, yet the file keeps the name 16777218: the
    // flags are settled by the first store.
    ASSERT_EQ(store("http://h.example/p", "second, longer", false), 1);
    EXPECT_EQ(lookup("http://h.example/p"), root + "/h.example/16777218");
    EXPECT_EQ(readText(root + "/h.example/16777218"), "second, longer");
    ASSERT_EQ(store("http://h.example/q", "next"), 1);
    EXPECT_EQ(lookup("http://h.example/q"), root + "/h.example/3") << "no number taken by the rewrite";
}

TEST_F(DiskCacheTest, RemoveTakesTheEntryAndItsFile)
{
    ASSERT_EQ(store("http://h.example/p", "page"), 1);
    ASSERT_EQ(store("http://h.example/q", "other"), 1);
    EXPECT_EQ(cache->remove(Url("http://h.example/p")), 1);
    EXPECT_EQ(lookup("http://h.example/p"), "<none>");
    EXPECT_FALSE(fs::exists(root + "/h.example/2"));
    EXPECT_EQ(lookup("http://h.example/q"), root + "/h.example/3");
    // A second removal and an unknown host both return 0, as there is nothing to take away.
    EXPECT_EQ(cache->remove(Url("http://h.example/p")), 0);
    EXPECT_EQ(cache->remove(Url("http://never.example/p")), 0);
    // Stored again, it is a new page.
    ASSERT_EQ(store("http://h.example/p", "again"), 1);
    // Numbers 2 and 3 were given out before; the freed 2 is not used again, so the page gets 4.
    EXPECT_EQ(lookup("http://h.example/p"), root + "/h.example/4");
}

TEST_F(DiskCacheTest, LookupConsultsOnlyTheIndexAndCreatesNothingForUnknownHosts)
{
    EXPECT_EQ(lookup("http://never.example/"), "<none>");
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"INDEX.INI"}));
    ASSERT_EQ(store("http://h.example/p", "x"), 1);
    // Deleted behind the cache's back, so lookup can only be answering from the index.
    fs::remove(root + "/h.example/2");
    EXPECT_EQ(lookup("http://h.example/p"), root + "/h.example/2") << "the caller tests the file";
    EXPECT_EQ(lookup("http://h.example/other"), "<none>");
}

TEST_F(DiskCacheTest, ServingAnAnticipatedPageClearsItsFlagOnce)
{
    ASSERT_EQ(store("http://h.example/ahead", "page", true), 1);
    ASSERT_EQ(store("http://h.example/plain", "page"), 1);
    const std::string anticipated = lookup("http://h.example/ahead");
    EXPECT_FALSE(DiskCache::isViewedFile(anticipated));
    const std::string served = cache->markViewed(Url("http://h.example/ahead"));
    // Clearing the flag renames the file from 16777218 to 2; the page number itself stays the
    // same.
    EXPECT_EQ(served, root + "/h.example/2");
    EXPECT_TRUE(DiskCache::isViewedFile(served));
    EXPECT_EQ(readText(served), "page");
    EXPECT_FALSE(fs::exists(anticipated));
    EXPECT_EQ(lookup("http://h.example/ahead"), served);
    // Marking again changes nothing and returns the same path, just as for a page that never had
    // the flag. An unknown URL gives an empty path.
    EXPECT_EQ(cache->markViewed(Url("http://h.example/ahead")), served);
    EXPECT_EQ(cache->markViewed(Url("http://h.example/plain")), root + "/h.example/3");
    EXPECT_EQ(cache->markViewed(Url("http://h.example/unknown")), "");
    EXPECT_EQ(cache->markViewed(Url("http://unknown.example/")), "");
}

TEST_F(DiskCacheTest, AFailedRenameKeepsTheAnticipatedPageAndItsIndexEntry)
{
    ASSERT_EQ(store("http://h.example/ahead", "page", true), 1);
    const std::string anticipated = lookup("http://h.example/ahead");
    // A directory (not empty) under the viewed name: the rename onto it fails.
    const std::string blocker = root + "/h.example/2";
    fs::create_directories(blocker + "/inside");
    // The old path is returned and the index still has the old number. Were the index changed
    // before a successful rename, it would now name the blocking directory.
    EXPECT_EQ(cache->markViewed(Url("http://h.example/ahead")), anticipated);
    EXPECT_EQ(readText(anticipated), "page");
    EXPECT_EQ(lookup("http://h.example/ahead"), anticipated); // the index still names the file

    fs::remove_all(blocker);
    // The failure leaves nothing that stands in the way of a later try.
    EXPECT_EQ(cache->markViewed(Url("http://h.example/ahead")), blocker);
    EXPECT_EQ(lookup("http://h.example/ahead"), blocker);
}

TEST_F(DiskCacheTest, IndexesKeptOpenStayTrueAcrossManyHosts)
{
    // More hosts than indexes kept open at once: every store, serving and lookup, whichever
    // index was closed and reopened meanwhile, is what the files on disk say.
    const int hosts = 150;
    const auto url = [](int h, char page) { return "http://h" + std::to_string(h) + ".example/" + page; };
    // The second round rewrites pages that already exist, so the numbers stay 2 and 3 while the
    // contents become a1 and b1.
    for (int round = 0; round < 2; ++round)
    {
        for (int h = 0; h < hosts; ++h)
        {
            ASSERT_EQ(store(url(h, 'a'), "a" + std::to_string(round), true), 1) << h;
            ASSERT_EQ(store(url(h, 'b'), "b" + std::to_string(round)), 1) << h;
        }
    }
    // Every third host has its first page marked as viewed, so hosts with changed and unchanged
    // names lie side by side in the checks below.
    for (int h = 0; h < hosts; h += 3)
    {
        EXPECT_EQ(cache->markViewed(Url(url(h, 'a'))), root + "/h" + std::to_string(h) + ".example/2");
    }
    for (int h = 0; h < hosts; ++h)
    {
        const std::string dir = root + "/h" + std::to_string(h) + ".example/";
        const std::string a = dir + (h % 3 == 0 ? "2" : "16777218");
        EXPECT_EQ(lookup(url(h, 'a')), a);
        EXPECT_EQ(readText(a), "a1");
        EXPECT_EQ(lookup(url(h, 'b')), dir + "3");
        // Opening the file separately shows that changes made through an index kept in memory were
        // written out as well.
        RecordFile index(dir + "INDEX.X", false);
        EXPECT_EQ(index.getValue(url(h, 'a')), h % 3 == 0 ? 2 : 16777218) << h;
    }
    // Host 1 is not a multiple of 3, so its first page still has the flag and must be the one
    // listed.
    cache->beginAheadUrls("h1.example", false);
    std::string listed;
    ASSERT_TRUE(cache->nextAheadUrl(listed));
    EXPECT_EQ(listed, url(1, 'a'));
}

TEST(DiskCacheNames, IsViewedFileReadsTheFlagFromTheName)
{
    struct Case
    {
        const char* path;
        bool viewed;
    };
    // Only the anticipated flag in the last path part counts. 33554435 is 33554432 plus 3,
    // secondary but not anticipated, so it is viewed, whereas 50331651 has both flags. Leading
    // digits are enough, as 16777218.tmp shows, and a name without digits counts as viewed.
    for (const auto& c : {Case{"/c/h/2", true}, Case{"/c/h/16777218", false}, Case{"/c/h/50331651", false},
                          Case{"/c/h/33554435", true}, Case{"/c/16777218/2", true}, Case{"16777218", false},
                          Case{"/c/h/16777218.tmp", false}, Case{"/c/h/abc", true}, Case{"", true}})
    {
        EXPECT_EQ(DiskCache::isViewedFile(c.path), c.viewed) << c.path;
    }
}

TEST_F(DiskCacheTest, ListingsShowAnticipatedFirstItemsNewestHostFirst)
{
    ASSERT_EQ(store("http://old.example/b", "", true), 1);
    ASSERT_EQ(store("http://old.example/a", "", true), 1);
    ASSERT_EQ(store("http://old.example/c", "", false), 1);
    ASSERT_EQ(store("http://old.example/d", "", true, true), 1);
    ASSERT_EQ(store("http://secondary.example/x", "", true, true), 1);
    ASSERT_EQ(store("http://viewed.example/x", "", true), 1);
    ASSERT_NE(cache->markViewed(Url("http://viewed.example/x")), "");
    ASSERT_EQ(store("http://new.example/z", "", true), 1);

    std::vector<std::string> hosts;
    cache->beginAheadHosts(true);
    for (std::string host; cache->nextAheadHost(host);)
    {
        hosts.push_back(host);
    }
    // Left out are the host whose only page is secondary and the one whose only page has been
    // viewed. The host stored last comes first.
    EXPECT_EQ(hosts, (std::vector<std::string>{"new.example", "old.example"}));

    std::vector<std::string> urls;
    cache->beginAheadUrls("old.example", true);
    for (std::string url; cache->nextAheadUrl(url);)
    {
        urls.push_back(url);
    }
    // Within a host the order is that of storing, not of the alphabet. Page c was not anticipated
    // and page d is secondary, so neither is listed.
    EXPECT_EQ(urls, (std::vector<std::string>{"http://old.example/b", "http://old.example/a"}));
    cache->beginAheadUrls("missing.example", true);
    std::string url;
    EXPECT_FALSE(cache->nextAheadUrl(url));
    // Asking for a listing must not create a directory for an unknown host.
    EXPECT_FALSE(fs::exists(root + "/missing.example"));
}

TEST_F(DiskCacheTest, HostNamesFromTheNetworkNeverLeaveTheCacheDirectory)
{
    // Sits beside the root, so a host named ".." followed by "victim" would lead from the cache
    // straight into it.
    const std::string outside = dir.file("victim");
    fs::create_directory(outside);
    // Covers dot names, an empty host, backslashes, a space, percent escapes, a control character
    // and bytes outside ASCII. Each must be refused by both ways of storing and be unknown to
    // lookup and markViewed.
    for (const char* url : {"http://../victim/x", "http://./x", "http:///etc/passwd", "http://a\\..\\b/x",
                            "http://a b/x", "http://%2e%2e/x", "http://host\x01/x", "http://\xe9t\xe9.example/"})
    {
        SCOPED_TRACE(url);
        EXPECT_EQ(store(url, "evil"), 0);
        EXPECT_EQ(cache->beginStore(Url(url), false, false), nullptr);
        EXPECT_EQ(lookup(url), "<none>");
        EXPECT_EQ(cache->markViewed(Url(url)), "");
    }
    // A refused host leaves no directory behind, not even an empty one.
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"INDEX.INI"}));
    EXPECT_TRUE(namesIn(outside).empty());
    EXPECT_TRUE(namesIn(dir.path()) == (std::set<std::string>{"CACHE", "victim"}));

    // One host, one directory, one counter and one page, whatever the letter case.
    ASSERT_EQ(store("http://Mixed.Example/a", "1", true), 1);
    ASSERT_EQ(store("http://mixed.example/a", "2", true), 1);
    ASSERT_EQ(store("http://mixed.example/b", "3", true), 1);
    EXPECT_EQ(lookup("http://Mixed.Example/a"), root + "/mixed.example/16777218");
    EXPECT_EQ(lookup("http://mixed.example/a"), root + "/mixed.example/16777218");
    // The second store rewrote the first page under another spelling, so the next new page is
    // number 3.
    EXPECT_EQ(lookup("http://mixed.example/b"), root + "/mixed.example/16777219");
    std::vector<std::string> hosts;
    cache->beginAheadHosts(true);
    for (std::string host; cache->nextAheadHost(host);)
    {
        hosts.push_back(host);
    }
    EXPECT_EQ(hosts, std::vector<std::string>{"Mixed.Example"}) << "the first spelling names the counter";
}

TEST_F(DiskCacheTest, UrlsOf1024BytesOrMoreAreNeverCached)
{
    const std::string base = "http://h.example/";
    // The base has 17 characters, so 1006 letters are added to reach 1023, the longest length
    // accepted. One more makes 1024, which is refused.
    const std::string longest = base + std::string(1023 - base.size(), 'a');
    const std::string tooLong = longest + "a";
    EXPECT_EQ(store(longest, "ok"), 1);
    EXPECT_EQ(store(tooLong, "no"), 0);
    EXPECT_EQ(lookup(tooLong), "<none>");
    // The refused URL left no file in the host's directory.
    EXPECT_EQ(namesIn(root + "/h.example"), (std::set<std::string>{"INDEX.X", "2"}));
}

TEST_F(DiskCacheTest, CountersLeftByAnEarlierRunAreContinued)
{
    // Closing this cache removes its root, so the folder has to be made again before the counter
    // file can be put there.
    cache.reset();
    fs::create_directories(root);
    test::writeBytes(root + "/INDEX.INI", {'[', 'C', 'R', 'R', 'R', 'E', 'C', ']', '\n', 'h', '.',
                                           'e', 'x', 'a', 'm', 'p', 'l', 'e', '=', '7',  '\n'});
    cache = std::make_unique<DiskCache>(root);
    ASSERT_EQ(store("http://h.example/", "x"), 1);
    // The saved counter is the last number used, so 7 makes the next page 8.
    EXPECT_EQ(lookup("http://h.example/"), root + "/h.example/8");
}

TEST_F(DiskCacheTest, AStoreThatCannotMakeItsHostDirectoryFails)
{
    // Creating the directory fails because a plain file already has its name.
    test::writeBytes(root + "/h.example", {'x'}); // a file where the directory should be
    EXPECT_EQ(store("http://h.example/", "x"), 0);
    fs::remove(root + "/h.example");
    ASSERT_EQ(store("http://h.example/", "x"), 1);
    EXPECT_EQ(lookup("http://h.example/"), root + "/h.example/2") << "the failed store took no number";
}

TEST_F(DiskCacheTest, StreamedRepliesAreInvisibleUntilCommitted)
{
    auto writer = cache->beginStore(Url("http://h.example/big"), false, false);
    ASSERT_NE(writer, nullptr);
    std::string whole;
    for (int i = 0; i < 100; ++i)
    {
        const std::string chunk = "chunk " + std::to_string(i) + std::string(1000, char('a' + i % 26));
        ASSERT_EQ(writer->append(chunk.data(), int64_t(chunk.size())), 1);
        whole += chunk;
    }
    EXPECT_EQ(writer->size(), int64_t(whole.size()));
    EXPECT_EQ(lookup("http://h.example/big"), "<none>");
    // The one file being written (under the page number it will have: the index does not name it
    // before the commit) beside the index.
    std::set<std::string> names = namesIn(root + "/h.example");
    // Exactly two names: the index and the file being written. Once the index is taken out, the
    // single name left is the one the committed page must have.
    EXPECT_EQ(names.size(), 2u);
    names.erase("INDEX.X");
    ASSERT_EQ(writer->commit(), 1);
    EXPECT_EQ(readText(lookup("http://h.example/big")), whole);
    EXPECT_EQ(lookup("http://h.example/big"), root + "/h.example/" + *names.begin()) << "no rename at commit";
    EXPECT_EQ(writer->append("x", 1), 0) << "a committed writer takes nothing more";

    // Abandoned writers leave nothing behind, whether aborted or dropped.
    auto aborted = cache->beginStore(Url("http://h.example/aborted"), false, false);
    ASSERT_EQ(aborted->append("part", 4), 1);
    aborted->abort();
    // An aborted writer stays closed, so a later commit has nothing to publish and returns 0.
    EXPECT_EQ(aborted->commit(), 0);
    {
        // Going out of scope without a commit must delete the partial file, just as abort does.
        auto dropped = cache->beginStore(Url("http://h.example/dropped"), false, false);
        ASSERT_EQ(dropped->append("part", 4), 1);
    }
    EXPECT_EQ(namesIn(root + "/h.example"), (std::set<std::string>{"INDEX.X", "2"}));
    EXPECT_EQ(lookup("http://h.example/aborted"), "<none>");

    // A writer that outlives its cache commits nothing and does not crash.
    auto late = cache->beginStore(Url("http://h.example/late"), false, false);
    ASSERT_EQ(late->append("part", 4), 1);
    // Closing the cache removes the whole root, including the file this writer was filling, and
    // the writer has to notice that on commit.
    cache.reset();
    EXPECT_EQ(late->commit(), 0);
    EXPECT_FALSE(fs::exists(root));
}

TEST(DiskCacheRemoveTree, RemovesEverythingBelowButNeverARootOrALinkTarget)
{
    test::TempDir dir;
    const std::string tree = dir.file("CACHE");
    fs::create_directories(tree + "/a/b/c");
    test::writeBytes(tree + "/a/b/c/file", {'1'});
    test::writeBytes(tree + "/top", {'2'});
    const std::string outside = dir.file("keep");
    fs::create_directory(outside);
    test::writeBytes(outside + "/precious", {'3'});
    // One link to a directory and one to a file, both leading out of the tree: the links have to
    // go with it while their targets stay.
    fs::create_directory_symlink(outside, tree + "/a/link");
    fs::create_symlink(outside + "/precious", tree + "/filelink");

    // Roots, and spellings that lead back to one through dot parts, are refused with 0 and nothing
    // is deleted.
    for (const char* path : {"", "/", "//", "/ab", "C:\\", "/.", "/..", "/./", "/tmp/..", "/tmp/."})
    {
        EXPECT_EQ(DiskCache::removeTree(path), 0) << path;
    }
    // This path means the parent of the tree, the whole scratch directory, so it is refused
    // although the tree itself may be removed.
    EXPECT_EQ(DiskCache::removeTree(tree + "/.."), 0);
    EXPECT_EQ(DiskCache::removeTree(tree + "/top"), 0) << "not a directory";
    EXPECT_EQ(DiskCache::removeTree(dir.file("missing")), 0);
    EXPECT_TRUE(fs::exists(tree + "/top"));

    EXPECT_EQ(DiskCache::removeTree(tree), 1);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(readText(outside + "/precious"), "3");
}

TEST(DiskCacheLifetime, TheRootIsRemovedWhenTheCacheCloses)
{
    test::TempDir dir;
    const std::string root = dir.file("TEMP");
    {
        // Built without the second argument, the cache is not kept, so its folder lives only as
        // long as the object.
        DiskCache cache(root);
        ASSERT_EQ(cache.store(Url("http://h.example/"), bytesOf("x"), true, false), 1);
        cache.beginAheadUrls("h.example", true); // a running listing is ended first
        EXPECT_TRUE(fs::exists(root + "/h.example/16777218"));
    }
    EXPECT_FALSE(fs::exists(root));
}

TEST(DiskCacheLifetime, AKeptCacheOutlivesItsRunUnlessToldOtherwise)
{
    test::TempDir dir;
    const std::string root = dir.file("CACHE");
    {
        DiskCache cache(root, true);
        ASSERT_EQ(cache.store(Url("http://h.example/a"), bytesOf("first run"), false, false), 1);
    }
    {
        DiskCache cache(root, true);
        std::string path;
        ASSERT_TRUE(cache.lookup(Url("http://h.example/a"), path));
        EXPECT_EQ(readText(path), "first run");
        // Numbers go on from where the last run left them.
        ASSERT_EQ(cache.store(Url("http://h.example/b"), bytesOf("second run"), false, false), 1);
        ASSERT_TRUE(cache.lookup(Url("http://h.example/b"), path));
        // The first run used number 2, so the first new page of this run is 3.
        EXPECT_EQ(path, root + "/h.example/3");
        // Overrides the constructor's choice: whether the folder stays is decided by the setting
        // at the time of closing.
        cache.setKept(false);
    }
    EXPECT_FALSE(fs::exists(root));
}

// What a run killed in the middle of its work leaves is never taken for a page.
TEST(DiskCacheKept, AKilledRunsLeftoversAreCheckedAtFirstUse)
{
    test::TempDir dir;
    const std::string root = dir.file("CACHE");
    {
        DiskCache cache(root, true);
        ASSERT_EQ(cache.store(Url("http://h.example/a"), bytesOf("page a"), false, false), 1);
        ASSERT_EQ(cache.store(Url("http://h.example/b"), bytesOf("page b"), false, false), 1);
        ASSERT_EQ(cache.store(Url("http://bad.example/a"), bytesOf("page c"), false, false), 1);
    }
    // The kill: counters never saved, a store written but not committed, a temporary file, and
    // an index written half-way.
    fs::remove(root + "/INDEX.INI");
    // Pages a and b have numbers 2 and 3, so 4 is the number an unfinished store would have been
    // writing to.
    std::ofstream(root + "/h.example/4") << "never committed";
    std::ofstream(root + "/h.example/.partial-1") << "temporary";
    {
        // Opened for reading and writing so that the file is not emptied; the garbage replaces 64
        // bytes from offset 4 and leaves the first four as they were.
        std::fstream index(root + "/bad.example/INDEX.X", std::ios::in | std::ios::out | std::ios::binary);
        index.seekp(4);
        const std::string garbage(64, '\xff');
        index.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    DiskCache cache(root, true);
    EXPECT_FALSE(fs::exists(root + "/h.example/.partial-1")); // at start
    std::string path;
    // This lookup is also the first use of the host, which is what makes the cache compare the
    // files with the index and delete number 4.
    ASSERT_TRUE(cache.lookup(Url("http://h.example/b"), path));
    EXPECT_EQ(readText(path), "page b");
    EXPECT_FALSE(fs::exists(root + "/h.example/4")); // at the host's first use
    // A new page takes a number no kept page has.
    ASSERT_EQ(cache.store(Url("http://h.example/c"), bytesOf("page d"), false, false), 1);
    ASSERT_TRUE(cache.lookup(Url("http://h.example/c"), path));
    // INDEX.INI is gone, so the next number has to come from the pages that were kept: 2 and 3
    // exist, therefore 4.
    EXPECT_EQ(path, root + "/h.example/4");
    ASSERT_TRUE(cache.lookup(Url("http://h.example/a"), path));
    EXPECT_EQ(readText(path), "page a");
    // The damaged index went with its host's pages; the host stores again.
    EXPECT_FALSE(cache.lookup(Url("http://bad.example/a"), path));
    // A damaged index cannot say which file belongs to which URL, so the page file goes too.
    EXPECT_EQ(namesIn(root + "/bad.example"), std::set<std::string>{});
    ASSERT_EQ(cache.store(Url("http://bad.example/a"), bytesOf("again"), false, false), 1);
    ASSERT_TRUE(cache.lookup(Url("http://bad.example/a"), path));
    EXPECT_EQ(readText(path), "again");
}

// Counts index and counter files as well as pages, so a match with the cache's size() shows that
// it accounts for those too.
int64_t bytesUnder(const std::string& root)
{
    int64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        total += entry.is_regular_file() ? static_cast<int64_t>(entry.file_size()) : 0;
    }
    return total;
}

// Five pages of 10 000 bytes and their index fill about 57 kB of a 60 kB cache; a sixth takes it
// above, and the two pages that go first make room down to 54 kB.
TEST(DiskCacheBound, EvictionOrder)
{
    constexpr int64_t Limit = 60000;
    const std::string body(10000, 'x');
    struct Case
    {
        const char* name;
        // An empty list here means that none of the five pages is anticipated.
        std::array<bool, 5> anticipated;
        std::array<int, 5> minutesAgo; // last use
        int usedNow;                   // noteUse on this page (-1: none)
        std::set<int> gone;
    };
    // In the third case page 4 goes first although it was used most recently, because it is still
    // unread; page 0, the oldest read page, follows. In the fourth case pages 0 and 2 go before
    // page 1, which is older than page 2 but not anticipated.
    const Case cases[] = {
        {"least recently used first", {}, {50, 40, 30, 20, 10}, -1, {0, 1}},
        {"used order, not store order", {}, {10, 20, 50, 30, 40}, -1, {2, 4}},
        {"unread look-ahead pages before any read page",
         {false, false, false, false, true},
         {50, 40, 30, 20, 10},
         -1,
         {4, 0}},
        {"the look-ahead's among themselves by use",
         {true, false, true, false, true},
         {50, 40, 30, 20, 10},
         -1,
         {0, 2}},
        {"a use makes a page the newest", {}, {50, 40, 30, 20, 10}, 0, {1, 2}},
    };
    for (const Case& c : cases)
    {
        test::TempDir dir;
        const std::string root = dir.file("CACHE");
        DiskCache cache(root, false, Limit);
        std::vector<std::string> paths;
        const auto now = fs::file_time_type::clock::now();
        for (int i = 0; i < 5; ++i)
        {
            const Url url("http://h.example/" + std::to_string(i));
            ASSERT_EQ(cache.store(url, bytesOf(body), c.anticipated[i], false), 1);
            std::string path;
            ASSERT_TRUE(cache.lookup(url, path));
            // The time of last use is taken from the file's modification time, so setting it back
            // stands in for waiting.
            fs::last_write_time(path, now - std::chrono::minutes(c.minutesAgo[i]));
            paths.push_back(path);
        }
        if (c.usedNow >= 0)
        {
            // Passes the page's last use as set above, 50 minutes ago in the one case that needs
            // it. The page must count as the newest afterwards, so pages 1 and 2 go in its place.
            const auto used = std::chrono::system_clock::now() - std::chrono::minutes(c.minutesAgo[c.usedNow]);
            cache.noteUse(paths[c.usedNow],
                          std::chrono::duration_cast<std::chrono::nanoseconds>(used.time_since_epoch()).count());
        }
        ASSERT_EQ(cache.store(Url("http://h.example/new"), bytesOf(body), false, false), 1) << c.name;
        std::set<int> gone;
        std::string path;
        for (int i = 0; i < 5; ++i)
        {
            // An evicted page has to disappear from the index and from the disk together.
            if (!cache.lookup(Url("http://h.example/" + std::to_string(i)), path))
            {
                EXPECT_FALSE(fs::exists(paths[i])) << c.name << " " << i;
                gone.insert(i);
            }
        }
        EXPECT_EQ(gone, c.gone) << c.name;
        EXPECT_TRUE(cache.lookup(Url("http://h.example/new"), path)) << c.name;
        EXPECT_EQ(cache.size(), bytesUnder(root)) << c.name;
        // Eviction goes a tenth below the limit, to 54000 bytes. Taking out one page would leave
        // about 57 kB, which is still too much, so two have to go.
        EXPECT_LE(cache.size(), Limit - Limit / 10) << c.name;
    }
}

TEST(DiskCacheBound, TheNewestPageStaysAndTheFolderNeverHoldsMoreThanOnePageAbove)
{
    test::TempDir dir;
    const std::string root = dir.file("CACHE");
    {
        DiskCache cache(root, true, 50000);
        for (int i = 0; i < 40; ++i)
        {
            // The sizes vary between 1000 and 9999 bytes: page 10 has 1000 plus the remainder of
            // 9970 by 9000, which makes 1970.
            const std::string body(1000 + 997 * i % 9000, 'y');
            ASSERT_EQ(cache.store(Url("http://h" + std::to_string(i % 3) + ".example/" + std::to_string(i)),
                                  bytesOf(body), i % 2 == 0, false),
                      1);
            // The new page is written before others are evicted, so the allowance is the limit
            // plus that one page.
            EXPECT_LE(bytesUnder(root), 50000 + int64_t(body.size())) << i;
            EXPECT_EQ(cache.size(), bytesUnder(root)) << i;
        }
        // A page larger than the whole cache is kept alone.
        ASSERT_EQ(cache.store(Url("http://h0.example/huge"), bytesOf(std::string(80000, 'z')), false, false), 1);
        std::string path;
        // At 80000 bytes the page is over the limit by itself, yet the page just stored is not
        // evicted to make room.
        EXPECT_TRUE(cache.lookup(Url("http://h0.example/huge"), path));
        EXPECT_LE(bytesUnder(root), 50000 + 80000);
    }
    // A kept cache opened with a smaller bound comes within it at once, its size counted from the
    // files.
    DiskCache smaller(root, true, 20000);
    EXPECT_EQ(smaller.size(), bytesUnder(root));
    // The huge page was still in the folder, so opening with a limit has to evict even the newest
    // page if it does not fit.
    EXPECT_LE(smaller.size(), 20000);
}

} // namespace
} // namespace tarvello
