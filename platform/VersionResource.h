#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tarvello::platform
{

// Reads the fixed file version from the version resource of a PE (Windows) executable.
//
// The walk: DOS header "MZ" with the PE header offset at 0x3C; "PE\0\0", the COFF header and the
// optional header (PE32 or PE32+) whose data directory 2 gives the resource table's address; the
// section table maps that address to a file offset; the resource directory is walked through type
// 16 (version), its first name and its first language to a data entry; the data is searched, at
// 4-byte steps, for the fixed-info signature 0xFEEF04BD, and the number two fields after it
// (dwFileVersionMS) is the answer: major version in the high 16 bits, minor in the low 16.
//
// Every offset and size is checked against the file and the resource section; the walk has a fixed
// depth, so offsets that point back into the directory cannot make it loop. Anything that is not
// a well-formed PE file with a version resource (an ELF file, a script, a damaged file) gives 0.
class VersionResource
{
public:
    // Reads size bytes at offset into out; false when they are not all there.
    using Reader = std::function<bool(uint64_t offset, size_t size, uint8_t* out)>;

    // The most significant 32 bits of the file version, or 0 when there is none.
    [[nodiscard]] static uint32_t fileVersionMs(const std::string& path);
    // The same over any byte source of the given total size (used by the fuzz target and tests).
    [[nodiscard]] static uint32_t fileVersionMs(const Reader& read, uint64_t size);
};

} // namespace tarvello::platform
