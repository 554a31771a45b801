/*
 * Writes strings and integers through ProfileFile, reads them back, and finally compares the
 * file's bytes, to show that values of different lengths survive and that sections stay apart.
 */
#include "foundation/ProfileFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tarvello
{
namespace
{

using test::TempDir;

TEST(ProfileFileTest, StringsOfAnyLengthAndIntegers)
{
    TempDir dir;
    const std::string path = dir.file("APP.INI");
    ProfileFile app(path); // section "DEFAULT"
    EXPECT_EQ(app.section(), "DEFAULT");
    EXPECT_EQ(app.getString("missing"), "");
    EXPECT_EQ(app.getInt("x", 42), 42);

    ASSERT_TRUE(app.setInt("x", -15));
    // Keys are found regardless of case.
    EXPECT_EQ(app.getInt("X", 0), -15);

    // Lengths around the doubling steps of the read buffer (80, 160, ...).
    for (const size_t n : {0u, 78u, 79u, 80u, 159u, 5000u})
    {
        SCOPED_TRACE(n);
        const std::string value(n, 'v');
        ASSERT_TRUE(app.setString("long", value));
        EXPECT_EQ(app.getString("long"), value);
    }
    ProfileFile other(path, "Other");
    ASSERT_TRUE(other.setString("x", "1"));
    EXPECT_EQ(app.getInt("x", 0), -15);
    // Six writes to "long" leave one line holding the last value, and the "x" in [Other] didn't
    // touch the one in [DEFAULT].
    EXPECT_EQ(TempDir::read(path), "[DEFAULT]\r\nx=-15\r\nlong=" + std::string(5000, 'v') + "\r\n[Other]\r\nx=1\r\n");
}

} // namespace
} // namespace tarvello
