/*
 * Checks that a file which cannot be written is reported at the first failure, not at each
 * attempt, and once more when a write succeeds again. save writes a SettingsStore and hands any
 * message to the callback; note takes a path and an outcome and returns the message, empty when
 * there is nothing new to tell. describe names the files still failing.
 */
#include "stores/SaveFaults.h"

#include "foundation/SettingsStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvello
{
namespace
{

TEST(SaveFaultsTest, AFileThatCannotBeWrittenIsToldOnceAndUntilItIsWrittenAgain)
{
    test::TempDir dir;
    SettingsStore store;
    ASSERT_EQ(store.create(dir.file("EMAIL.MEM")), 1);
    ASSERT_EQ(store.setString("BOOK", "ana@example.test", "1"), 1);
    // The file's place taken by a folder: the replacement cannot be moved there, as on a full disk.
    std::filesystem::remove(dir.file("EMAIL.MEM"));
    std::filesystem::create_directory(dir.file("EMAIL.MEM"));

    SaveFaults faults;
    std::vector<std::string> log;
    const auto record = [&log](const std::string& line) { log.push_back(line); };
    EXPECT_FALSE(faults.save(store, record));
    // The second failure is still returned to the caller, but adds no line to the log.
    EXPECT_FALSE(faults.save(store, record));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "***Cannot write " + dir.file("EMAIL.MEM") + " (disk full?): kept in memory, tried again later");
    EXPECT_TRUE(store.isModified()) << "what could not be written is still to be written";
    EXPECT_EQ(faults.describe(), dir.file("EMAIL.MEM"));

    std::filesystem::remove(dir.file("EMAIL.MEM"));
    EXPECT_TRUE(faults.save(store, record));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "Written again: " + dir.file("EMAIL.MEM"));
    EXPECT_FALSE(faults.any());
    EXPECT_EQ(faults.describe(), "");
    // With the fault already cleared, another success is silent.
    EXPECT_TRUE(faults.save(store, record));
    EXPECT_EQ(log.size(), 2u);
}

TEST(SaveFaultsTest, EachFileIsToldOnItsOwn)
{
    SaveFaults faults;
    EXPECT_FALSE(faults.note("/a", false).empty());
    EXPECT_FALSE(faults.note("/b", false).empty());
    EXPECT_TRUE(faults.note("/a", false).empty());
    EXPECT_EQ(faults.describe(), "/a, /b");
    EXPECT_TRUE(faults.note("/c", true).empty()) << "a file never failed has nothing to tell";
    // The recovery of "/a" is told and takes it off the list, while "/b" remains at fault.
    EXPECT_FALSE(faults.note("/a", true).empty());
    EXPECT_EQ(faults.describe(), "/b");
}

} // namespace
} // namespace tarvello
