#include "front/ServedPages.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tarvello
{
namespace
{

std::string pageFile(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nX-Tarvello-Request-Time: 1\r\n"
           "X-Tarvello-Response-Time: 2\r\n\r\n" +
           body;
}

// Writes a new file and renames it over path, as the cache stores a page again.
void replace(const test::TempDir& dir, const std::string& path, const std::string& bytes)
{
    const std::string partial = dir.file(".partial");
    test::TempDir::write(partial, bytes);
    std::filesystem::remove(path);
    std::filesystem::rename(partial, path);
}

std::string wholeOf(PageFile& file)
{
    std::string out;
    for (std::string_view part = file.read(0, 1 << 20); !part.empty();
         part = file.read(static_cast<int64_t>(out.size()), 1 << 20))
    {
        out += part;
    }
    return out;
}

TEST(ServedPagesTest, APageServedAgainComesFromMemoryUntilItsFileChanges)
{
    test::TempDir dir;
    ServedPages pages;
    const std::string path = dir.file("2");
    test::TempDir::write(path, pageFile("first"));

    std::unique_ptr<PageFile> file;
    const std::shared_ptr<ServedPages::Page> read = pages.open(path, file);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->reply.responseTime(), 2);
    std::unique_ptr<PageFile> again;
    EXPECT_EQ(pages.open(path, again), read);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(wholeOf(*again), pageFile("first"));

    replace(dir, path, pageFile("second, longer"));
    const std::shared_ptr<ServedPages::Page> replaced = pages.open(path, file);
    ASSERT_NE(replaced, nullptr);
    EXPECT_NE(replaced, read);
    EXPECT_EQ(wholeOf(*file), pageFile("second, longer"));

    replace(dir, path, pageFile("third, as long"));
    ASSERT_NE(pages.open(path, file), nullptr);
    EXPECT_EQ(wholeOf(*file), pageFile("third, as long"));

    std::filesystem::remove(path);
    EXPECT_EQ(pages.open(path, file), nullptr);
    EXPECT_EQ(file, nullptr); // missing, not unreadable

    test::TempDir::write(path, "HTTP/1.0 200 OK\r\n\r\nno times");
    EXPECT_EQ(pages.open(path, file), nullptr);
    EXPECT_NE(file, nullptr); // there, but its head is not usable
}

TEST(ServedPagesTest, LargePagesAndTheLeastRecentlyUsedAreReadFromTheFile)
{
    test::TempDir dir;
    ServedPages pages;
    std::unique_ptr<PageFile> file;

    const std::string large = dir.file("large");
    test::TempDir::write(large, pageFile(std::string(ServedPages::MaxFileBytes, 'x')));
    const std::shared_ptr<ServedPages::Page> first = pages.open(large, file);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(pages.open(large, file), first);
    EXPECT_EQ(wholeOf(*file), pageFile(std::string(ServedPages::MaxFileBytes, 'x')));

    std::vector<std::shared_ptr<ServedPages::Page>> opened;
    for (size_t i = 0; i <= ServedPages::MaxPages; ++i)
    {
        const std::string path = dir.file(std::to_string(i));
        test::TempDir::write(path, pageFile(std::to_string(i)));
        opened.push_back(pages.open(path, file));
    }
    EXPECT_EQ(pages.open(dir.file(std::to_string(ServedPages::MaxPages)), file), opened.back());
    EXPECT_NE(pages.open(dir.file("0"), file), opened.front());
}

} // namespace
} // namespace tarvello
