/*
 * Exercises registry keys that are kept in a text file, whose path comes from an environment
 * variable set by the fixture. Sections are named by root and key path, and a value line carries
 * its type as sz:, dword: or hex:. A test seeds the file or leaves it out, opens a RegistryKey,
 * and then reads or writes values through it, with 1 for success and 0 for failure. One
 * RegistryKey is often opened several times, so a read refers to the key opened last.
 */
#include "platform/Registry.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using tarvello::platform::RegistryKey;
using tarvello::platform::RegistryRoot;

namespace
{

class RegistryTest : public ::testing::Test
{
protected:
    // The variable belongs to the whole process, so it is set for each test and removed
    // afterwards; otherwise later tests would be pointed at a file in a deleted directory.
    void SetUp() override { setenv("TARVELLO_REGISTRY", file_.c_str(), 1); }
    void TearDown() override { unsetenv("TARVELLO_REGISTRY"); }
    void seed(const std::string& text) { tarvello::test::TempDir::write(file_, text); }
    std::string fileText() const { return tarvello::test::TempDir::read(file_); }

    tarvello::test::TempDir directory_;
    // Needs directory_ to be initialized first, so it must stay below it.
    const std::string file_ = directory_.file("REGISTRY.INI");
};

TEST_F(RegistryTest, ReadsHandWrittenFileIgnoringCaseOfKeysAndNames)
{
    seed("; seeded by hand\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OPERA.EXE]\n"
         " = sz:/opt/opera/OPERA.EXE\n"
         "\n"
         "[hkey_current_user\\Software\\Test]\r\n"
         "ProxyEnable = hex:01000000\r\n"
         "Port = dword:8080\r\n"
         "List = sz:HTTP=a:1;FTP=b:2\r\n");
    RegistryKey key;
    ASSERT_EQ(1, key.open(RegistryRoot::LocalMachine,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\opera.exe", false));
    std::string text;
    // The empty name is the key's default value, stored as a line with nothing before the equals
    // sign.
    EXPECT_EQ(1, key.readString("", text, 260));
    EXPECT_EQ("/opt/opera/OPERA.EXE", text);

    ASSERT_EQ(1, key.open(RegistryRoot::CurrentUser, "SOFTWARE\\TEST", false));
    uint32_t number = 0;
    // Four hex bytes can be read as a number, lowest byte first: 01 00 00 00 is 1.
    EXPECT_EQ(1, key.readDword("proxyenable", number));
    EXPECT_EQ(1u, number);
    EXPECT_EQ(1, key.readDword("Port", number));
    EXPECT_EQ(8080u, number);
    std::vector<uint8_t> bytes;
    // The other way round, 8080 is 0x1f90 and comes out as the bytes 90 1f 00 00.
    EXPECT_EQ(1, key.readBinary("Port", bytes, 4));
    EXPECT_EQ((std::vector<uint8_t>{0x90, 0x1f, 0, 0}), bytes);
    // Only the first "=" splits the line, and a ";" inside a value does not start a comment.
    EXPECT_EQ(1, key.readString("List", text, 4096));
    EXPECT_EQ("HTTP=a:1;FTP=b:2", text);
    // Wrong type and a missing value fail and leave the output alone.
    EXPECT_EQ(0, key.readString("Port", text, 4096));
    EXPECT_EQ(0, key.readDword("Missing", number));
    EXPECT_EQ(8080u, number);
    EXPECT_EQ("HTTP=a:1;FTP=b:2", text);
    // Another root is another key.
    EXPECT_EQ(0, key.open(RegistryRoot::LocalMachine, "Software\\Test", false));
}

TEST_F(RegistryTest, MissingFileIsEmptyAndReadingCreatesNothing)
{
    RegistryKey key;
    // The last argument asks for a missing key to be created. With false, open fails and must not
    // leave a file behind.
    EXPECT_EQ(0, key.open(RegistryRoot::ClassesRoot, ".htm", false));
    EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(RegistryTest, WritesRoundTripAndReplaceTheFileWhole)
{
    // The unrelated key is there to show that writing elsewhere in the file keeps it.
    seed("[HKEY_CURRENT_USER\\Other]\nKeep = sz:kept\n");
    {
        RegistryKey key;
        ASSERT_EQ(1, key.open(RegistryRoot::CurrentUser, "Software\\Netscape\\Proxy", true));
        EXPECT_EQ(1, key.writeString("HTTP_Proxy", "http://localhost"));
        // The largest 32-bit value; it would be lost if the number were kept as a signed int.
        EXPECT_EQ(1, key.writeDword("HTTP_ProxyPort", 4294967295u));
        EXPECT_EQ(1, key.writeBinary("ProxyEnable", {1, 0, 0, 0}));
        EXPECT_EQ(1, key.writeString("", "default"));
        EXPECT_EQ(1, key.writeString("http_proxy", "first"));
        EXPECT_EQ(1, key.writeString("HTTP_PROXY", "second")); // same value, any case
    }
    // The key that did the writing is destroyed by now, so the values below cannot come out of
    // that object.
    RegistryKey key;
    ASSERT_EQ(1, key.open(RegistryRoot::CurrentUser, "software\\netscape\\proxy", false));
    std::string text;
    uint32_t number = 0;
    EXPECT_EQ(1, key.readString("http_proxy", text, 4096));
    EXPECT_EQ("second", text);
    EXPECT_EQ(1, key.readDword("HTTP_ProxyPort", number));
    EXPECT_EQ(4294967295u, number);
    // Written as four bytes and read as a number, which works because the types share the same
    // layout.
    EXPECT_EQ(1, key.readDword("ProxyEnable", number));
    EXPECT_EQ(1u, number);
    EXPECT_EQ(1, key.readString("", text, 4096));
    EXPECT_EQ("default", text);
    ASSERT_EQ(1, key.open(RegistryRoot::CurrentUser, "Other", false));
    EXPECT_EQ(1, key.readString("Keep", text, 10));
    EXPECT_EQ("kept", text);

    const std::string written = fileText();
    EXPECT_NE(std::string::npos, written.find("[HKEY_CURRENT_USER\\Software\\Netscape\\Proxy]\r\n"));
    EXPECT_NE(std::string::npos, written.find("ProxyEnable = hex:01000000\r\n"));
    // The line break in front pins the start of the line: a default value is written with an empty
    // name, so its line begins with the space.
    EXPECT_NE(std::string::npos, written.find("\r\n = sz:default\r\n"));
    EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
    // A parent of an existing key exists too.
    EXPECT_EQ(1, key.open(RegistryRoot::CurrentUser, "Software", false));
}

TEST_F(RegistryTest, BoundedBuffersAndRefusedWrites)
{
    seed("[HKEY_CURRENT_USER\\K]\nText = sz:12345\nBytes = hex:0102030405\n");
    RegistryKey key;
    ASSERT_EQ(1, key.open(RegistryRoot::CurrentUser, "K", true));
    std::string text = "before";
    EXPECT_EQ(0, key.readString("Text", text, 5)); // needs 6 with its terminator
    EXPECT_EQ("before", text);
    EXPECT_EQ(1, key.readString("Text", text, 6));
    std::vector<uint8_t> bytes;
    // Five bytes do not fit a limit of 4, and the read fails as a whole and does not cut the
    // value.
    EXPECT_EQ(0, key.readBinary("Bytes", bytes, 4));
    uint32_t number = 0;
    EXPECT_EQ(0, key.readDword("Bytes", number)); // not 4 bytes
    // A line break or a separator in a name would change the file's structure.
    EXPECT_EQ(0, key.writeString("Text", "a\r\n[HKEY_LOCAL_MACHINE\\X]"));
    EXPECT_EQ(0, key.writeString("a=b", "x"));
    EXPECT_EQ(0, key.open(RegistryRoot::CurrentUser, "bad]\nname", true));
    // Opened again after the refused open, so the read below shows that the file still holds the
    // old text.
    EXPECT_EQ(1, key.open(RegistryRoot::CurrentUser, "K", false));
    EXPECT_EQ(1, key.readString("Text", text, 6));
    EXPECT_EQ("12345", text);
}

TEST_F(RegistryTest, DamagedFileGivesWrongAnswersAtWorst)
{
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes in the string; without it the text would end at the first
    // one. The lines are bad in different ways: no section yet, a header without its "]", a
    // negative number, one above 32 bits, a digit that is not hex, an odd count of digits, and no
    // type.
    seed("Orphan = sz:before any section\n[HKEY_CURRENT_USER\\K\nA = dword:-5\nB = dword:99999999999\n"
         "C = hex:0g\nD = hex:123\nE = nothing\n\0\0\0garbage\nF = dword:7\n"
         "[HKEY_CURRENT_USER\\K]\nG = dword:8"s);
    RegistryKey key;
    ASSERT_EQ(1, key.open(RegistryRoot::CurrentUser, "K", false));
    uint32_t number = 0;
    std::vector<uint8_t> bytes;
    std::string text;
    // Each name is tried with all three readers, since a damaged value must not pass as another
    // type either.
    for (const char* name : {"A", "B", "C", "D", "E", "Orphan"})
    {
        EXPECT_EQ(0, key.readDword(name, number)) << name;
        EXPECT_EQ(0, key.readBinary(name, bytes, 16)) << name;
        EXPECT_EQ(0, key.readString(name, text, 4096)) << name;
    }
    // F comes after the garbage and still belongs to K, so the unclosed header opened the section
    // and the bad lines did not end it.
    EXPECT_EQ(1, key.readDword("F", number));
    EXPECT_EQ(7u, number);
    EXPECT_EQ(0, key.readDword("G", number)); // in a second section of the same name
}

} // namespace
