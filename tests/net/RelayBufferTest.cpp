#include "net/RelayBuffer.h"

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

TEST(RelayBufferTest, ASlowReaderKeepsOnlyTheMemoryLimitInMemory)
{
    RelayBuffer buffer(10000);
    std::string expected;
    std::string out;
    // The network gives 3000 bytes for every 1000 the browser takes, then the browser catches up.
    for (int round = 0; round < 300; ++round)
    {
        std::string chunk(3000, static_cast<char>('a' + round % 26));
        chunk[round % 3000] = '\0';
        buffer.append(chunk.data(), static_cast<int64_t>(chunk.size()));
        expected += chunk;
        ASSERT_LE(static_cast<int64_t>(buffer.pending().size()), 10000);
        const int64_t take = std::min<int64_t>(1000, static_cast<int64_t>(buffer.pending().size()));
        out.append(buffer.pending().substr(0, static_cast<size_t>(take)));
        buffer.consume(take);
        ASSERT_EQ(buffer.size(), static_cast<int64_t>(expected.size() - out.size()));
    }
    EXPECT_GT(buffer.spooled(), 0);
    while (!buffer.empty())
    {
        ASSERT_FALSE(buffer.pending().empty());
        out.append(buffer.pending());
        buffer.consume(static_cast<int64_t>(buffer.pending().size()));
    }
    EXPECT_TRUE(out == expected);
    EXPECT_EQ(buffer.spooled(), 0);
    // The file is reused once drained.
    buffer.append("xyz", 3);
    EXPECT_EQ(buffer.pending(), "xyz");
}

} // namespace
} // namespace tarvello
