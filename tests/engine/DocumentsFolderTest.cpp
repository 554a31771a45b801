#include "engine/DocumentsFolder.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarvello::test
{
namespace
{

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DocumentsFolderTest, AFreshDirectoryGetsACopyAndAnExistingOneIsLeftAlone)
{
    TempDir temp;
    const fs::path shipped = temp.path() / "shipped";
    write(shipped / "menu.ht", "menu");
    write(shipped / "img" / "a.gif", "GIF89a");
    const fs::path home = temp.path() / "home";
    fs::create_directories(home);

    EXPECT_EQ(ensureDocuments(home, shipped), 1);
    EXPECT_EQ(read(home / "DOC" / "menu.ht"), "menu");
    EXPECT_EQ(read(home / "DOC" / "img" / "a.gif"), "GIF89a");
    EXPECT_FALSE(fs::exists(home / "DOC.partial"));

    // The user's own edits survive the next start.
    write(home / "DOC" / "menu.ht", "edited");
    EXPECT_EQ(ensureDocuments(home, shipped), 0);
    EXPECT_EQ(read(home / "DOC" / "menu.ht"), "edited");

    // Nothing shipped: nothing to do.
    const fs::path other = temp.path() / "other";
    fs::create_directories(other);
    EXPECT_EQ(ensureDocuments(other, temp.path() / "missing"), 0);
    EXPECT_FALSE(fs::exists(other / "DOC"));
}

TEST(DocumentsFolderTest, AFailedCopyLeavesNoHalfDirectory)
{
    TempDir temp;
    const fs::path shipped = temp.path() / "shipped";
    write(shipped / "menu.ht", "menu");
    // The application directory is a file: nothing can be made inside it.
    const fs::path home = temp.path() / "home";
    write(home, "not a directory");
    EXPECT_EQ(ensureDocuments(home, shipped), -1);
    EXPECT_TRUE(fs::is_regular_file(home));
}

TEST(DocumentsFolderTest, ShippedDocumentsBesideTheProgramElseInItsDataFolder)
{
    TempDir temp;
    const fs::path installed = temp.path() / "usr" / "bin" / "tarvello";
    // Neither beside it nor under share: only the configured installation's folder may answer,
    // never a folder of this tree.
    const fs::path none = shippedDocumentsDirectoryFor(installed);
    EXPECT_TRUE(none.empty() || none.string().rfind(temp.path().string(), 0) != 0) << none;

    write(temp.path() / "usr" / "share" / "tarvello" / "DOC" / "menu.ht", "menu");
    EXPECT_EQ(shippedDocumentsDirectoryFor(installed), temp.path() / "usr" / "share" / "tarvello" / "DOC");
    // A portable copy's own documents come first.
    write(temp.path() / "usr" / "bin" / "DOC" / "menu.ht", "menu");
    EXPECT_EQ(shippedDocumentsDirectoryFor(installed), temp.path() / "usr" / "bin" / "DOC");
}

} // namespace
} // namespace tarvello::test
