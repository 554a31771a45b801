/*
 * Finds the major and minor file version of a Windows executable (PE format) by walking its
 * headers, section table and resource tree, without loading it as a program. The path overload
 * wraps a file descriptor in a Reader and hands it to the Reader overload, which runs one PeReader
 * over it. PeReader first collects the sections, because mapRva needs them to turn the image's
 * virtual addresses into file offsets, and then descends the resource tree with findEntry. Offsets
 * taken from the file are checked against the file size before a read. A result of 0 stands for
 * any failure, and also for a recorded version of 0.0.
 */
#include "platform/VersionResource.h"

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvello::platform
{

namespace
{

constexpr uint32_t FixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t VersionResourceType = 16;
constexpr uint32_t MaxSections = 96;
// A version resource is a few kilobytes; anything far larger is not one.
constexpr uint32_t MaxVersionResourceSize = 1u << 20;

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Each byte is widened to uint32_t before the shift; as an int, a top byte of 0x80 or more would
// be shifted into the sign bit.
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

struct SectionHeader
{
    uint32_t virtualSize;
    uint32_t virtualAddress;
    uint32_t rawSize;
    uint32_t rawOffset;
};

// Holds the Reader by reference, so the Reader must outlive it. fileVersionMs appends to
// sections_, so one object serves one run.
class PeReader
{
public:
    PeReader(const VersionResource::Reader& read, uint64_t size) : read_(read), size_(size) {}

    bool bytes(uint64_t offset, size_t count, uint8_t* out) const
    {
        // Subtracting after the first comparison avoids offset + count, which could wrap around
        // for a huge offset and pass the test.
        return offset <= size_ && count <= size_ - offset && read_(offset, count, out);
    }

    bool u32(uint64_t offset, uint32_t& out) const
    {
        uint8_t buffer[4];
        if (!bytes(offset, 4, buffer))
        {
            return false;
        }
        out = le32(buffer);
        return true;
    }

    // The result holds the major number in the upper 16 bits and the minor in the lower:
    // 0x000A0002 is 10.2.
    uint32_t fileVersionMs()
    {
        uint8_t dos[64];
        if (!bytes(0, sizeof dos, dos) || dos[0] != 'M' || dos[1] != 'Z')
        {
            return 0;
        }
        // The four bytes at 0x3C are the last of the 64 read, and give the file offset of the PE
        // signature.
        const uint64_t pe = le32(dos + 0x3C);
        uint8_t coff[24];
        if (!bytes(pe, sizeof coff, coff) || coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0)
        {
            return 0;
        }
        // coff starts with the 4-byte signature, so these offsets are 2 and 16 within the 20-byte
        // COFF header that follows it.
        const uint32_t sectionCount = le16(coff + 6);
        const uint32_t optionalSize = le16(coff + 20);
        const uint64_t optional = pe + 24;
        uint8_t magic[2];
        if (sectionCount == 0 || sectionCount > MaxSections || !bytes(optional, 2, magic))
        {
            return 0;
        }
        const uint16_t kind = le16(magic);
        uint32_t countOffset = 0;
        if (kind == 0x10B)
        {
            countOffset = 92;
        }
        else if (kind == 0x20B)
        {
            countOffset = 108;
        }
        else
        {
            return 0;
        }
        uint32_t directoryCount = 0;
        uint32_t resourceRva = 0;
        uint32_t resourceSize = 0;
        // The data directories follow the 4-byte count, 8 bytes each, and the resource one is
        // third. For kind 0x10B it lies at 92 + 4 + 16 = 112 in the optional header, which must
        // then be at least 120 bytes long to contain it.
        const uint64_t resourceEntry = optional + countOffset + 4 + 2 * 8;
        if (optionalSize < countOffset + 4 + 3 * 8 || !u32(optional + countOffset, directoryCount) ||
            directoryCount < 3 || !u32(resourceEntry, resourceRva) || !u32(resourceEntry + 4, resourceSize) ||
            resourceRva == 0)
        {
            return 0;
        }

        // The section table begins after the optional header's stated size, not after a fixed one.
        const uint64_t table = optional + optionalSize;
        for (uint32_t i = 0; i < sectionCount; ++i)
        {
            uint8_t raw[40];
            if (!bytes(table + 40ull * i, sizeof raw, raw))
            {
                return 0;
            }
            sections_.push_back(SectionHeader{le32(raw + 8), le32(raw + 12), le32(raw + 16), le32(raw + 20)});
        }

        // The resource directory's offsets are relative to its start; its extent is the part of
        // the section that holds it from resourceRva on.
        uint64_t base = 0;
        uint64_t limit = 0;
        if (!mapRva(resourceRva, base, limit))
        {
            return 0;
        }
        const uint64_t extent = limit;

        uint32_t entry = 0;
        // The tree has three levels: type, name, language. The top bit of an entry's data field
        // marks a subdirectory, so it must be set after the first two lookups and clear after the
        // third; the other 31 bits are the offset from base.
        if (!findEntry(base, extent, 0, VersionResourceType, true, entry) || (entry & 0x80000000u) == 0)
        {
            return 0;
        }
        if (!findEntry(base, extent, entry & 0x7FFFFFFFu, 0, false, entry) || (entry & 0x80000000u) == 0)
        {
            return 0;
        }
        if (!findEntry(base, extent, entry & 0x7FFFFFFFu, 0, false, entry) || (entry & 0x80000000u) != 0)
        {
            return 0;
        }
        uint32_t dataRva = 0;
        uint32_t dataSize = 0;
        if (static_cast<uint64_t>(entry) + 8 > extent || !u32(base + entry, dataRva) ||
            !u32(base + entry + 4, dataSize) || dataSize == 0 || dataSize > MaxVersionResourceSize)
        {
            return 0;
        }
        uint64_t dataOffset = 0;
        uint64_t dataLimit = 0;
        // dataRva is relative to the image, unlike the directory offsets, so it goes through
        // mapRva again. The whole resource must lie in its section's file data before a buffer of
        // dataSize is filled.
        if (!mapRva(dataRva, dataOffset, dataLimit) || dataSize > dataLimit)
        {
            return 0;
        }
        std::vector<uint8_t> data(dataSize);
        if (!bytes(dataOffset, data.size(), data.data()))
        {
            return 0;
        }
        // The fixed part follows the header and the UTF-16 key, aligned on 4 bytes from the start.
        for (size_t i = 0; i + 12 <= data.size(); i += 4)
        {
            if (le32(data.data() + i) == FixedInfoSignature)
            {
                // The file version's upper half is the third 32-bit field from the signature,
                // hence offset 8 and the 12 bytes the loop condition demands.
                return le32(data.data() + i + 8);
            }
        }
        return 0;
    }

private:
    // File offset of a relative virtual address and how many bytes of its section's raw data
    // follow it in the file.
    bool mapRva(uint32_t rva, uint64_t& offset, uint64_t& available) const
    {
        for (const SectionHeader& section : sections_)
        {
            // For a section at address 0x4000 with rawSize 0x600 and rawOffset 0x2200, rva 0x4100
            // gives delta 0x100, offset 0x2300 and 0x500 bytes available.
            const uint64_t extent = std::max(section.virtualSize, section.rawSize);
            if (rva >= section.virtualAddress && rva - section.virtualAddress < extent)
            {
                const uint64_t delta = rva - section.virtualAddress;
                // Past rawSize the section exists only in memory, filled with zeros by the loader,
                // so there are no file bytes to point at.
                if (delta >= section.rawSize)
                {
                    return false;
                }
                offset = static_cast<uint64_t>(section.rawOffset) + delta;
                available = section.rawSize - delta;
                if (offset > size_)
                {
                    return false;
                }
                available = std::min<uint64_t>(available, size_ - offset);
                return true;
            }
        }
        return false;
    }

    // In the directory at offset dir (relative to the resource base), the entry whose id equals id
    // (byId), or the first entry (named or numbered) otherwise; entry receives its data field.
    bool findEntry(uint64_t base, uint64_t extent, uint64_t dir, uint32_t id, bool byId, uint32_t& entry) const
    {
        uint8_t header[16];
        if (dir + 16 > extent || !bytes(base + dir, sizeof header, header))
        {
            return false;
        }
        // The header counts named and numbered entries separately; they lie one after the other,
        // so a single loop covers both. Checking their total size against extent also bounds that
        // loop.
        const uint64_t count = static_cast<uint64_t>(le16(header + 12)) + le16(header + 14);
        if (count == 0 || dir + 16 + count * 8 > extent)
        {
            return false;
        }
        for (uint64_t i = 0; i < count; ++i)
        {
            uint8_t raw[8];
            if (!bytes(base + dir + 16 + i * 8, sizeof raw, raw))
            {
                return false;
            }
            const uint32_t name = le32(raw);
            if (!byId || name == id)
            {
                entry = le32(raw + 4);
                return true;
            }
        }
        return false;
    }

    const VersionResource::Reader& read_;
    uint64_t size_;
    std::vector<SectionHeader> sections_;
};

} // namespace

uint32_t VersionResource::fileVersionMs(const Reader& read, uint64_t size)
{
    PeReader reader(read, size);
    return reader.fileVersionMs();
}

uint32_t VersionResource::fileVersionMs(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return 0;
    }
    struct stat info
    {
    };
    uint32_t version = 0;
    // Only a regular file has an st_size that can serve as the limit for the reads.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    {
        const Reader read = [fd](uint64_t offset, size_t count, uint8_t* out)
        {
            size_t done = 0;
            // pread may return fewer bytes than asked, so the rest is requested again. Reaching
            // the end early, as when the file shrinks meanwhile, fails the read and leads to
            // version 0.
            while (done < count)
            {
                const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
                if (n <= 0)
                {
                    return false;
                }
                done += static_cast<size_t>(n);
            }
            return true;
        };
        version = fileVersionMs(read, static_cast<uint64_t>(info.st_size));
    }
    ::close(fd);
    return version;
}

} // namespace tarvello::platform
