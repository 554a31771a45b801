#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tarvello
{

// Saves data files while the proxy runs, a while after they change, so that a killed process
// (kill -9, a power cut, a desktop session ended at logout) loses only the last moments of the
// run instead of all of it.
//
// Each file is given as two operations: changed (there is something not yet on disk) and save.
// Once a change is seen, the file is saved delayMs later with everything that changed meanwhile:
// the delay runs from the first unsaved change, not the last, so that a steady stream of changes
// cannot put the save off for ever, and a file is written at most once per delay. A save that
// fails leaves the file changed, and it is tried again one delay later.
//
// Time comes from the caller (32-bit wrapping millisecond ticks), so tests drive it directly.
class SaveSchedule
{
public:
    void add(std::function<bool()> changed, std::function<void()> save, uint32_t delayMs);
    // Called on the loop's periodic pass with the current tick.
    void poll(uint32_t now);

private:
    struct Entry
    {
        std::function<bool()> changed;
        std::function<void()> save;
        uint32_t delayMs = 0;
        bool pending = false;
        uint32_t dueMs = 0;
    };
    std::vector<Entry> entries_;
};

} // namespace tarvello
