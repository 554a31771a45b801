#include "prefetch/PageContext.h"

namespace tarvello
{

void PageContext::open(int tag, uint32_t count)
{
    for (int i = SlotCount - 1; i >= 0; --i)
    {
        Slot& slot = slots_[static_cast<size_t>(i)];
        if (slot.tag == -1)
        {
            slot.tag = tag;
            slot.count = count;
            return;
        }
    }
}

void PageContext::close(int tag)
{
    for (Slot& slot : slots_)
    {
        if (slot.tag == tag)
        {
            slot = Slot{};
            return;
        }
    }
}

} // namespace tarvello
