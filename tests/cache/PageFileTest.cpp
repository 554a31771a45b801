/*
 * Checks that a page file gives back the bytes it had when opened, whatever the size of the first
 * read and of the later parts. Files are written into a temporary directory, opened, then read by
 * offset until an empty part comes back. A missing path or a folder must give null, while an empty
 * file opens with size 0.
 */
#include "cache/PageFile.h"

#include "CacheTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarvello
{
namespace
{

void write(const std::string& path, const std::string& bytes)
{
    // The temporary stream is flushed and closed when this statement ends, so the bytes are in the
    // file before a test opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Reads the whole file in parts of at most step bytes, as a sender does.
std::string readAll(PageFile& file, size_t step)
{
    std::string out;
    // The next offset is the count gathered so far, so short parts leave no gap: with step 7, 5000
    // bytes come as 714 full parts, then 2 bytes, then an empty part.
    for (std::string_view part = file.read(0, step); !part.empty();
         part = file.read(static_cast<int64_t>(out.size()), step))
    {
        out += part;
    }
    return out;
}

TEST(PageFileTest, ReadsTheSameBytesWhateverTheFirstReadAndTheParts)
{
    test::TempDir dir;
    const std::string path = dir.file("page");
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
    {
        bytes += static_cast<char>('a' + i % 26);
    }
    write(path, bytes);
    struct Case
    {
        size_t firstRead;
        size_t step;
    };
    for (const Case c : {Case{64 * 1024, 100000}, Case{5000, 7}, Case{4999, 4096}, Case{1, 3}, Case{0, 1000}})
    {
        SCOPED_TRACE(std::to_string(c.firstRead) + "/" + std::to_string(c.step));
        const std::unique_ptr<PageFile> file = PageFile::open(path, c.firstRead);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->size(), 5000);
        EXPECT_EQ(file->first(), bytes.substr(0, c.firstRead));
        EXPECT_EQ(readAll(*file, c.step), bytes);
        EXPECT_TRUE(file->read(5000, 10).empty());
        EXPECT_TRUE(file->read(-1, 10).empty());
    }
}

TEST(PageFileTest, AFileReplacedOrRemovedAfterOpeningReadsAsItWas)
{
    test::TempDir dir;
    const std::string path = dir.file("page");
    const std::string bytes(3000, 'x');
    for (const size_t firstRead : {size_t{100}, size_t{64 * 1024}})
    {
        write(path, bytes);
        const std::unique_ptr<PageFile> replaced = PageFile::open(path, firstRead);
        ASSERT_NE(replaced, nullptr);
        // Removing first makes the next write create a new file; truncating in place would change
        // the one still open.
        std::filesystem::remove(path);
        write(path, "other");
        EXPECT_EQ(readAll(*replaced, 1000), bytes);
    }
}

TEST(PageFileTest, NoFileWhereThereIsNoRegularFile)
{
    test::TempDir dir;
    EXPECT_EQ(PageFile::open(dir.file("missing")), nullptr);
    std::filesystem::create_directories(dir.file("folder"));
    EXPECT_EQ(PageFile::open(dir.file("folder")), nullptr);
    write(dir.file("empty"), "");
    const std::unique_ptr<PageFile> empty = PageFile::open(dir.file("empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size(), 0);
    EXPECT_TRUE(empty->read(0, 10).empty());
}

} // namespace
} // namespace tarvello
