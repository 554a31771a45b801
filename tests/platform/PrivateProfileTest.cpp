/*
 * Checks reading and writing of INI files against real files in a temporary directory. A test puts
 * known text at a path, calls PrivateProfile, and then looks at the returned value or at the raw
 * bytes of the file. Where writes are tested on existing text, an expected string is edited in
 * step with the file, so each step builds on the ones before it and they cannot be reordered.
 * Comparing the whole text shows that a change touches nothing but its own line.
 */
#include "platform/PrivateProfile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvello::platform
{
namespace
{

using test::TempDir;

// A foreign file with comments, blank lines, odd spacing, an unknown line and mixed sections.
const char* const kOpera = "; Opera Preferences\r\n"
                           "\r\n"
                           "[User Prefs]\r\n"
                           "Name = \"Jo Bloggs\"\r\n"
                           "  Window Size=640\r\n"
                           "just words\r\n"
                           "\r\n"
                           "[Proxy]\r\n"
                           "HTTP server=proxy.example:8080\r\n"
                           "Use HTTP=1\r\n"
                           "Use HTTP=0\r\n"
                           "\r\n"
                           "; the second one\r\n"
                           "[proxy]\r\n"
                           "Other=x\r\n";

class PrivateProfileTest : public ::testing::Test
{
protected:
    // Passes size on unchanged but gives the buffer at least one byte, so data() points at real
    // storage even for size 0. The string is built from the returned count and not up to a
    // terminator, so a value with a NUL inside is compared whole, and too large a count would show
    // '#' bytes.
    std::string read(std::string_view section, std::string_view key, std::string_view def = "<d>", int size = 256)
    {
        std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1), '#');
        const int n = PrivateProfile::readString(path_, section, key, def, buffer.data(), size);
        return std::string(buffer.data(), static_cast<size_t>(n));
    }

    TempDir dir_;
    // Must stay below dir_: members are initialized in order of declaration, and this one calls
    // dir_.file().
    std::string path_ = dir_.file("OPERA.INI");
};

TEST_F(PrivateProfileTest, Reading)
{
    TempDir::write(path_, kOpera);
    struct Case
    {
        const char* section;
        const char* key;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"User Prefs", "name", "Jo Bloggs"}, // quotes removed, case-blind key
        {"USER PREFS", "Window Size", "640"},
        {"Proxy", "http server", "proxy.example:8080"},
        {"proxy", "Use HTTP", "1"},     // the first key wins
        {"Proxy", "Other", "<d>"},      // only the first section of a name is searched
        {"Proxy", "just words", "<d>"}, // a line without "=" is no entry
        {"User Prefs", "Use HTTP", "<d>"},
        {"Missing", "Name", "<d>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(read(c.section, c.key), c.expected);
    }
    EXPECT_EQ(read("Proxy", "none", "default  "), "default"); // trailing blanks of the default go

    // A cut value gives size - 1.
    EXPECT_EQ(read("Proxy", "HTTP server", "", 6), "proxy");
    // Size 6 above keeps five characters and the terminator; size 1 has room for the terminator
    // alone, so the value is empty.
    EXPECT_EQ(read("Proxy", "HTTP server", "", 1), "");
    EXPECT_EQ(PrivateProfile::readString(path_, "Proxy", "HTTP server", "", nullptr, 0), 0);

    EXPECT_EQ(PrivateProfile::readInt(path_, "User Prefs", "Window Size", 7), 640);
    // A value that is there but is no number gives 0; the default of 7 is only for a missing key
    // or file.
    EXPECT_EQ(PrivateProfile::readInt(path_, "User Prefs", "Name", 7), 0);
    EXPECT_EQ(PrivateProfile::readInt(path_, "User Prefs", "Nothing", 7), 7);
    EXPECT_EQ(PrivateProfile::readInt(dir_.file("missing.ini"), "a", "b", -3), -3);
}

TEST_F(PrivateProfileTest, WritingChangesOnlyTheOneLine)
{
    TempDir::write(path_, kOpera);
    const std::string original = kOpera;

    ASSERT_TRUE(PrivateProfile::writeString(path_, "proxy", "HTTP SERVER", "127.0.0.1:1998"));
    std::string expected = original;
    // 18 is the length of the old value. The key keeps its spelling from the file, although the
    // call spelled it in capitals.
    expected.replace(expected.find("proxy.example:8080"), 18, "127.0.0.1:1998");
    EXPECT_EQ(TempDir::read(path_), expected);

    ASSERT_TRUE(PrivateProfile::writeString(path_, "User Prefs", "New Key", "v"));
    // A new key goes after the last line of its section that is not blank, even when that line is
    // no entry, so the blank line before [Proxy] stays where it was. The 12 is "just words" plus
    // CR and LF.
    expected.insert(expected.find("just words\r\n") + 12, "New Key=v\r\n");
    EXPECT_EQ(TempDir::read(path_), expected);

    ASSERT_TRUE(PrivateProfile::writeString(path_, "Proxy", "Extra", "e"));
    expected.insert(expected.find("Use HTTP=0\r\n") + 12, "Extra=e\r\n");
    EXPECT_EQ(TempDir::read(path_), expected);

    ASSERT_TRUE(PrivateProfile::writeString(path_, "Added", "k", "1"));
    // An unknown section is added at the end of the file, with no blank line in front.
    expected += "[Added]\r\nk=1\r\n";
    EXPECT_EQ(TempDir::read(path_), expected);

    ASSERT_TRUE(PrivateProfile::deleteKey(path_, "Proxy", "use http"));
    // Only the first of the two "Use HTTP" lines goes; "Use HTTP=0" stays in the file.
    expected.erase(expected.find("Use HTTP=1\r\n"), 12);
    EXPECT_EQ(TempDir::read(path_), expected);
    // Deleting a key that is not there counts as success and leaves the file as it was.
    ASSERT_TRUE(PrivateProfile::deleteKey(path_, "Proxy", "absent"));
    EXPECT_EQ(TempDir::read(path_), expected);
}

TEST_F(PrivateProfileTest, CreatesFilesAndKeepsLineEnds)
{
    const std::string fresh = dir_.file("APP.INI");
    ASSERT_TRUE(PrivateProfile::writeString(fresh, "DEFAULT", "x", "10"));
    ASSERT_TRUE(PrivateProfile::writeString(fresh, "DEFAULT", "y", "20"));
    EXPECT_EQ(TempDir::read(fresh), "[DEFAULT]\r\nx=10\r\ny=20\r\n");

    const std::string unix = dir_.file("mosaic.ini");
    TempDir::write(unix, "[Main]\nHome Page=http://a/\n[Other]\nq=1"); // LF ends, no final line end
    ASSERT_TRUE(PrivateProfile::writeString(unix, "Other", "r", "2"));
    ASSERT_TRUE(PrivateProfile::writeString(unix, "Main", "Home Page", ""));
    // New lines take the LF ends the file already uses, and "q=1" first gets the line end it
    // lacked. An empty value keeps the key as "Home Page=" and does not delete it.
    EXPECT_EQ(TempDir::read(unix), "[Main]\nHome Page=\n[Other]\nq=1\nr=2\n");
}

TEST_F(PrivateProfileTest, RefusesWhatWouldChangeTheFileStructure)
{
    TempDir::write(path_, kOpera);
    struct Case
    {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each row would read back as something else: a line break starts a new line, "]" ends the
    // section name early, "=" splits the key, and a leading "[" or ";" turns the entry into a
    // header or a comment.
    const std::vector<Case> refused = {
        {"Proxy", "k", "a\r\n[Evil]\r\nx=1"},
        {"Proxy", "k\n", "v"},
        {"Pro]xy", "k", "v"},
        {"Proxy", "a=b", "v"},
        {"Proxy", "[k", "v"},
        {"Proxy", ";k", "v"},
        {"", "k", "v"},
        {"Proxy", " ", "v"},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_FALSE(PrivateProfile::writeString(path_, c.section, c.key, c.value));
    }
    // One comparison after the loop covers all rows, since any refused call that still wrote would
    // leave a difference.
    EXPECT_EQ(TempDir::read(path_), kOpera);
    EXPECT_FALSE(PrivateProfile::writeString(dir_.file("no/dir/x.ini"), "a", "b", "c"));
}

TEST_F(PrivateProfileTest, DamagedFilesAreReadSafely)
{
    // The length of 10 is given because the text has a NUL inside, where a plain C string would
    // end.
    std::string garbage(std::string("[S]\nk=v\0w\n", 10));
    for (int i = 0; i < 5000; ++i)
    {
        // 31 is odd, so 256 steps in a row give each byte value once, line breaks and brackets
        // included.
        garbage.push_back(static_cast<char>(i * 31 % 256));
    }
    garbage += "\n[T]\n" + std::string(1 << 20, '=') + "\nk=1\n";
    TempDir::write(path_, garbage);
    EXPECT_EQ(read("S", "k"), std::string("v\0w", 3));
    EXPECT_EQ(read("T", "k"), "1");
    ASSERT_TRUE(PrivateProfile::writeString(path_, "T", "k", "2"));
    EXPECT_EQ(read("T", "k"), "2");
    std::string expected = garbage;
    // The file ends in "k=1" and LF, so the digit is the second byte from the end. The garbage
    // before it must survive the rewrite unchanged.
    expected.replace(expected.size() - 2, 1, "2");
    EXPECT_EQ(TempDir::read(path_), expected);
}

} // namespace
} // namespace tarvello::platform
