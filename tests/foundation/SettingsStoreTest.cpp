/*
 * Tests SettingsStore, which reads an INI-like file into memory, answers and changes entries
 * there, and writes them back on save(). load() or create() ties the store to a path, and changes
 * mark it as modified until a save succeeds. Results are numbers: 1 for success, 0 for not found
 * or unreadable, negative values for specific refusals. Some calls also depend on a current
 * section, which sectionExists() sets and deleteKey() uses.
 */
#include "foundation/SettingsStore.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvello
{
namespace
{

using test::TempDir;

// Turns a missing value into visible text, so that comparisons can tell "no such key" from "key
// with an empty value" and don't build a string from a null pointer.
std::string str(const char* s)
{
    return s == nullptr ? std::string("<none>") : std::string(s);
}

// gtest makes a new fixture for each test, so each starts with its own directory and an empty
// store. dir_ has to stay declared before file_, whose initializer calls it.
class SettingsStoreTest : public ::testing::Test
{
protected:
    // Loads content from a fresh file; returns load's result.
    int loadText(std::string_view content)
    {
        TempDir::write(file_, content);
        return store_.load(file_);
    }

    TempDir dir_;
    std::string file_ = dir_.file("TTAR.INI");
    SettingsStore store_;
};

// "y:" has no value on its own line and takes "plain text" from the next one. "z: " is followed by
// a section line and stays empty. " = edu" is a key whose name is empty.
const char* const kExample = "[A]\r\n"
                             "x=1\r\n"
                             "y:\r\n"
                             "plain text\r\n"
                             "z: \r\n"
                             "[B]\r\n"
                             " = edu\r\n"
                             "; note\r\n";

TEST_F(SettingsStoreTest, ExampleFileReadsAndSavesBack)
{
    ASSERT_EQ(loadText(kExample), 1);
    EXPECT_FALSE(store_.isModified());
    EXPECT_EQ(str(store_.getString("A", "x")), "1");
    EXPECT_EQ(str(store_.getString("a", "Y")), "plain text");
    EXPECT_EQ(str(store_.getString("A", "z")), "");
    EXPECT_EQ(str(store_.getString("B", "")), "edu");
    // Three keys, because "plain text" became the value of y and not an entry of its own.
    EXPECT_EQ(store_.keyCount("A"), 3);
    EXPECT_EQ(store_.keyCount("B"), 1);

    store_.setString("A", "x", "1"); // any change marks the store
    ASSERT_TRUE(store_.save());
    EXPECT_FALSE(store_.isModified());
    // Saving writes the store's own form and not the old text: " = " as separator, the continued
    // value on one line, and no comment lines.
    EXPECT_EQ(TempDir::read(file_), "[A]\r\nx = 1\r\ny = plain text\r\nz = \r\n[B]\r\n = edu\r\n");

    SettingsStore again;
    // Reading the saved form again must not turn "z = " into a key that takes over the line after
    // it.
    ASSERT_EQ(again.load(file_), 1);
    EXPECT_EQ(str(again.getString("A", "z")), "");
    EXPECT_EQ(str(again.getString("B", "")), "edu");
}

TEST_F(SettingsStoreTest, ReadingRules)
{
    struct Case
    {
        const char* content;
        const char* section;
        const char* key;
        const char* expected; // "<none>" when the key must be absent
    };
    const std::vector<Case> cases = {
        {"[S]\nk=v\n", "S", "k", "v"},                             // LF alone ends a line
        {"  [ S  ] trailing\n\t k  =   v w  \n", "S", "K", "v w"}, // blanks around names and values
        {"[S]\nurl=http://h/x?a=1&b=2\n", "S", "url", "http://h/x?a=1&b=2"},
        {"[S]\na=b:c\n", "S", "a", "b:c"}, // split at the first separator
        {"[S]\na:b=c\n", "S", "a", "b=c"},
        {"[S]\nk=\n\n; c\n  the value\n", "S", "k", "the value"}, // continuation skips blanks/comments
        {"[S]\nk=\nother=1\n", "S", "k", ""},                     // next line is a key line
        {"[S]\nk=\n", "S", "k", ""},                              // end of file
        {"[S]\nk=\nx [y] z\n", "S", "k", ""},                     // "[" ... "]" anywhere is a section line
        {"[S]\nk=\nx [y] z\n", "S", "x [y] z", "<none>"},         // ... and is then skipped
        {"[S]\njust words\nk=1\n", "S", "k", "1"},                // a line without separator is skipped
        {"[S]\nk=1\nk=2\n", "S", "k", "1"},                       // duplicates: the first wins
        {"[S]\nk=1\n[s]\nk=2\n", "S", "k", "1"},
        {"[S]\r\nk=v\r", "S", "k", "v"}, // no final line end
        {"[S\nk=v\n", "S", "k", "v"},    // header without "]"
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.content);
        // One store loads all the rows in turn, so this also relies on load() replacing the
        // earlier content. Odd lines are skipped and don't make the load fail.
        ASSERT_EQ(loadText(c.content), 1);
        EXPECT_EQ(str(store_.getString(c.section, c.key)), c.expected);
    }
}

TEST_F(SettingsStoreTest, NulInsideLineEndsItsText)
{
    // The size 14 is given because the literal contains a NUL. "b" is lost with the rest of its
    // line, but the line itself still ends at the LF, so j is read normally.
    ASSERT_EQ(loadText(std::string("[S]\nk=a\0b\nj=2\n", 14)), 1);
    EXPECT_EQ(str(store_.getString("S", "k")), "a");
    EXPECT_EQ(str(store_.getString("S", "j")), "2");
}

TEST_F(SettingsStoreTest, KeyBeforeFirstSectionFailsTheLoad)
{
    // The whole load is refused, although a good section follows. The store is left without path
    // and sections, so a later save() can't replace the user's file with a partial copy.
    EXPECT_EQ(loadText("; comment\nk=v\n[S]\na=1\n"), -5);
    EXPECT_EQ(store_.path(), nullptr);
    EXPECT_FALSE(store_.firstSection());
    EXPECT_FALSE(store_.save()); // nothing can be written over the file
    EXPECT_EQ(TempDir::read(file_), "; comment\nk=v\n[S]\na=1\n");
}

TEST_F(SettingsStoreTest, UnreadableOrMissingFileGivesZero)
{
    // load() gives 0 when there is nothing it can read, as opposed to the -5 for a file that was
    // read but is malformed.
    EXPECT_EQ(store_.load(dir_.file("missing.ini")), 0);
    EXPECT_EQ(store_.path(), nullptr);
    EXPECT_EQ(store_.load(dir_.path().string()), 0); // a directory
    EXPECT_EQ(store_.load(""), 0);
    EXPECT_EQ(store_.create(""), -6);
    // create() doesn't make missing parent directories.
    EXPECT_EQ(store_.create(dir_.file("no/such/dir/x.ini")), -6);
}

TEST_F(SettingsStoreTest, OpenOrCreateKeepsAMalformedFileAsBackup)
{
    const std::string damaged = "k=v\n[S]\n";
    TempDir::write(file_, damaged);
    // This content alone would make load() return -5. Here it is copied to a file with ".bak"
    // added to the name, and the store goes on with an empty file.
    ASSERT_EQ(store_.openOrCreate(file_), 1);
    ASSERT_NE(store_.path(), nullptr);
    EXPECT_EQ(*store_.path(), file_);
    EXPECT_EQ(TempDir::read(file_ + ".bak"), damaged);
    EXPECT_EQ(TempDir::read(file_), "");

    // Through a symbolic link the damaged target's content is kept too.
    const std::string target = dir_.file("real.ini");
    const std::string link = dir_.file("link.ini");
    TempDir::write(target, damaged);
    // The backup is named after the link, not the target, and must hold the content itself.
    std::filesystem::create_symlink(target, link);
    SettingsStore linked;
    ASSERT_EQ(linked.openOrCreate(link), 1);
    EXPECT_EQ(TempDir::read(link + ".bak"), damaged);

    // A missing file is simply created; a good one is loaded, with no backup.
    SettingsStore fresh;
    const std::string other = dir_.file("ALIAS.MEM");
    // The file exists on disk right after this call, before any save().
    ASSERT_EQ(fresh.openOrCreate(other), 1);
    EXPECT_TRUE(std::filesystem::exists(other));
    ASSERT_EQ(fresh.setString("S", "k", "v"), 1);
    ASSERT_TRUE(fresh.save());
    SettingsStore reopened;
    ASSERT_EQ(reopened.openOrCreate(other), 1);
    EXPECT_EQ(str(reopened.getString("S", "k")), "v");
    EXPECT_FALSE(std::filesystem::exists(other + ".bak"));
}

TEST_F(SettingsStoreTest, DamagedContentNeverBreaksTheLoad)
{
    std::string garbage;
    for (int i = 0; i < 70000; ++i)
    {
        // A fixed sequence, so a failure can be repeated. As 7919 is odd, each run of 256 steps
        // yields every byte value once, including NUL, CR, LF and brackets; the first is 13, a CR.
        garbage.push_back(static_cast<char>((i * 7919 + 13) % 256));
    }
    const std::string longValue(1 << 20, 'v');
    const std::string overLine(SettingsStore::LineBufferSize, 'w'); // does not fit the line buffer
    // Together with "k=" (2 bytes) and CR LF (2 bytes) the line comes to LineBufferSize - 1 bytes,
    // one less than the length that no longer fits.
    const std::string fitting(SettingsStore::LineBufferSize - 1 - 2 - 2, 'f');
    const std::string longName(SettingsStore::MaxNameLength + 1, 'n');
    struct Case
    {
        std::string content;
        int result;
    };
    // A hundred NULs load as well: a line without text is not a key, so it needs no section before
    // it.
    const std::vector<Case> cases = {
        {"[S]\n" + garbage, 1},
        {"[S]\nk=" + longValue + "\nj=2\n", 1},
        {"[S]\n" + overLine + "=x\nj=2\n", 1},
        {"[S]\nk=\n" + overLine + "\nj=2\n", 1},
        {"[S]\n" + longName + "=x\nj=2\n", 1},
        {"[" + longName + "]\nj=2\n", -5}, // a dropped header leaves its keys without a section
        {std::string(100, '\0'), 1},
        {"[S]\nk=" + fitting + "\r\nj=2\r\n", 1},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(loadText(cases[i].content), cases[i].result);
    }

    // Over-long lines are dropped whole; the lines around them are kept.
    ASSERT_EQ(loadText("[S]\nk=\n" + overLine + "\nj=2\n"), 1);
    // The dropped line doesn't serve as the continuation of "k=", and the line after it has a
    // separator, so k stays empty.
    EXPECT_EQ(str(store_.getString("S", "k")), "");
    EXPECT_EQ(str(store_.getString("S", "j")), "2");
    ASSERT_EQ(loadText("[S]\nk=" + longValue + "\nj=2\n"), 1);
    // The key is missing altogether; it isn't stored with a shortened value.
    EXPECT_EQ(store_.getString("S", "k"), nullptr);
    EXPECT_EQ(store_.keyCount("S"), 1);
    // A line that just fits, CR LF included, is read.
    ASSERT_EQ(loadText("[S]\nk=" + std::string(SettingsStore::MaxValueLength, 'f') + "\r\n"), 1);
    EXPECT_EQ(str(store_.getString("S", "k")).size(), static_cast<size_t>(SettingsStore::MaxValueLength));
}

TEST_F(SettingsStoreTest, ValuesAndNamesRoundTrip)
{
    ASSERT_EQ(store_.create(file_), 1);
    ASSERT_EQ(store_.setString("S", "q", "http://h/cgi?a=1&b=c:d"), 1);
    ASSERT_EQ(store_.setString("S", "a=b", "v"), 1);
    // Each CR and each LF becomes one blank, hence the double blanks below. Left as they were,
    // they would break the value into new lines of the file, and "[EVIL]" would be read as a
    // section.
    ASSERT_EQ(store_.setString("S", "inject", "x\r\n[EVIL]\r\nk=1"), 1);
    ASSERT_TRUE(store_.save());

    SettingsStore again;
    ASSERT_EQ(again.load(file_), 1);
    EXPECT_EQ(str(again.getString("S", "q")), "http://h/cgi?a=1&b=c:d");
    // The saved line is "a=b = v". Reading splits at the first "=", so the key is "a" and the rest
    // is its value.
    EXPECT_EQ(str(again.getString("S", "a")), "b = v"); // a name with "=" is split when read back
    EXPECT_EQ(str(again.getString("S", "inject")), "x  [EVIL]  k=1");
    EXPECT_EQ(again.sectionExists("EVIL"), 0);
}

TEST_F(SettingsStoreTest, TypedReadings)
{
    struct Case
    {
        const char* value;
        int asInt;
        int asBool;
    };
    // An integer is read from the leading digits, after blanks and a sign, and is held to the
    // limits of int when too large. A value is true when it is one of the words or when its number
    // is exactly 1: " 1abc" is true, "2" and "+7" are not. The lowest int is written as a
    // subtraction because 2147483648 itself doesn't fit an int.
    const std::vector<Case> cases = {
        {"vrai", 0, 1},
        {"Yes", 0, 1},
        {"TRUE", 0, 1},
        {"1", 1, 1},
        {"2", 2, 0},
        {"on", 0, 0},
        {"", 0, 0},
        {"  -42x", -42, 0},
        {"+7", 7, 0},
        {" 1abc", 1, 1},
        {"99999999999", 2147483647, 0},
        {"-99999999999", -2147483647 - 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(store_.setString("S", "k", c.value), 1);
        // Starting from a number that no row expects shows that a reading of 0 was really stored.
        int i = 12345;
        int b = 12345;
        ASSERT_EQ(store_.getInt("S", "k", i), 1);
        ASSERT_EQ(store_.getBool("S", "k", b), 1);
        EXPECT_EQ(i, c.asInt);
        EXPECT_EQ(b, c.asBool);
    }
    // A missing key or section returns 0 and leaves the variable alone, so callers can put their
    // default in it beforehand.
    int untouched = 77;
    EXPECT_EQ(store_.getInt("S", "missing", untouched), 0);
    EXPECT_EQ(store_.getBool("missing", "k", untouched), 0);
    EXPECT_EQ(untouched, 77);

    ASSERT_EQ(store_.setBool("S", "f", true), 1);
    EXPECT_EQ(str(store_.getString("S", "f")), "TRUE");
    ASSERT_EQ(store_.setInt("S", "n", -3), 1);
    EXPECT_EQ(str(store_.getString("S", "n")), "-3");
}

TEST_F(SettingsStoreTest, ResultCodes)
{
    // Names may have up to 1024 characters and values up to 30720. The tests use each limit and
    // one more: -2 is the answer for a bad name, -3 for a value that is too long, -1 for a section
    // that exists already.
    const std::string name1025(1025, 'n');
    const std::string name1024(1024, 'n');
    const std::string value30721(30721, 'v');
    EXPECT_EQ(store_.addSection("A"), 1);
    EXPECT_EQ(store_.addSection("a"), -1);
    EXPECT_EQ(store_.addSection(name1025), -2);
    EXPECT_EQ(store_.addSection(std::string_view()), -2);
    EXPECT_EQ(store_.sectionExists(name1025), -2);
    EXPECT_EQ(store_.sectionExists("nope"), 0);
    EXPECT_EQ(store_.setString("A", name1025, "v"), -2);
    EXPECT_EQ(store_.setString(name1025, "k", "v"), -2);
    EXPECT_EQ(store_.setString("A", name1024, "v"), 1);
    EXPECT_EQ(store_.setString("A", "k", value30721), -3);
    EXPECT_EQ(store_.setString("A", "k", std::string(30720, 'v')), 1);
    // Unlike setString(), insertKeyAt() doesn't create a missing section.
    EXPECT_EQ(store_.insertKeyAt("missing", 0, "k", "v"), 0);
    EXPECT_EQ(store_.insertKeyAt("A", 0, name1025, "v"), -2);
    EXPECT_EQ(store_.insertKeyAt("A", 0, "k", value30721), -3);
}

TEST_F(SettingsStoreTest, SectionsAndCurrentSection)
{
    ASSERT_EQ(store_.setString("One", "k", "1"), 1);
    ASSERT_EQ(store_.setString("Two", "k", "2"), 1);
    ASSERT_EQ(store_.setString("Three", "k", "3"), 1); // a missing section is appended

    std::vector<std::string> names;
    // firstSection() only sets the starting point: the first call of nextSectionName() still
    // returns "One".
    ASSERT_TRUE(store_.firstSection());
    while (const char* n = store_.nextSectionName())
    {
        names.emplace_back(n);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"One", "Two", "Three"}));

    // Besides answering, this makes "Two" the current section, the one the deleteKey() call below
    // works on.
    ASSERT_EQ(store_.sectionExists("TWO"), 1);
    store_.deleteSection("one"); // another section: Two stays current
    store_.deleteKey("K");
    EXPECT_EQ(store_.keyCount("Two"), 0);

    ASSERT_EQ(store_.sectionExists("three"), 1);
    // Deleting the current section leaves none selected. The setString() on "Two" further down
    // doesn't select one either, so the deleteKey() after it has no effect.
    store_.deleteSection("Three");
    EXPECT_EQ(store_.sectionExists("Three"), 0);
    ASSERT_EQ(store_.setString("Two", "k", "again"), 1);
    store_.deleteKey("k"); // no current section: nothing happens
    EXPECT_EQ(str(store_.getString("Two", "k")), "again");

    // Deleting during an enumeration does not skip the next section.
    ASSERT_EQ(store_.setString("Four", "k", "4"), 1);
    ASSERT_TRUE(store_.firstSection());
    // The enumeration must already point past "Two" or cope with its removal, so that "Four" comes
    // next.
    EXPECT_EQ(str(store_.nextSectionName()), "Two");
    store_.deleteSection("Two");
    EXPECT_EQ(str(store_.nextSectionName()), "Four");
    EXPECT_EQ(store_.nextSectionName(), nullptr);
}

TEST_F(SettingsStoreTest, PositionalKeys)
{
    ASSERT_EQ(store_.setString("S", "a", "1"), 1);
    ASSERT_EQ(store_.setString("S", "b", "2"), 1);
    // A position beyond the end appends: the section has two keys, so c becomes the third.
    EXPECT_EQ(store_.insertKeyAt("S", 5, "c", "3"), 1);
    EXPECT_EQ(store_.insertKeyAt("S", 0, "first", "0"), 1);
    // The keys are now first, a, b, c, so position 2 puts the new b right before the old one.
    EXPECT_EQ(store_.insertKeyAt("S", 2, "b", "dup"), 1); // no duplicate check; now before the old b
    std::vector<std::string> order;
    for (int i = 0; i < store_.keyCount("S"); ++i)
    {
        order.push_back(str(store_.keyNameAt("S", i)) + "=" + str(store_.valueAt("S", i)));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first=0", "a=1", "b=dup", "b=2", "c=3"}));
    EXPECT_EQ(str(store_.getString("S", "B")), "dup"); // the first of duplicates
    EXPECT_EQ(store_.keyNameAt("S", 5), nullptr);
    EXPECT_EQ(store_.valueAt("S", -1), nullptr);

    // Position 2 is the inserted duplicate. Once it is gone, a lookup by name has to find the
    // older b behind it.
    store_.deleteKeyAt("S", 2);
    EXPECT_EQ(str(store_.getString("S", "b")), "2");
    ASSERT_EQ(store_.sectionExists("S"), 1);
    store_.deleteKey("b");
    EXPECT_EQ(store_.getString("S", "b"), nullptr);
    store_.deleteKey("first");
    EXPECT_EQ(str(store_.keyNameAt("S", 0)), "a");
    EXPECT_EQ(store_.keyCount("S"), 2);
}

TEST_F(SettingsStoreTest, SaveFailureKeepsContentAndModifiedFlag)
{
    ASSERT_EQ(store_.create(file_), 1);
    ASSERT_EQ(store_.setString("S", "k", "v"), 1);
    // A directory in place of the file makes writing fail whatever rights the user running the
    // tests has.
    std::filesystem::remove(file_);
    std::filesystem::create_directory(file_); // the path now cannot be written as a file
    EXPECT_FALSE(store_.save());
    // The flag stays set, so a later save() still knows there is something to write.
    EXPECT_TRUE(store_.isModified());
    EXPECT_EQ(str(store_.getString("S", "k")), "v");
    // The store closes even though the save failed, so the unsaved change is gone afterwards.
    // Callers who want to keep it have to use save() and check the result.
    EXPECT_FALSE(store_.saveAndClose());
    EXPECT_EQ(store_.path(), nullptr);
    EXPECT_EQ(store_.keyCount("S"), 0);
}

TEST_F(SettingsStoreTest, ManyKeysLoadAndSave)
{
    std::string content = "[Big]\r\n";
    for (int i = 0; i < 100000; ++i)
    {
        content += "key" + std::to_string(i) + " = value" + std::to_string(i) + "\r\n";
    }
    // This adds entry number 100001 at position 100000. Lookup by name still returns the first
    // key5, and the setString() below changes that one, so the later duplicate survives saving and
    // loading unchanged.
    content += "key5 = later duplicate\r\n";
    ASSERT_EQ(loadText(content), 1);
    EXPECT_EQ(store_.keyCount("Big"), 100001);
    EXPECT_EQ(str(store_.getString("Big", "KEY99999")), "value99999");
    EXPECT_EQ(str(store_.getString("Big", "key5")), "value5");
    ASSERT_EQ(store_.setString("Big", "key5", "x"), 1);
    ASSERT_TRUE(store_.save());
    SettingsStore again;
    ASSERT_EQ(again.load(file_), 1);
    EXPECT_EQ(str(again.getString("Big", "key5")), "x");
    EXPECT_EQ(str(again.valueAt("Big", 100000)), "later duplicate");
}

} // namespace
} // namespace tarvello
