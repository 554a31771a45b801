/*
 * Keeps each entry either idle, asking changed on every poll, or pending, when nothing is asked
 * until dueMs has come.
 */
#include "stores/SaveSchedule.h"

#include <utility>

namespace tarvello
{

void SaveSchedule::add(std::function<bool()> changed, std::function<void()> save, uint32_t delayMs)
{
    Entry entry;
    entry.changed = std::move(changed);
    entry.save = std::move(save);
    entry.delayMs = delayMs;
    entries_.push_back(std::move(entry));
}

void SaveSchedule::poll(uint32_t now)
{
    for (Entry& entry : entries_)
    {
        if (!entry.pending)
        {
            if (entry.changed())
            {
                entry.pending = true;
                entry.dueMs = now + entry.delayMs;
            }
            continue;
        }
        // The signed difference survives the wrap of the tick: due at 4294967290 and now 4 gives
        // 10, so it is due.
        if (static_cast<int32_t>(now - entry.dueMs) >= 0)
        {
            entry.pending = false;
            // Asked again, since nothing may be left to save by now.
            if (entry.changed())
            {
                entry.save();
            }
            // Still changed (the save failed): saved again one delay from now.
            if (entry.changed())
            {
                entry.pending = true;
                entry.dueMs = now + entry.delayMs;
            }
        }
    }
}

} // namespace tarvello
