#pragma once

#include <cstdint>

namespace tarvello::platform
{

// Seconds since 1970-01-01 00:00:00 UTC by the system's calendar clock (which the user may set:
// only for dates that travel in HTTP fields, never for measuring waits).
[[nodiscard]] int64_t wallSeconds();

} // namespace tarvello::platform
