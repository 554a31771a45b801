#include "stores/DocumentsFolder.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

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

TEST(DocumentsFolderTest, AFreshDirectoryGetsACopy)
{
    TempDir temp;
    const fs::path shipped = temp.path() / "shipped";
    write(shipped / "menu.ht", "menu");
    write(shipped / "img" / "a.gif", "GIF89a");
    const fs::path home = temp.path() / "home";
    fs::create_directories(home);

    EXPECT_EQ(updateDocuments(home, shipped), 1);
    EXPECT_EQ(read(home / "DOC" / "menu.ht"), "menu");
    EXPECT_EQ(read(home / "DOC" / "img" / "a.gif"), "GIF89a");
    EXPECT_FALSE(fs::exists(home / "DOC.partial"));
    EXPECT_EQ(updateDocuments(home, shipped), 0); // up to date

    // Nothing shipped: nothing to do.
    const fs::path other = temp.path() / "other";
    fs::create_directories(other);
    EXPECT_EQ(updateDocuments(other, temp.path() / "missing"), 0);
    EXPECT_FALSE(fs::exists(other / "DOC"));
}

// Upgrades of the program over the same folder: what the user edited stays, whatever still is a
// shipped version (this one's or an older one's) follows the program.
TEST(DocumentsFolderTest, AnUpgradeRefreshesTheShippedFilesAndKeepsTheEditedOnes)
{
    TempDir temp;
    const fs::path home = temp.path() / "home";
    fs::create_directories(home);
    const auto ship = [&](const std::string& version, const std::map<std::string, std::string>& files)
    {
        const fs::path folder = temp.path() / version;
        for (const auto& [name, text] : files)
        {
            write(folder / name, text);
        }
        return folder;
    };
    ASSERT_EQ(updateDocuments(home, ship("v1", {{"menu.ht", "menu 1"},
                                                {"config.ht", "config 1"},
                                                {"ahead.ht", "ahead 1"},
                                                {"gone.ht", "gone 1"}})),
              1);
    write(home / "DOC" / "config.ht", "config edited");
    fs::remove(home / "DOC" / "ahead.ht"); // removed by the user: shipped again

    ASSERT_EQ(updateDocuments(home, ship("v2", {{"menu.ht", "menu 2"},
                                                {"config.ht", "config 2"},
                                                {"ahead.ht", "ahead 2"},
                                                {"sub/new.ht", "new 2"}})),
              1);
    EXPECT_EQ(read(home / "DOC" / "menu.ht"), "menu 2");
    EXPECT_EQ(read(home / "DOC" / "config.ht"), "config edited");
    EXPECT_EQ(read(home / "DOC" / "ahead.ht"), "ahead 2");
    EXPECT_EQ(read(home / "DOC" / "sub" / "new.ht"), "new 2");
    EXPECT_EQ(read(home / "DOC" / "gone.ht"), "gone 1"); // no longer shipped: not the program's to remove

    // A user who kept an old version by hand (equal to the first one) still gets the third; two
    // versions skipped count as well.
    write(home / "DOC" / "menu.ht", "menu 1");
    ASSERT_EQ(updateDocuments(home, ship("v3", {{"menu.ht", "menu 3"}, {"config.ht", "config 3"}})), 1);
    EXPECT_EQ(read(home / "DOC" / "menu.ht"), "menu 3");
    EXPECT_EQ(read(home / "DOC" / "config.ht"), "config edited");
    EXPECT_EQ(updateDocuments(home, temp.path() / "v3"), 0);
    for (const auto& entry : fs::recursive_directory_iterator(home))
    {
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
    }
}

// A folder copied before the record of shipped versions existed: only what equals the shipped
// files is known to be the program's.
TEST(DocumentsFolderTest, AFolderWithoutRecordKeepsWhatDiffers)
{
    TempDir temp;
    const fs::path home = temp.path() / "home";
    write(home / "DOC" / "menu.ht", "menu old or edited");
    write(home / "DOC" / "ahead.ht", "ahead 1");
    write(temp.path() / "v1" / "ahead.ht", "ahead 1");
    write(temp.path() / "v1" / "menu.ht", "menu 1");
    EXPECT_EQ(updateDocuments(home, temp.path() / "v1"), 0);
    EXPECT_EQ(read(home / "DOC" / "menu.ht"), "menu old or edited");
    write(temp.path() / "v2" / "ahead.ht", "ahead 2");
    EXPECT_EQ(updateDocuments(home, temp.path() / "v2"), 1);
    EXPECT_EQ(read(home / "DOC" / "ahead.ht"), "ahead 2");
}

TEST(DocumentsFolderTest, AFailedCopyLeavesNoHalfDirectory)
{
    TempDir temp;
    const fs::path shipped = temp.path() / "shipped";
    write(shipped / "menu.ht", "menu");
    // The application directory is a file: nothing can be made inside it.
    const fs::path home = temp.path() / "home";
    write(home, "not a directory");
    EXPECT_EQ(updateDocuments(home, shipped), -1);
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
