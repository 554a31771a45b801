#include "platform/VersionResource.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

using tarvello::platform::VersionResource;

namespace
{

// Builds a minimal PE image whose only section holds a version resource.
struct PeFixture
{
    bool wide = false;                   // PE32+ instead of PE32
    uint32_t fileVersionMs = 0x00040047; // 4.71
    bool withVersion = true;             // resource type 16 present (else type 3, an icon)
    uint32_t subdirectoryOffset = 0x18;
    uint32_t dataRvaShift = 0;

    static void put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
    {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    static void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
    {
        put16(b, at, v & 0xFFFF);
        put16(b, at + 2, v >> 16);
    }

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b(0x400, 0);
        b[0] = 'M';
        b[1] = 'Z';
        put32(b, 0x3C, 0x40);
        std::memcpy(&b[0x40], "PE\0\0", 4);
        const uint32_t optionalSize = wide ? 240 : 224;
        put16(b, 0x44, wide ? 0x8664 : 0x14C);
        put16(b, 0x46, 1); // sections
        put16(b, 0x54, optionalSize);
        const size_t optional = 0x58;
        put16(b, optional, wide ? 0x20B : 0x10B);
        const size_t directories = optional + (wide ? 112 : 96);
        put32(b, directories - 4, 16);
        put32(b, directories + 16, 0x1000); // resource table
        put32(b, directories + 20, 0x100);
        const size_t section = optional + optionalSize;
        std::memcpy(&b[section], ".rsrc", 5);
        put32(b, section + 8, 0x200);   // virtual size
        put32(b, section + 12, 0x1000); // virtual address
        put32(b, section + 16, 0x200);  // raw size
        put32(b, section + 20, 0x200);  // raw offset

        const size_t rsrc = 0x200;
        put16(b, rsrc + 14, 1); // root: one numbered entry
        put32(b, rsrc + 16, withVersion ? 16 : 3);
        put32(b, rsrc + 20, 0x80000000u | subdirectoryOffset);
        put16(b, rsrc + 0x18 + 14, 1); // names
        put32(b, rsrc + 0x18 + 16, 1);
        put32(b, rsrc + 0x18 + 20, 0x80000000u | 0x30);
        put16(b, rsrc + 0x30 + 14, 1); // languages
        put32(b, rsrc + 0x30 + 16, 0x409);
        put32(b, rsrc + 0x30 + 20, 0x48);
        put32(b, rsrc + 0x48, 0x1000 + 0x58 + dataRvaShift); // data entry
        put32(b, rsrc + 0x4C, 92);
        const size_t info = rsrc + 0x58;
        put16(b, info, 92);
        put16(b, info + 2, 52);
        const char* key = "VS_VERSION_INFO";
        for (size_t i = 0; key[i] != '\0'; ++i)
        {
            b[info + 6 + 2 * i] = static_cast<uint8_t>(key[i]);
        }
        put32(b, info + 40, 0xFEEF04BD);
        put32(b, info + 44, 0x00010000);
        put32(b, info + 48, fileVersionMs);
        put32(b, info + 52, 0x00000000);
        return b;
    }
};

uint32_t versionOf(const std::vector<uint8_t>& image)
{
    const VersionResource::Reader read = [&image](uint64_t offset, size_t size, uint8_t* out)
    {
        if (offset > image.size() || size > image.size() - offset)
        {
            return false;
        }
        std::memcpy(out, image.data() + offset, size);
        return true;
    };
    return VersionResource::fileVersionMs(read, image.size());
}

TEST(VersionResourceTest, ReadsFixedFileVersionFromPe32AndPe32Plus)
{
    PeFixture fixture;
    EXPECT_EQ(0x00040047u, versionOf(fixture.bytes()));
    fixture.wide = true;
    fixture.fileVersionMs = 0x00030002;
    EXPECT_EQ(0x00030002u, versionOf(fixture.bytes()));

    const tarvello::test::TempDir dir;
    const std::string path = dir.file("version-test.exe");
    const std::vector<uint8_t> image = fixture.bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    EXPECT_EQ(0x00030002u, VersionResource::fileVersionMs(path));
}

TEST(VersionResourceTest, AnythingElseGivesZero)
{
    PeFixture noVersion;
    noVersion.withVersion = false;
    PeFixture looping; // the name directory points back at the root
    looping.subdirectoryOffset = 0;
    PeFixture outside;
    outside.subdirectoryOffset = 0x7FFFFFF0;
    PeFixture dataOutside;
    dataOutside.dataRvaShift = 0x7FFFFFFF;
    PeFixture dataAtEnd; // data starts in the section but runs past its end
    dataAtEnd.dataRvaShift = 0x200 - 0x58 - 40;

    for (const auto& image : {noVersion.bytes(), looping.bytes(), outside.bytes(), dataOutside.bytes(),
                              dataAtEnd.bytes(), std::vector<uint8_t>{'M', 'Z'},
                              std::vector<uint8_t>{0x7F, 'E', 'L', 'F', 2, 1, 1, 0}, std::vector<uint8_t>{}})
    {
        EXPECT_EQ(0u, versionOf(image));
    }
    EXPECT_EQ(0u, VersionResource::fileVersionMs("/nonexistent/IEXPLORE.EXE"));
    EXPECT_EQ(0u, VersionResource::fileVersionMs("/bin/sh"));
    EXPECT_EQ(0u, VersionResource::fileVersionMs("/tmp"));
}

TEST(VersionResourceTest, EveryTruncationGivesZero)
{
    const std::vector<uint8_t> image = PeFixture().bytes();
    // The fixed part ends at 0x258 + 56; any cut before it loses the answer.
    for (size_t size = 0; size < 0x258 + 52; ++size)
    {
        EXPECT_EQ(0u, versionOf(std::vector<uint8_t>(image.begin(), image.begin() + size))) << size;
    }
}

} // namespace
