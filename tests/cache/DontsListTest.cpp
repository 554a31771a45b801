#include "cache/DontsList.h"

#include "cache/CacheTestSupport.h"
#include "cache/DiskCache.h"
#include "foundation/ByteBuffer.h"
#include "foundation/Url.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvello
{
namespace
{

namespace fs = std::filesystem;

// A list holding one URL, padded with zero bytes to `size` (padding is never addressed).
void makeList(const std::string& path, int64_t size)
{
    {
        RecordFile list(path, true);
        ASSERT_EQ(list.putValue("http://kept.example/", 0), 1);
    }
    fs::resize_file(path, uintmax_t(size));
}

TEST(DontsList, RebuildRulesAtStartUp)
{
    struct Case
    {
        const char* name;
        int64_t size; // 0: no file
        bool closedCleanly;
        bool kept;
    };
    const Case cases[] = {
        {"clean run, small list", 7176, true, true},
        {"clean run, exactly 2 MiB", DontsRebuildSize, true, true},
        {"clean run, one byte more", DontsRebuildSize + 1, true, false},
        {"unclean run", 7176, false, false},
        {"unclean run, no file", 0, false, false},
        {"clean run, no file", 0, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.file(DontsFileName);
        if (c.size > 0)
        {
            makeList(path, c.size);
        }
        EXPECT_EQ(dontsListNeedsRebuild(path, c.closedCleanly), !c.closedCleanly || c.size > DontsRebuildSize);
        RecordFile list = openDontsList(path, c.closedCleanly);
        ASSERT_TRUE(list.isOpen());
        EXPECT_EQ(list.getValue("http://kept.example/"), c.kept ? 0 : -1);
        EXPECT_EQ(int64_t(fs::file_size(path)), c.kept ? c.size : 7176);
        EXPECT_EQ(list.putValue("http://new.example/", 0), 1);
    }
}

TEST(DontsList, ADamagedListIsStartedAfresh)
{
    test::TempDir dir;
    const std::string path = dir.file(DontsFileName);
    makeList(path, 7176 + 7168);
    auto bytes = test::readBytes(path);
    test::putLe32(bytes, 8, 7176); // the root points at a node of zeros: not a tree
    test::writeBytes(path, bytes);
    RecordFile list = openDontsList(path, true);
    ASSERT_TRUE(list.isOpen());
    EXPECT_EQ(list.checkStructure().problem, "");
    EXPECT_EQ(list.putValue("http://new.example/", 0), 1);
    EXPECT_EQ(list.getValue("http://new.example/"), 0);
}

// A process killed in the middle of a burst of stores leaves files that the next start copes with:
// the cache directory is removed and made anew, and the don'ts list is rebuilt since the killed
// run never wrote that it closed cleanly.
TEST(DontsList, AStartAfterAKilledBurstOfStoresWorks)
{
    test::TempDir dir;
    const std::string root = dir.file("CACHE");
    const std::string donts = dir.file(DontsFileName);
    const std::string marker = dir.file("started");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        DiskCache* cache = new DiskCache(root); // never destroyed: the process is killed
        RecordFile* list = new RecordFile(openDontsList(donts, false));
        ByteBuffer page;
        const std::string body(3000, 'b');
        (void)page.append(body.data(), int64_t(body.size()));
        for (int i = 0; i < 200000; ++i)
        {
            const std::string url = "http://h" + std::to_string(i % 5) + ".example/page/" + std::to_string(i);
            (void)cache->store(Url(url), page, i % 2 == 0, i % 3 == 0);
            (void)list->putValue(url, 0);
            if (i % 3 == 0)
            {
                (void)list->removeKey("http://h1.example/page/" + std::to_string(i / 2));
            }
            if (i == 300)
            {
                test::writeBytes(marker, {'1'});
            }
        }
        _exit(0);
    }
    for (int i = 0; i < 500 && !fs::exists(marker); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(fs::exists(marker)) << "the child never got going";
    ASSERT_TRUE(WIFSIGNALED(status));

    // Whatever the killed run left, a kept list must still be safe to use.
    {
        RecordFile kept = openDontsList(donts, true);
        ASSERT_TRUE(kept.isOpen());
        EXPECT_EQ(kept.putValue("http://after.example/", 0), 1);
        EXPECT_EQ(kept.checkStructure().problem, "");
    }

    // The next start, as the Engine does it.
    EXPECT_EQ(DiskCache::removeTree(root), 1);
    DiskCache cache(root);
    ByteBuffer page;
    ASSERT_EQ(page.append("HTTP/1.0 200 OK\r\n\r\nx", 20), 1);
    ASSERT_EQ(cache.store(Url("http://h1.example/page/1"), page, false, false), 1);
    std::string path;
    ASSERT_TRUE(cache.lookup(Url("http://h1.example/page/1"), path));
    EXPECT_EQ(path, root + "/h1.example/2");
    RecordFile list = openDontsList(donts, false);
    ASSERT_TRUE(list.isOpen());
    EXPECT_EQ(fs::file_size(donts), 7176u);
    EXPECT_EQ(list.putValue("http://h1.example/page/1", 0), 1);
    EXPECT_EQ(list.getValue("http://h1.example/page/1"), 0);
}

} // namespace
} // namespace tarvello
