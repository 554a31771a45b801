/*
 * Exercises a byte buffer that grows at its end, is drained from its front and can be written to
 * or filled from files. Capacities are pinned to exact figures, because growth depends on both the
 * spare room and the size of the append. Calls report 1 for success and 0 for refusal, so steps
 * that later checks build on use ASSERT_EQ.
 */
#include "foundation/ByteBuffer.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvello
{
namespace
{

using test::TempDir;

// The explicit length keeps NUL bytes, which building from the pointer alone would cut off. An
// empty buffer is answered without reading data(), which is null after clear().
std::string contents(const ByteBuffer& b)
{
    return b.length() == 0 ? std::string() : std::string(b.data(), static_cast<size_t>(b.length()));
}

TEST(ByteBufferTest, GrowthRule)
{
    ByteBuffer b(0, 32000);
    const std::string k1000(1000, 'a');
    ASSERT_EQ(b.append(k1000.data(), 1000), 1);
    // Nothing fits into a capacity of 0, so the storage becomes the 1000 bytes needed plus 32000
    // spare.
    EXPECT_EQ(b.capacity(), 33000);
    EXPECT_EQ(b.capacity() - b.length(), 32000);

    const std::string more(32500, 'b'); // 500 bytes more than the spare room
    ASSERT_EQ(b.append(more.data(), static_cast<int64_t>(more.size())), 1);
    EXPECT_EQ(b.length(), 33500);
    // This append is larger than the increment and gets an exact fit, 1000 + 32500, with no spare
    // room. The next single byte must therefore grow the storage again, to 33501 + 32000.
    EXPECT_EQ(b.capacity(), 33500);

    ASSERT_EQ(b.append("c", 1), 1);
    EXPECT_EQ(b.capacity() - b.length(), 32000);
    EXPECT_EQ(contents(b), k1000 + more + "c");

    // In place while it fits.
    ASSERT_EQ(b.append(k1000.data(), 1000), 1);
    EXPECT_EQ(b.capacity() - b.length(), 31000);
}

TEST(ByteBufferTest, ExactInitialCapacityAndOversizedSpare)
{
    ByteBuffer exact(10, 32000);
    ASSERT_EQ(exact.append("hello", 5), 1);
    ASSERT_EQ(exact.append("world", 5), 1);
    EXPECT_EQ(exact.capacity(), 10);
    EXPECT_EQ(contents(exact), "helloworld");

    // A spare room above the increment never yields storage smaller than the bytes in use.
    ByteBuffer roomy(100, 10);
    const std::string big(150, 'x');
    ASSERT_EQ(roomy.append(big.data(), 150), 1);
    EXPECT_GE(roomy.capacity(), 150);
    EXPECT_EQ(contents(roomy), big);

    EXPECT_EQ(roomy.append(nullptr, 0), 1);
    EXPECT_EQ(roomy.append("x", -1), 0);
    EXPECT_EQ(roomy.length(), 150);
}

TEST(ByteBufferTest, NulBytesAndConsume)
{
    ByteBuffer b(0, 16);
    const std::string bytes("a\0b\0\0c", 6);
    ASSERT_EQ(b.append(bytes.data(), 6), 1);
    EXPECT_EQ(contents(b), bytes);

    b.consume(2);
    EXPECT_EQ(contents(b), std::string("b\0\0c", 4));
    ASSERT_EQ(b.append("de", 2), 1);
    EXPECT_EQ(contents(b), std::string("b\0\0cde", 6));
    b.consume(5); // the rest moves to the front
    EXPECT_EQ(contents(b), "e");
    ASSERT_EQ(b.append(bytes.data(), 6), 1);
    EXPECT_EQ(contents(b), "e" + bytes);
    b.consume(100);
    EXPECT_EQ(b.length(), 0);
    // The first append set this to 6 + 16. Later contents of at most 7 bytes fit into it, and
    // consuming more than is held empties the buffer without releasing storage.
    EXPECT_EQ(b.capacity(), 22);

    // The relay pattern: many appends and partial sends keep every byte in order.
    ByteBuffer relay(0, 32000);
    std::string expected;
    std::string seen;
    for (int i = 0; i < 2000; ++i)
    {
        const std::string chunk(static_cast<size_t>(i % 97 + 1), static_cast<char>(i));
        ASSERT_EQ(relay.append(chunk.data(), static_cast<int64_t>(chunk.size())), 1);
        expected += chunk;
        // Half plus one stays within the length held: 1 gives 1, 2 gives 2, 97 gives 49. The bytes
        // have to be copied out before consume() drops them.
        const int64_t send = relay.length() / 2 + 1;
        seen.append(relay.data(), static_cast<size_t>(send));
        relay.consume(send);
    }
    seen += contents(relay);
    EXPECT_EQ(seen, expected);

    b.clear();
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_EQ(b.data(), nullptr);
}

TEST(ByteBufferTest, Files)
{
    TempDir dir;
    const std::string path = dir.file("page");
    const std::string bytes("x\0y\r\nz", 6);

    ByteBuffer b;
    ASSERT_EQ(b.append(bytes.data(), 6), 1);
    ASSERT_EQ(b.saveFile(path, 0), 1);
    EXPECT_EQ(TempDir::read(path), bytes);
    ASSERT_EQ(b.saveFile(path, 1), 1);
    EXPECT_EQ(TempDir::read(path), bytes + bytes);
    ASSERT_EQ(b.saveFile(path, 0), 1);
    EXPECT_EQ(TempDir::read(path), bytes);

    ByteBuffer loaded;
    ASSERT_EQ(loaded.append("<", 1), 1);
    ASSERT_EQ(loaded.loadFile(path), 1); // appends
    EXPECT_EQ(contents(loaded), "<" + bytes);

    const std::string empty = dir.file("empty");
    TempDir::write(empty, "");
    // An empty file yields the same 0 as a missing one or a directory, and none of the three
    // disturbs what was loaded before.
    EXPECT_EQ(loaded.loadFile(empty), 0);
    EXPECT_EQ(loaded.loadFile(dir.file("missing")), 0);
    EXPECT_EQ(loaded.loadFile(dir.path().string()), 0);
    EXPECT_EQ(contents(loaded), "<" + bytes);

    EXPECT_EQ(b.saveFile(dir.file("no/dir/file"), 0), 0);
    EXPECT_EQ(b.saveFile(dir.file("no/dir/file"), 1), 0);
}

} // namespace
} // namespace tarvello
