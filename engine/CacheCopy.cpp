#include "engine/CacheCopy.h"

namespace tarvello
{

void CacheCopy::append(const char* bytes, int64_t length)
{
    if (overflowed_ || length <= 0)
    {
        return;
    }
    if (static_cast<int64_t>(bytes_.size()) + length > limit_)
    {
        overflowed_ = true;
        std::string().swap(bytes_);
        return;
    }
    bytes_.append(bytes, static_cast<size_t>(length));
}

} // namespace tarvello
