#include "pages/FormQuery.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace tarvello
{
namespace
{

TEST(FormQueryTest, StoredOrderIsTheReverseOfTheTextAndTheLastOccurrenceWins)
{
    const FormQuery two("a=1&b=2");
    ASSERT_EQ(two.fieldCount(), 2);
    EXPECT_EQ(*two.fieldNameAt(0), "b");
    EXPECT_EQ(*two.fieldNameAt(1), "a");
    EXPECT_EQ(*two.fieldValueAt(1), "1");
    EXPECT_EQ(two.fieldNameAt(2), nullptr);
    EXPECT_EQ(two.fieldNameAt(-1), nullptr);

    const FormQuery repeated("x=1&X=2");
    EXPECT_EQ(*repeated.fieldText("x"), "2");
    EXPECT_EQ(repeated.fieldText("y"), nullptr);
}

TEST(FormQueryTest, PiecesWithoutEqualsOrEmptyGiveFields)
{
    EXPECT_EQ(FormQuery("").fieldCount(), 0);

    const FormQuery bare("flag");
    ASSERT_EQ(bare.fieldCount(), 1);
    EXPECT_EQ(*bare.fieldNameAt(0), "flag");
    EXPECT_EQ(*bare.fieldValueAt(0), "");
    EXPECT_EQ(bare.fieldFlag("flag", 1), 0);
    EXPECT_EQ(bare.fieldInt("flag", 7), 0);

    const FormQuery gaps("a=1&&b=x=y&");
    ASSERT_EQ(gaps.fieldCount(), 4);
    EXPECT_EQ(*gaps.fieldNameAt(0), ""); // after the trailing "&"
    EXPECT_EQ(*gaps.fieldValueAt(1), "x=y");
    EXPECT_EQ(*gaps.fieldNameAt(2), "");
}

TEST(FormQueryTest, Decoding)
{
    struct Case
    {
        const char* text;
        std::string decoded;
    };
    const Case cases[] = {
        {"caf%E9+noir", std::string("caf\xE9 noir")},
        {"%41%62", "Ab"},
        {"%4G", std::string("\x04")}, // hexadecimal digits among the two, from the left
        {"%GG", "%GG"},               // no digit: kept as it stands
        {"100%", "100%"},
        {"%4", "%4"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(FormQuery::decode(c.text), c.decoded) << c.text;
    }
    EXPECT_EQ(*FormQuery("n%61me=v+1").fieldText("name"), "v 1");
}

TEST(FormQueryTest, IntegersAndFlags)
{
    const FormQuery form("i=-12x&big=99999999999&on=on&T=TRUE&one=1&off=Off&zero=0&no=no&empty=");
    EXPECT_EQ(form.fieldInt("i", 5), -12);
    EXPECT_EQ(form.fieldInt("big", 5), INT_MAX);
    EXPECT_EQ(form.fieldInt("missing", 5), 5);
    for (const char* name : {"on", "t", "one", "off"})
    {
        EXPECT_EQ(form.fieldFlag(name, 0), 1) << name;
    }
    for (const char* name : {"zero", "no", "empty"})
    {
        EXPECT_EQ(form.fieldFlag(name, 1), 0) << name;
    }
    EXPECT_EQ(form.fieldFlag("missing", 1), 1);
}

TEST(FormQueryTest, EncodingReadsBackUnchanged)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
    {
        all.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(FormQuery::decode(FormQuery::encode(all)), all);
    EXPECT_EQ(FormQuery::encode("http://x/?a=1&b=2"), "http://x/%3Fa%3D1%26b%3D2");
}

} // namespace
} // namespace tarvello
