#pragma once

#include "foundation/ByteBuffer.h"
#include "foundation/Url.h"

#include <string>

namespace tarvello
{

// Whole replies kept per address (the disk cache's operations that a look-ahead fetch uses on
// the store of interrupted downloads).
class ReplyStore
{
public:
    virtual ~ReplyStore() = default;
    // True and the path of the file holding the reply when the address is stored.
    [[nodiscard]] virtual bool lookup(const Url& url, std::string& path) = 0;
    // 1 when stored, 0 on failure. An address stored again replaces its file.
    virtual int store(const Url& url, const ByteBuffer& reply, bool anticipated, bool secondary) = 0;
};

} // namespace tarvello
