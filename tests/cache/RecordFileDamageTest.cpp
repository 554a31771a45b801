#include "cache/RecordFile.h"

#include "cache/CacheTestSupport.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <tuple>

#include <gtest/gtest.h>

// Damaged and foreign files: every operation must end, stay inside its buffers and never write
// outside the file; answers may be wrong.

namespace tarvello
{
namespace
{

using test::putLe32;

struct CraftedEntry
{
    int32_t child;
    int32_t value;
    std::string key;
};

// Writes one node image at `at` (0 for the root) into `file`, growing it as needed.
void craftNode(std::vector<uint8_t>& file, size_t at, int32_t own, int32_t leftmost,
               const std::vector<CraftedEntry>& entries)
{
    if (file.size() < at + 7168)
    {
        file.resize(at + 7168, 0);
    }
    size_t p = at + 12;
    for (const auto& e : entries)
    {
        ASSERT_LE(p + e.key.size() + 9, at + 7168) << "crafted node overflows";
        putLe32(file, p, e.child);
        putLe32(file, p + 4, e.value);
        std::memcpy(file.data() + p + 8, e.key.c_str(), e.key.size() + 1);
        p += e.key.size() + 9;
    }
    putLe32(file, at, own);
    putLe32(file, at + 4, int32_t(p - at - 12));
    putLe32(file, at + 8, leftmost);
}

std::vector<uint8_t> craftHeader(int32_t freeHead, int32_t levels)
{
    std::vector<uint8_t> file(7176, 0);
    putLe32(file, 8, -1);
    putLe32(file, 7168, freeHead);
    putLe32(file, 7172, levels);
    return file;
}

constexpr size_t nodeAt(int k)
{
    return 7176 + 7168 * size_t(k);
}

// Runs every kind of operation; the iteration bound is what a sound file of that length could hold.
void exercise(const std::string& path)
{
    RecordFile file(path, false);
    ASSERT_TRUE(file.isOpen());
    const auto length = int64_t(std::filesystem::file_size(path));
    const auto walk = [&](bool backwards)
    {
        file.startIteration(backwards);
        std::string key;
        int32_t value = 0;
        int64_t count = 0;
        while (file.nextEntry(key, value) == 1)
        {
            ASSERT_LE(++count, length / 9 + 2) << "iteration does not end";
        }
    };
    walk(false);
    walk(true);
    for (int i = 0; i < 40; ++i)
    {
        const std::string key = "http://h.example/" + std::to_string(i * 7919 % 1000);
        (void)file.getValue(key);
        (void)file.putValue(key, i);
        (void)file.removeKey("http://h.example/" + std::to_string(i * 31 % 1000));
    }
    walk(false);
    walk(true);
    (void)file.checkStructure();
    file.close();
    const auto after = int64_t(std::filesystem::file_size(path));
    // 40 insertions can add at most a few nodes each; a write at a wild offset would show here.
    EXPECT_LE(after, std::max<int64_t>(length, 7176) + 40 * 3 * 7168) << "wrote outside the file";
}

class RecordFileDamageTest : public ::testing::Test
{
protected:
    test::TempDir dir;
    std::string path = dir.file("DONTS.X");

    // A sound file of three levels.
    std::vector<uint8_t> soundFile()
    {
        const std::string source = dir.file("sound.X");
        {
            RecordFile file(source, true);
            for (int i = 0; i < 1200; ++i)
            {
                (void)file.putValue("http://h.example/" + std::to_string(i) + "/" + std::string(size_t(i % 300), 'p'),
                                    i);
            }
        }
        return test::readBytes(source);
    }
};

TEST_F(RecordFileDamageTest, RandomTruncatedAndBitFlippedFilesNeverCrashOrHang)
{
    std::mt19937 rng(7);
    const auto sound = soundFile();
    ASSERT_GT(sound.size(), 10u * 7168);
    for (int round = 0; round < 60; ++round)
    {
        std::vector<uint8_t> bytes;
        switch (round % 4)
        {
        case 0: // random content of random length
            bytes.resize(rng() % (5 * 7168 + 7176));
            for (auto& b : bytes)
            {
                b = uint8_t(rng());
            }
            // Plausible `used` and child fields in the root reach past the header checks.
            if (bytes.size() >= 7176)
            {
                putLe32(bytes, 4, int32_t(rng() % 7157));
                putLe32(bytes, 8, int32_t(7176 + 7168 * (rng() % 4)));
            }
            break;
        case 1: // a sound file cut short
            bytes.assign(sound.begin(), sound.begin() + long(rng() % sound.size()));
            break;
        case 2: // a sound file with flipped bytes, many of them in node headers
            bytes = sound;
            for (int i = 0; i < 30; ++i)
            {
                const size_t node = rng() % (bytes.size() / 7168);
                const size_t base = node == 0 ? 0 : nodeAt(int(node) - 1);
                const size_t at = i % 2 == 0 ? base + rng() % 12 : rng() % bytes.size();
                bytes[std::min(at, bytes.size() - 1)] ^= uint8_t(1 + rng() % 255);
            }
            break;
        default: // child offsets redirected to other nodes: cycles and shared subtrees
            bytes = sound;
            for (int i = 0; i < 6; ++i)
            {
                const size_t node = 1 + rng() % (bytes.size() / 7168 - 1);
                const size_t at = nodeAt(int(node) - 1) + 8;
                if (at + 4 <= bytes.size() && test::le32(bytes, at) != -1)
                {
                    putLe32(bytes, at, int32_t(nodeAt(int(rng() % (bytes.size() / 7168 - 1)))));
                }
            }
            putLe32(bytes, 8, int32_t(nodeAt(int(rng() % 3))));
            break;
        }
        test::writeBytes(path, bytes);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(bytes.size()) + " bytes");
        exercise(path);
    }
}

TEST_F(RecordFileDamageTest, CraftedStructuresAreStopped)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        auto f = craftHeader(-1, 2); // a node that is its own child
        craftNode(f, 0, 0, int32_t(nodeAt(0)), {{int32_t(nodeAt(0)), 1, "m"}});
        craftNode(f, nodeAt(0), int32_t(nodeAt(0)), int32_t(nodeAt(0)), {{int32_t(nodeAt(0)), 2, "c"}});
        cases.push_back({"self cycle", f});
    }
    {
        auto f = craftHeader(-1, 10); // ten levels of leftmost children
        craftNode(f, 0, 0, int32_t(nodeAt(0)), {{int32_t(nodeAt(0)), 1, "z"}});
        for (int k = 0; k < 10; ++k)
        {
            const int32_t next = k == 9 ? -1 : int32_t(nodeAt(k + 1));
            craftNode(f, nodeAt(k), int32_t(nodeAt(k)), next, {{next, k, std::string(1, char('a' + k))}});
        }
        cases.push_back({"too deep", f});
    }
    {
        auto f = craftHeader(-1, 3); // every child of every level is the same node below
        std::vector<CraftedEntry> top, middle;
        for (int i = 0; i < 400; ++i)
        {
            top.push_back({int32_t(nodeAt(0)), i, "t" + std::to_string(1000 + i)});
            middle.push_back({int32_t(nodeAt(1)), i, "m" + std::to_string(1000 + i)});
        }
        craftNode(f, 0, 0, int32_t(nodeAt(0)), top);
        craftNode(f, nodeAt(0), int32_t(nodeAt(0)), int32_t(nodeAt(1)), middle);
        craftNode(f, nodeAt(1), int32_t(nodeAt(1)), -1, {{-1, 5, "leaf"}});
        cases.push_back({"shared subtrees", f});
    }
    {
        auto f = craftHeader(-1, 2); // children outside the file, inside the header, unaligned, freed
        craftNode(f, 0, 0, 100,
                  {{int32_t(nodeAt(5)), 1, "b"}, {int32_t(nodeAt(0)) + 3, 2, "d"}, {int32_t(nodeAt(0)), 3, "f"}});
        craftNode(f, nodeAt(0), -1, -2, {});
        cases.push_back({"wild offsets", f});
    }
    {
        auto f = craftHeader(-1, 1); // `used` past the area, and an entry without its NUL
        craftNode(f, 0, 0, -1, {{-1, 1, "a"}});
        putLe32(f, 4, 7157);
        cases.push_back({"used too large", f});
        auto g = craftHeader(-1, 1);
        craftNode(g, 0, 0, -1, {{-1, 1, "abc"}});
        g[12 + 8 + 3] = 'x';
        cases.push_back({"key without NUL", g});
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::writeBytes(path, c.bytes);
        {
            RecordFile file(path, false);
            (void)file.getValue("c");
            (void)file.getValue("zz");
            file.startIteration(false);
            std::string key;
            int32_t value = 0;
            int count = 0;
            while (file.nextEntry(key, value) == 1)
            {
                ++count;
            }
            EXPECT_LT(count, 1000);
            EXPECT_TRUE(file.isDamaged());
            EXPECT_NE(file.checkStructure().problem, "");
        }
        exercise(path);
    }
}

TEST_F(RecordFileDamageTest, DamagedFreeListFallsBackToGrowth)
{
    struct Case
    {
        const char* name;
        int32_t head;
        int32_t nextOfFreed;
    };
    for (const Case c : {Case{"cycle", int32_t(nodeAt(0)), int32_t(nodeAt(0))}, Case{"outside the file", 1 << 30, -1},
                         Case{"into the header", 4, -1}})
    {
        SCOPED_TRACE(c.name);
        auto f = craftHeader(c.head, 1);
        craftNode(f, 0, 0, -1, {});
        craftNode(f, nodeAt(0), c.nextOfFreed, -2, {});
        test::writeBytes(path, f);
        {
            RecordFile file(path, false);
            for (int i = 0; i < 200; ++i)
            {
                ASSERT_EQ(file.putValue("http://h.example/" + std::to_string(i) + std::string(80, 'q'), i), 1);
            }
            for (int i = 0; i < 200; ++i)
            {
                ASSERT_EQ(file.getValue("http://h.example/" + std::to_string(i) + std::string(80, 'q')), i);
            }
            const auto check = file.checkStructure();
            EXPECT_EQ(check.problem, "");
            EXPECT_LT(check.fileLength, 7176 + 7168 * 12) << "no write at a wild offset";
        }
    }
}

// A sound tree already 8 levels deep cannot grow a ninth: an insertion that needs a split is
// refused and the file stays as it was, while replacing a value still works.
TEST_F(RecordFileDamageTest, ATreeOfEightLevelsRefusesANinth)
{
    // A complete binary tree, one entry per node, except that the leftmost leaf is nearly full.
    std::vector<uint8_t> f = craftHeader(-1, 8);
    int nextNode = 0;
    int nextKey = 0;
    const auto key = [](int n)
    {
        char head[16];
        std::snprintf(head, sizeof head, "k%06d", n);
        return std::string(head);
    };
    const std::string fat(1000, 'f');
    std::function<int32_t(int, bool)> build = [&](int depth, bool leftmost) -> int32_t
    {
        const size_t at = depth == 0 ? 0 : nodeAt(nextNode++);
        if (depth == 7)
        {
            std::vector<CraftedEntry> entries;
            for (int i = 0; i < (leftmost ? 7 : 1); ++i)
            {
                entries.push_back({-1, nextKey, key(nextKey) + (leftmost ? fat : "")});
                ++nextKey;
            }
            craftNode(f, at, int32_t(at), -1, entries);
            return int32_t(at);
        }
        const int32_t left = build(depth + 1, leftmost);
        const int k = nextKey++;
        const int32_t right = build(depth + 1, false);
        craftNode(f, at, depth == 0 ? 0 : int32_t(at), left, {{right, k, key(k)}});
        return int32_t(at);
    };
    build(0, true);
    test::writeBytes(path, f);
    const auto before = test::readBytes(path);

    RecordFile file(path, false);
    const auto check = file.checkStructure();
    ASSERT_EQ(check.problem, "");
    ASSERT_EQ(check.levels, 8);
    EXPECT_EQ(file.getValue(key(3) + fat), 3);
    EXPECT_EQ(file.putValue(key(0) + "g" + std::string(1000, 'g'), 1), 0) << "would split up to a ninth level";
    EXPECT_EQ(test::readBytes(path), before);
    EXPECT_EQ(file.putValue(key(2) + fat, 77), 1);
    EXPECT_EQ(file.getValue(key(2) + fat), 77);
    EXPECT_EQ(file.putValue(key(200) + "a", 5), 1) << "a leaf with room takes it";
    EXPECT_EQ(file.removeKey(key(100)), 1);
    const auto after = file.checkStructure();
    EXPECT_EQ(after.problem, "");
    EXPECT_EQ(after.entries, check.entries);
    EXPECT_FALSE(file.isDamaged());
}

} // namespace
} // namespace tarvello
