#include "front/QuietWait.h"

#include <algorithm>
#include <functional>

namespace tarvello
{

void QuietWait::noteQuiet(uint32_t now)
{
    if (!quiet_)
    {
        quiet_ = true;
        quietSinceMs_ = now;
    }
}

void QuietWait::noteRequest(uint32_t now, bool navigation)
{
    if (!quiet_)
    {
        return;
    }
    quiet_ = false;
    if (!navigation)
    {
        notePause(now - quietSinceMs_);
    }
}

void QuietWait::notePause(uint32_t ms)
{
    // A longer quiet is the user reading, not a page still loading.
    if (ms >= LongestMs)
    {
        return;
    }
    pauses_[next_] = ms;
    next_ = (next_ + 1) % Kept;
    count_ = std::min(count_ + 1, Kept);
}

uint32_t QuietWait::waitMs() const
{
    if (count_ == 0)
    {
        return FirstMs;
    }
    std::array<uint32_t, Kept> sorted = pauses_;
    const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(count_);
    std::sort(sorted.begin(), end, std::greater<>());
    // One straggler in Kept loads does not make every later look-ahead wait for it.
    const uint32_t covered = count_ > 1 ? sorted[1] : sorted[0];
    return std::clamp(covered + MarginMs, ShortestMs, LongestMs);
}

} // namespace tarvello
