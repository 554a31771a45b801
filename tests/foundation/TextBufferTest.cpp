#include "foundation/TextBuffer.h"
#include "foundation/TextTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvello
{
namespace
{

TEST(TextBufferTest, ConstructionCapacities)
{
    EXPECT_EQ(TextBuffer().capacity(), 1);
    EXPECT_EQ(TextBuffer("abc").capacity(), 4);
    EXPECT_EQ(TextBuffer(static_cast<const char*>(nullptr)).capacity(), 1);
    EXPECT_STREQ(TextBuffer(static_cast<const char*>(nullptr)).text(), "");
    EXPECT_EQ(TextBuffer::withReserve(10).capacity(), 11);
    EXPECT_EQ(TextBuffer(std::string_view("ab\0cd", 5)).str(), "ab");

    TextBuffer reserved = TextBuffer::withReserve(20);
    reserved.append("xy");
    const TextBuffer copy(reserved);
    EXPECT_EQ(copy.capacity(), 21);
    EXPECT_STREQ(copy.text(), "xy");

    TextBuffer assigned("a much longer text");
    assigned = reserved;
    EXPECT_EQ(assigned.capacity(), 21);
    EXPECT_STREQ(assigned.text(), "xy");
    // Through a reference, as self-assignment happens in real code (clang warns on the plain
    // spelling).
    const TextBuffer& same = assigned;
    assigned = same;
    EXPECT_EQ(assigned.capacity(), 21);
    EXPECT_STREQ(assigned.text(), "xy");

    assigned = "hello";
    EXPECT_EQ(assigned.capacity(), 6);
    assigned = assigned.text(); // its own storage: nothing happens
    EXPECT_STREQ(assigned.text(), "hello");
    assigned = assigned.text() + 2; // a part of its own storage is copied first
    EXPECT_STREQ(assigned.text(), "llo");
    EXPECT_EQ(assigned.capacity(), 4);
    assigned = static_cast<const char*>(nullptr);
    EXPECT_STREQ(assigned.text(), "");
    EXPECT_EQ(assigned.capacity(), 1);
}

TEST(TextBufferTest, ExactGrowth)
{
    TextBuffer chars = TextBuffer::withReserve(10);
    for (int i = 0; i < 10; ++i)
    {
        chars.appendChar(static_cast<char>('a' + i));
    }
    EXPECT_EQ(chars.capacity(), 11);
    chars.appendChar('k');
    EXPECT_EQ(chars.capacity(), 12);
    EXPECT_STREQ(chars.text(), "abcdefghijk");
    EXPECT_EQ(chars.length(), 11);

    TextBuffer two = TextBuffer::withReserve(2);
    two.append("ab");
    ASSERT_EQ(two.capacity(), 3);
    two.append("cde");
    EXPECT_EQ(two.capacity(), 6);
    EXPECT_STREQ(two.text(), "abcde");
    two.append(static_cast<const char*>(nullptr));
    EXPECT_EQ(two.capacity(), 6);

    TextBuffer roomy = TextBuffer::withReserve(8);
    roomy.append("abc");
    roomy.append(TextBuffer("def"));
    EXPECT_EQ(roomy.capacity(), 9); // fitted in place

    TextBuffer self("abc");
    self.append(self); // grows while the added text is its own old storage
    EXPECT_STREQ(self.text(), "abcabc");
    EXPECT_EQ(self.capacity(), 7);
    self.append(self.text() + 4);
    EXPECT_STREQ(self.text(), "abcabcbc");
}

TEST(TextBufferTest, MovedFromBufferHasNoStorageAndStillWorks)
{
    TextBuffer a("abc");
    TextBuffer b(std::move(a));
    EXPECT_STREQ(b.text(), "abc");
    EXPECT_EQ(a.capacity(), 0); // NOLINT(bugprone-use-after-move): the state is specified
    EXPECT_STREQ(a.text(), "");
    EXPECT_EQ(a.find("", 0), 0);
    a.appendChar('x');
    a.append("yz");
    EXPECT_STREQ(a.text(), "xyz");
    TextBuffer empty;
    TextBuffer c(std::move(empty));
    const TextBuffer copyOfEmpty(empty); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(copyOfEmpty.capacity(), 0);
}

TEST(TextBufferTest, Searches)
{
    const TextBuffer six("abcABC");
    struct Case
    {
        const char* text;
        int start;
        int ignoreCase;
        int expected;
    };
    const std::vector<Case> cases = {
        {"", 4, 0, 4},    {"abcABCx", 0, 0, -1}, {"ABC", 0, 0, 3}, {"ABC", 0, 1, 0},
        {"abc", 1, 1, 3}, {"bcA", 1, 0, 1},      {"C", 6, 0, -1},  {"", 6, 0, 6},
        {"", 7, 0, -1},   {"abcABC", 0, 0, 0},   {"cab", 0, 1, 2}, {"x", 0, 1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.start));
        EXPECT_EQ(six.find(c.text, c.start, c.ignoreCase), c.expected);
    }

    // Long needles, where a naive search would be quadratic, give the same answers.
    std::string hay(5000, 'a');
    hay += "Ab";
    const std::string needle = std::string(40, 'A') + "b";
    const TextBuffer big(hay.c_str());
    EXPECT_EQ(big.find(needle.c_str(), 0, 1), static_cast<int>(hay.size() - needle.size()));
    EXPECT_EQ(big.find(needle.c_str(), 0, 0), -1);
    EXPECT_EQ(TextBuffer("xxabababcx").find("ababababc", 0, 0), -1);
    EXPECT_EQ(TextBuffer("xxabababababababababababcx").find("abababababababababc", 0, 0), 6);

    const TextBuffer three("aBc");
    EXPECT_EQ(three.findChar('\0'), 3);
    EXPECT_EQ(three.findChar('b'), -1);
    EXPECT_EQ(three.findChar('b', 0, 1), 1);
    EXPECT_EQ(three.findChar('c', 2), 2);
    EXPECT_EQ(three.findChar('a', 1), -1);
}

TEST(TextBufferTest, EqualsIgnoreCase)
{
    const TextBuffer word("Content-Type");
    EXPECT_EQ(word.equalsIgnoreCase("CONTENT-TYPE"), 1);
    EXPECT_EQ(word.equalsIgnoreCase("content-typ"), 0);
    EXPECT_EQ(TextBuffer("caf\xe9").equalsIgnoreCase("CAF\xc9"), 0); // only a-z/A-Z fold
    EXPECT_EQ(TextBuffer("[x]").equalsIgnoreCase("{X}"), 0);         // not a 0x20 fold
    EXPECT_EQ(TextBuffer("").equalsIgnoreCase(""), 1);
}

std::vector<std::string> tokens(const char* text, const char* delimiter)
{
    TextTokenizer tokenizer(text, delimiter);
    std::vector<std::string> out;
    while (const char* token = tokenizer.next())
    {
        out.emplace_back(token);
    }
    EXPECT_EQ(tokenizer.next(), nullptr);
    return out;
}

TEST(TextTokenizerTest, Splitting)
{
    using T = std::vector<std::string>;
    EXPECT_EQ(tokens(".a..b.", "."), (T{"a", "", "b"}));
    EXPECT_EQ(tokens("..a", "."), (T{"", "a"})); // only the first leading delimiter is skipped
    EXPECT_EQ(tokens("a, b,,c", ","), (T{"a", " b", "", "c"}));
    EXPECT_EQ(tokens("one;;two", ";;"), (T{"one", "two"}));
    EXPECT_EQ(tokens("AxbXc", "x"), (T{"A", "bXc"}));
    EXPECT_EQ(tokens("plain", "."), (T{"plain"}));
    EXPECT_EQ(tokens("", "."), T{});
    EXPECT_EQ(tokens(".", "."), T{});
    EXPECT_EQ(tokens(nullptr, "."), T{});
    EXPECT_EQ(tokens("a.b", ""), (T{"a.b"}));
}

} // namespace
} // namespace tarvello
