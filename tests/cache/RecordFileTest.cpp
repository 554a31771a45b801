#include "cache/RecordFile.h"

#include "cache/CacheTestSupport.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include <gtest/gtest.h>

namespace tarvello
{
namespace
{

using test::le32;
using test::readBytes;

constexpr size_t Root = 0;
constexpr size_t FreeHead = 7168;
constexpr size_t LevelCount = 7172;

// Node fields at a file offset.
int32_t own(const std::vector<uint8_t>& f, size_t node)
{
    return le32(f, node);
}
int32_t used(const std::vector<uint8_t>& f, size_t node)
{
    return le32(f, node + 4);
}
int32_t leftmost(const std::vector<uint8_t>& f, size_t node)
{
    return le32(f, node + 8);
}
int32_t entryChild(const std::vector<uint8_t>& f, size_t node, size_t pos)
{
    return le32(f, node + 12 + pos);
}
int32_t entryValue(const std::vector<uint8_t>& f, size_t node, size_t pos)
{
    return le32(f, node + 12 + pos + 4);
}
std::string entryKey(const std::vector<uint8_t>& f, size_t node, size_t pos)
{
    return reinterpret_cast<const char*>(f.data() + node + 12 + pos + 8);
}

// Keys of 100 bytes make entries of 109 bytes, so that split points can be worked out by hand.
std::string fixedKey(int i)
{
    char head[8];
    std::snprintf(head, sizeof head, "k%03d", i);
    return std::string(head) + std::string(96, 'x');
}

std::vector<std::pair<std::string, int32_t>> drain(RecordFile& file, bool backwards)
{
    std::vector<std::pair<std::string, int32_t>> out;
    file.startIteration(backwards);
    std::string key;
    int32_t value = 0;
    while (file.nextEntry(key, value) == 1 && out.size() < 2000000)
    {
        out.emplace_back(key, value);
    }
    return out;
}

class RecordFileTest : public ::testing::Test
{
protected:
    test::TempDir dir;
    std::string path = dir.file("INDEX.X");
};

TEST_F(RecordFileTest, NewFileIsABareHeaderWithAnEmptyRoot)
{
    RecordFile file(path, false);
    ASSERT_TRUE(file.isOpen());
    const auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 7176u);
    EXPECT_EQ(own(bytes, Root), 0);
    EXPECT_EQ(used(bytes, Root), 0);
    EXPECT_EQ(leftmost(bytes, Root), -1);
    EXPECT_EQ(le32(bytes, FreeHead), -1);
    EXPECT_EQ(le32(bytes, LevelCount), 1);
    EXPECT_EQ(file.getValue("anything"), -1);
    EXPECT_TRUE(drain(file, false).empty());
    EXPECT_TRUE(drain(file, true).empty());
}

TEST_F(RecordFileTest, EntriesArePackedInKeyOrderInTheRoot)
{
    {
        RecordFile file(path, false);
        ASSERT_EQ(file.putValue("b", 7), 1);
        ASSERT_EQ(file.putValue("a", 5), 1);
        // putValue writes through: the bytes are on disk before close.
        const auto bytes = readBytes(path);
        ASSERT_EQ(bytes.size(), 7176u);
        EXPECT_EQ(used(bytes, Root), 20);
        EXPECT_EQ(entryChild(bytes, Root, 0), -1);
        EXPECT_EQ(entryValue(bytes, Root, 0), 5);
        EXPECT_EQ(entryKey(bytes, Root, 0), "a");
        EXPECT_EQ(bytes[Root + 12 + 9], 0); // NUL after "a"
        EXPECT_EQ(entryChild(bytes, Root, 10), -1);
        EXPECT_EQ(entryValue(bytes, Root, 10), 7);
        EXPECT_EQ(entryKey(bytes, Root, 10), "b");
    }
    // A hand-made file in the same format reads back.
    std::vector<uint8_t> made(7176, 0);
    test::putLe32(made, 4, 2 * 12);
    test::putLe32(made, 8, -1);
    test::putLe32(made, 12, -1);
    test::putLe32(made, 16, 42);
    std::memcpy(made.data() + 20, "abc", 4);
    test::putLe32(made, 24, -1);
    test::putLe32(made, 28, -7);
    std::memcpy(made.data() + 32, "abd", 4);
    test::putLe32(made, FreeHead, -1);
    test::putLe32(made, LevelCount, 1);
    test::writeBytes(path, made);
    RecordFile file(path, false);
    EXPECT_EQ(file.getValue("abc"), 42);
    EXPECT_EQ(file.getValue("abd"), -7);
    EXPECT_EQ(file.getValue("ab"), -1);
}

TEST_F(RecordFileTest, RootSplitMovesContentToTwoNewNodes)
{
    RecordFile file(path, false);
    // 65 entries of 109 bytes fill the root to 7085 bytes; the 66th splits it.
    for (int i = 0; i <= 65; ++i)
    {
        ASSERT_EQ(file.putValue(fixedKey(i), i), 1);
    }
    const auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 7176u + 2 * 7168u);
    // Split point: the last entry beginning before 7085 / 2 + 4 = 3546 is entry 32, at 3488. It goes
    // up as separator; entries 33..64 and the new one go to the right node, allocated first at 7176;
    // what stayed in the root moves to the node at 14344.
    EXPECT_EQ(le32(bytes, LevelCount), 2);
    EXPECT_EQ(le32(bytes, FreeHead), -1);
    EXPECT_EQ(used(bytes, Root), 109);
    EXPECT_EQ(leftmost(bytes, Root), 14344);
    EXPECT_EQ(entryKey(bytes, Root, 0), fixedKey(32));
    EXPECT_EQ(entryChild(bytes, Root, 0), 7176);
    EXPECT_EQ(entryValue(bytes, Root, 0), 32);

    EXPECT_EQ(own(bytes, 7176), 7176);
    EXPECT_EQ(used(bytes, 7176), 33 * 109);
    EXPECT_EQ(leftmost(bytes, 7176), -1);
    EXPECT_EQ(entryKey(bytes, 7176, 0), fixedKey(33));
    EXPECT_EQ(entryKey(bytes, 7176, 32 * 109), fixedKey(65));

    EXPECT_EQ(own(bytes, 14344), 14344);
    EXPECT_EQ(used(bytes, 14344), 32 * 109);
    EXPECT_EQ(leftmost(bytes, 14344), -1);
    EXPECT_EQ(entryKey(bytes, 14344, 0), fixedKey(0));
    EXPECT_EQ(entryKey(bytes, 14344, 31 * 109), fixedKey(31));

    const auto check = file.checkStructure();
    EXPECT_EQ(check.problem, "");
    EXPECT_EQ(check.entries, 66);
    EXPECT_EQ(check.levels, 2);
}

TEST_F(RecordFileTest, MergeAndRootAbsorptionFreeNodesThatAreReusedBeforeGrowth)
{
    {
        RecordFile file(path, false);
        for (int i = 0; i <= 65; ++i)
        {
            ASSERT_EQ(file.putValue(fixedKey(i), i), 1);
        }
        // The left leaf (3488 bytes) is below half; removing its first key merges it with its right
        // neighbour (freeing 7176), the root loses its only entry and absorbs its child (freeing
        // 14344).
        ASSERT_EQ(file.removeKey(fixedKey(0)), 1);
        const auto before = readBytes(path);
        // Freed nodes are written at once; the header waits for the next putValue or close.
        EXPECT_EQ(leftmost(before, 7176), -2);
        EXPECT_EQ(leftmost(before, 14344), -2);
        EXPECT_EQ(le32(before, FreeHead), -1);
        EXPECT_EQ(le32(before, LevelCount), 2);
    }
    auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 7176u + 2 * 7168u);
    EXPECT_EQ(le32(bytes, LevelCount), 1);
    EXPECT_EQ(le32(bytes, FreeHead), 14344);
    EXPECT_EQ(own(bytes, 14344), 7176); // next freed node
    EXPECT_EQ(own(bytes, 7176), -1);
    EXPECT_EQ(own(bytes, Root), 14344); // the absorbed child's own offset came with its image
    EXPECT_EQ(leftmost(bytes, Root), -1);
    EXPECT_EQ(used(bytes, Root), 65 * 109);
    EXPECT_EQ(entryKey(bytes, Root, 0), fixedKey(1));

    {
        RecordFile file(path, false);
        EXPECT_EQ(file.checkStructure().freeNodes, 2);
        ASSERT_EQ(file.putValue(fixedKey(66), 66), 1); // splits the root again
    }
    bytes = readBytes(path);
    EXPECT_EQ(bytes.size(), 7176u + 2 * 7168u) << "freed nodes are reused before the file grows";
    EXPECT_EQ(le32(bytes, FreeHead), -1);
    EXPECT_EQ(le32(bytes, LevelCount), 2);
    EXPECT_EQ(entryChild(bytes, Root, 0), 14344); // the right node took the newest freed node
    EXPECT_EQ(leftmost(bytes, Root), 7176);
    RecordFile file(path, false);
    const auto check = file.checkStructure();
    EXPECT_EQ(check.problem, "");
    EXPECT_EQ(check.entries, 66);
    EXPECT_EQ(check.strayNodes, 0);
}

TEST_F(RecordFileTest, UnderfullLastChildTakesAnEntryFromItsLeftNeighbour)
{
    // Keys of the same 100-byte length that sort just after fixedKey(i): "k000y" > "k000x".
    const auto between = [](int i)
    {
        char head[8];
        std::snprintf(head, sizeof head, "k%03dy", i);
        return std::string(head) + std::string(95, 'x');
    };
    {
        RecordFile file(path, false);
        for (int i = 0; i <= 65; ++i)
        {
            ASSERT_EQ(file.putValue(fixedKey(i), i), 1);
        }
        for (int i = 0; i < 30; ++i)
        {
            ASSERT_EQ(file.putValue(between(i), 100 + i), 1); // all into the left leaf: 62 entries
        }
        // The right leaf (the root's last child) drops to 32 entries, under half. Its left
        // neighbour is too full to merge with, so the separator comes down to the front of the
        // right leaf and the left leaf's last entry goes up in its place.
        ASSERT_EQ(file.removeKey(fixedKey(40)), 1);
    }
    const auto bytes = readBytes(path);
    EXPECT_EQ(bytes.size(), 7176u + 2 * 7168u);
    EXPECT_EQ(used(bytes, Root), 109);
    EXPECT_EQ(entryKey(bytes, Root, 0), fixedKey(31)); // the left leaf's largest key
    EXPECT_EQ(entryValue(bytes, Root, 0), 31);
    EXPECT_EQ(entryChild(bytes, Root, 0), 7176);
    EXPECT_EQ(used(bytes, 14344), 61 * 109);
    EXPECT_EQ(entryKey(bytes, 14344, 60 * 109), fixedKey(30));
    EXPECT_EQ(used(bytes, 7176), 33 * 109);
    EXPECT_EQ(entryKey(bytes, 7176, 0), fixedKey(32));
    EXPECT_EQ(entryValue(bytes, 7176, 0), 32);
    EXPECT_EQ(entryChild(bytes, 7176, 0), -1);
    EXPECT_EQ(entryKey(bytes, 7176, 109), fixedKey(33));
    RecordFile file(path, false);
    EXPECT_EQ(file.checkStructure().problem, "");
}

TEST_F(RecordFileTest, RemovalReachesTheFileOnlyAtTheNextPutValueOrClose)
{
    RecordFile file(path, false);
    ASSERT_EQ(file.putValue("a", 1), 1);
    ASSERT_EQ(file.putValue("b", 2), 1);
    ASSERT_EQ(file.removeKey("a"), 1);
    EXPECT_EQ(file.getValue("a"), -1);
    EXPECT_EQ(used(readBytes(path), Root), 20) << "removeKey does not write";
    ASSERT_EQ(file.putValue("c", 3), 1);
    auto bytes = readBytes(path);
    EXPECT_EQ(used(bytes, Root), 20);
    EXPECT_EQ(entryKey(bytes, Root, 0), "b");
    ASSERT_EQ(file.removeKey("b"), 1);
    file.close();
    bytes = readBytes(path);
    EXPECT_EQ(used(bytes, Root), 10);
    EXPECT_EQ(entryKey(bytes, Root, 0), "c");
    EXPECT_EQ(bytes[Root + 12 + 10], 0) << "the removed entry's bytes are cleared";
}

TEST_F(RecordFileTest, KeyLengthLimitAppliesToAllKeyedOperations)
{
    RecordFile file(path, false);
    const std::string longest(1023, 'k');
    ASSERT_EQ(file.putValue(longest, 9), 1);
    EXPECT_EQ(file.getValue(longest), 9);
    const auto before = readBytes(path);
    for (const auto& key : {std::string(1024, 'k'), std::string(5000, 'z'), std::string("a\0b", 3)})
    {
        EXPECT_EQ(file.putValue(key, 1), 0) << key.size();
        EXPECT_EQ(file.getValue(key), -1);
        EXPECT_EQ(file.removeKey(key), 0);
    }
    EXPECT_EQ(readBytes(path), before);
    EXPECT_EQ(file.removeKey(longest), 1);
}

TEST_F(RecordFileTest, PutValueReplacesAndOrderIsUnsignedBytewise)
{
    RecordFile file(path, false);
    for (const char* key : {"b", "\xff", "ab", "a", "B", ""})
    {
        ASSERT_EQ(file.putValue(key, 1), 1);
    }
    ASSERT_EQ(file.putValue("ab", 77), 1);
    EXPECT_EQ(file.getValue("ab"), 77);
    const std::vector<std::string> expected{"", "B", "a", "ab", "b", "\xff"};
    std::vector<std::string> forward, backward;
    for (const auto& [k, v] : drain(file, false))
    {
        forward.push_back(k);
    }
    for (const auto& [k, v] : drain(file, true))
    {
        backward.push_back(k);
    }
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(backward, std::vector<std::string>(expected.rbegin(), expected.rend()));
    std::string key;
    int32_t value = 0;
    EXPECT_EQ(file.nextEntry(key, value), 0) << "stays at the end";
}

TEST_F(RecordFileTest, NotOpenHandleFailsEveryOperation)
{
    RecordFile file(dir.file("no/such/dir/INDEX.X"), false);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.getValue("a"), -1);
    EXPECT_EQ(file.putValue("a", 1), 0);
    EXPECT_EQ(file.removeKey("a"), 0);
    file.startIteration(false);
    std::string key;
    int32_t value = 0;
    EXPECT_EQ(file.nextEntry(key, value), 0);
}

TEST_F(RecordFileTest, RebuildEmptiesAnExistingFile)
{
    {
        RecordFile file(path, false);
        ASSERT_EQ(file.putValue("kept", 1), 1);
    }
    {
        RecordFile file(path, false);
        EXPECT_EQ(file.getValue("kept"), 1);
    }
    RecordFile file(path, true);
    EXPECT_EQ(file.getValue("kept"), -1);
    EXPECT_EQ(readBytes(path).size(), 7176u);
}

// Random operations on several files at once (so that the shared node cache evicts and writes back
// nodes of one file while working on another), checked against a std::map, with the structure walked
// and the files reopened between rounds.
struct ModelCase
{
    const char* name;
    int minLength;
    int maxLength;
    int keySpace;
    int rounds;
    int minLevels;
};

class RecordFileModelTest : public ::testing::TestWithParam<ModelCase>
{
};

TEST_P(RecordFileModelTest, MatchesAMapThroughSplitsMergesAndReopens)
{
    const ModelCase c = GetParam();
    test::TempDir dir;
    std::mt19937 rng(12345);
    constexpr int Files = 3;
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<RecordFile>> files;
    std::vector<std::map<std::string, int32_t>> models(Files);
    for (int i = 0; i < Files; ++i)
    {
        paths.push_back(dir.file("f" + std::to_string(i) + ".X"));
        files.push_back(std::make_unique<RecordFile>(paths.back(), false));
    }
    const auto makeKey = [&](int n)
    {
        std::mt19937 krng(uint32_t(n) * 2654435761u);
        const int length = c.minLength + int(krng() % uint32_t(c.maxLength - c.minLength + 1));
        std::string key = c.maxLength > 40 ? "http://h" + std::to_string(n % 7) + ".example/" : "";
        key += std::to_string(n) + "/";
        const size_t distinct = key.size();
        while (int(key.size()) < length)
        {
            key.push_back(char('a' + krng() % 26));
        }
        return key.substr(0, std::max(distinct, size_t(length)));
    };
    int maxLevels = 0;
    for (int round = 0; round < c.rounds; ++round)
    {
        // Grow in the first half of the rounds, shrink in the second.
        const bool growing = round < c.rounds / 2;
        for (int step = 0; step < 600; ++step)
        {
            const int f = int(rng() % Files);
            const std::string key = makeKey(int(rng() % uint32_t(c.keySpace)));
            const int op = int(rng() % 10);
            auto& model = models[size_t(f)];
            if (op < (growing ? 6 : 3))
            {
                const auto value = int32_t(rng());
                ASSERT_EQ(files[size_t(f)]->putValue(key, value), 1);
                model[key] = value;
            }
            else if (op < 9)
            {
                ASSERT_EQ(files[size_t(f)]->removeKey(key), model.erase(key) ? 1 : 0);
            }
            else
            {
                const auto it = model.find(key);
                ASSERT_EQ(files[size_t(f)]->getValue(key), it == model.end() ? -1 : it->second);
            }
        }
        for (int f = 0; f < Files; ++f)
        {
            auto& file = *files[size_t(f)];
            const auto& model = models[size_t(f)];
            const std::vector<std::pair<std::string, int32_t>> expected(model.begin(), model.end());
            ASSERT_EQ(drain(file, false), expected) << "round " << round << " file " << f;
            const std::vector<std::pair<std::string, int32_t>> reversed(expected.rbegin(), expected.rend());
            ASSERT_EQ(drain(file, true), reversed);
            const auto check = file.checkStructure();
            ASSERT_EQ(check.problem, "") << "round " << round << " file " << f;
            EXPECT_EQ(check.entries, int64_t(model.size()));
            EXPECT_EQ(check.levels, check.levelCount);
            EXPECT_EQ(check.strayNodes, 0);
            EXPECT_FALSE(file.isDamaged());
            maxLevels = std::max(maxLevels, check.levels);
            if (round % 2 == 1)
            {
                file.close();
                if (f == 0)
                {
                    RecordFile::flushNodeCache();
                }
                ASSERT_TRUE(file.open(paths[size_t(f)], false));
                for (const auto& [k, v] : model)
                {
                    ASSERT_EQ(file.getValue(k), v);
                }
            }
        }
    }
    EXPECT_GE(maxLevels, c.minLevels) << "the case should grow that deep";
}

INSTANTIATE_TEST_SUITE_P(KeyShapes, RecordFileModelTest,
                         ::testing::Values(ModelCase{"UrlLike", 20, 120, 3000, 8, 2},
                                           ModelCase{"Long", 600, 1023, 1500, 6, 3},
                                           ModelCase{"Short", 1, 12, 3000, 8, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordFileTest, SequentialInsertAndRemovalKeepsTheTreeSound)
{
    RecordFile file(path, false);
    constexpr int Count = 3000;
    for (int i = 0; i < Count; ++i)
    {
        ASSERT_EQ(file.putValue(fixedKey(i), i), 1);
    }
    auto check = file.checkStructure();
    ASSERT_EQ(check.problem, "");
    EXPECT_EQ(check.levels, 3);
    EXPECT_EQ(check.levelCount, 3);
    const auto grown = check.fileLength;
    for (int i = Count - 1; i >= 0; i -= 2)
    {
        ASSERT_EQ(file.removeKey(fixedKey(i)), 1);
    }
    for (int i = 0; i < Count; i += 2)
    {
        ASSERT_EQ(file.removeKey(fixedKey(i)), 1) << i;
    }
    check = file.checkStructure();
    ASSERT_EQ(check.problem, "");
    EXPECT_EQ(check.entries, 0);
    EXPECT_EQ(check.levels, 1);
    EXPECT_EQ(check.levelCount, 1);
    EXPECT_EQ(check.nodes + check.strayNodes, 0);
    for (int i = 0; i < Count; ++i)
    {
        ASSERT_EQ(file.putValue(fixedKey(i), i), 1);
    }
    check = file.checkStructure();
    EXPECT_EQ(check.problem, "");
    EXPECT_EQ(check.fileLength, grown) << "the same tree again fits in the freed nodes";
}

} // namespace
} // namespace tarvello
