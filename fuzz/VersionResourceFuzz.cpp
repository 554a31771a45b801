// libs: platform
//
// Reads the file version of an arbitrary file image. Whatever the bytes, the reader stays inside
// them, and a version other than 0 was read from a fixed-info block whose signature is present.

#include "platform/VersionResource.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using tarvello::platform::VersionResource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VersionResource::Reader read = [data, size](uint64_t offset, size_t count, uint8_t* out)
    {
        if (offset > size || count > size - offset)
        {
            std::abort(); // the reader must check bounds before asking
        }
        std::memcpy(out, data + offset, count);
        return true;
    };
    const uint32_t version = VersionResource::fileVersionMs(read, size);
    if (version != 0)
    {
        static const uint8_t signature[] = {0xBD, 0x04, 0xEF, 0xFE};
        if (std::search(data, data + size, signature, signature + 4) == data + size)
        {
            std::abort();
        }
    }
    return 0;
}
