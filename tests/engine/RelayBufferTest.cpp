#include "engine/RelayBuffer.h"
#include "engine/CacheCopy.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvello
{
namespace
{

TEST(RelayBufferTest, KeepsOrderAcrossPartialSendsAndCompaction)
{
    RelayBuffer buffer;
    std::string expected;
    std::string out;
    // Uneven appends and consumes that cross the compaction threshold many times.
    for (int round = 0; round < 400; ++round)
    {
        std::string chunk(1000 + round * 37 % 5000, static_cast<char>(round));
        chunk[0] = '\0';
        buffer.append(chunk.data(), static_cast<int64_t>(chunk.size()));
        expected += chunk;
        const int64_t take = std::min<int64_t>(buffer.size(), 900 + round * 53 % 7000);
        out.append(buffer.pending().substr(0, static_cast<size_t>(take)));
        buffer.consume(take);
    }
    out.append(buffer.pending());
    buffer.consume(buffer.size());
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(buffer.empty());
}

TEST(RelayBufferTest, ConsumeIsClampedToWhatIsPending)
{
    RelayBuffer buffer;
    buffer.append("abc", 3);
    buffer.consume(-5);
    EXPECT_EQ(buffer.pending(), "abc");
    buffer.consume(10);
    EXPECT_TRUE(buffer.empty());
    buffer.append("de", 2);
    EXPECT_EQ(buffer.pending(), "de");
}

TEST(CacheCopyTest, GivesUpAReplyLongerThanItsLimit)
{
    CacheCopy copy(10);
    copy.append("0123456789", 10);
    EXPECT_TRUE(copy.usable());
    EXPECT_EQ(copy.bytes(), "0123456789");
    copy.append("x", 1);
    EXPECT_FALSE(copy.usable());
    EXPECT_TRUE(copy.empty());
    copy.append("y", 1);
    EXPECT_TRUE(copy.empty());
}

} // namespace
} // namespace tarvello
