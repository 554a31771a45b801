#include "foundation/AsciiFold.h"

#include <gtest/gtest.h>

#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvello
{
namespace
{

TEST(AsciiFoldTest, OnlyAsciiLettersFold)
{
    EXPECT_TRUE(ascii::equalsFold("Content-Type", "CONTENT-type"));
    EXPECT_FALSE(ascii::equalsFold("[x]", "{X}"));         // 0x5B/0x7B differ by 0x20 but are no letters
    EXPECT_FALSE(ascii::equalsFold("caf\xe9", "CAF\xc9")); // nor are bytes above 0x7F
    EXPECT_FALSE(ascii::equalsFold("abc", "ab"));
    EXPECT_EQ(ascii::upperCopy("mIx-3\xe9"), "MIX-3\xe9");
    EXPECT_EQ(ascii::lower('Q'), 'q');
    EXPECT_EQ(ascii::lower('@'), '@');
}

TEST(AsciiFoldTest, FindAndAffixes)
{
    struct Case
    {
        std::string_view text;
        std::string_view needle;
        size_t start;
        size_t found;
    };
    const std::vector<Case> cases = {
        {"Cache-Control: No-Store", "no-store", 0, 15},
        {"aAa", "AA", 1, 1},
        {"aaab", "AAB", 0, 1}, // a partial match must not skip the real one
        {"abc", "", 2, 2},     // the empty needle is found where the search starts
        {"abc", "", 3, 3},
        {"abc", "", 4, std::string_view::npos},
        {"abc", "c", 4, std::string_view::npos}, // a start past the end finds nothing
        {"ab", "abc", 0, std::string_view::npos},
        {"xHREF", "href", 2, std::string_view::npos},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ascii::findFold(c.text, c.needle, c.start), c.found) << c.text << " / " << c.needle;
    }
    EXPECT_TRUE(ascii::startsWithFold("HTTP=proxy:8080", "http="));
    EXPECT_FALSE(ascii::startsWithFold("HTT", "http"));
    EXPECT_TRUE(ascii::endsWithFold("C:\\Browser.Exe", "EXE"));
    EXPECT_FALSE(ascii::endsWithFold("xe", "EXE"));
    EXPECT_TRUE(ascii::containsFold("host", ""));
}

TEST(AsciiFoldTest, CaseBlindMapKeys)
{
    std::unordered_map<std::string_view, int, ascii::FoldHash, ascii::FoldEqual> map;
    map.emplace("_ProxyName", 1);
    EXPECT_EQ(map.count("_PROXYNAME"), 1u);
    EXPECT_EQ(map.count("_proxyname"), 1u);
    EXPECT_EQ(map.count("_PROXYNAM"), 0u);
    EXPECT_EQ(ascii::FoldHash{}("Base"), ascii::FoldHash{}("bASE"));
}

} // namespace
} // namespace tarvello
