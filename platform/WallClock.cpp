#include "platform/WallClock.h"

#include <ctime>

namespace tarvello::platform
{

int64_t wallSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}

} // namespace tarvello::platform
