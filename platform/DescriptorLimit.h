#pragma once

#include <cstdint>

namespace tarvello::platform
{

// The number of files and sockets the process may hold open at once (RLIMIT_NOFILE).

// Raises the soft limit to the hard one (a desktop session often starts programs at 1024 or
// less while allowing far more) and returns the soft limit in force afterwards; 0 when the
// system does not say.
[[nodiscard]] uint64_t raiseDescriptorLimit();

} // namespace tarvello::platform
