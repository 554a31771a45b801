/*
 * Checks writeFileAtomically on real files: the bytes the target ends up with, the permission bits
 * it gets, and what is left beside it. Each test has its own TempDir, so counting the directory's
 * entries shows whether a temporary file stayed behind.
 */
#include "platform/AtomicFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarvello::platform
{
namespace
{

using test::TempDir;
namespace fs = std::filesystem;

TEST(AtomicFileTest, ReplacesContentKeepsModeAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const std::string path = dir.file("TTAR.INI");
    // The length is passed because the text holds a NUL: 5 letters, the NUL and the x make 7
    // bytes, and a plain C string would end after 5.
    ASSERT_TRUE(writeFileAtomically(path, std::string("first\0x", 7)));
    EXPECT_EQ(TempDir::read(path), std::string("first\0x", 7));
    // New files hold the user's data: other local users cannot read them, whatever the umask.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A fresh file does not get group read, so finding that bit after the next write shows the
    // mode was carried over from the old file.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(writeFileAtomically(path, "second"));
    EXPECT_EQ(TempDir::read(path), "second");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A secret written with its own mode narrows what the old file allowed.
    ASSERT_TRUE(writeFileAtomically(path, "key", true, 0600));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(writeFileAtomically(path, ""));
    EXPECT_EQ(fs::file_size(path), 0u);
    // Four writes went to the same path, so the single entry must be the file itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFileTest, WritesThroughSymbolicLinks)
{
    TempDir dir;
    const std::string target = dir.file("real.ini");
    const std::string link = dir.file("link.ini");
    TempDir::write(target, "old");
    fs::create_symlink(target, link);
    ASSERT_TRUE(writeFileAtomically(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(TempDir::read(target), "new");
}

TEST(AtomicFileTest, FailuresLeaveTheOldFile)
{
    TempDir dir;
    EXPECT_FALSE(writeFileAtomically("", "x"));
    // The parent directory does not exist and is not created, as the empty directory at the end
    // confirms.
    EXPECT_FALSE(writeFileAtomically(dir.file("missing/x"), "x"));
    EXPECT_FALSE(writeFileAtomically(dir.path().string(), "x")); // a directory
    EXPECT_TRUE(fs::is_directory(dir.path()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

} // namespace
} // namespace tarvello::platform
