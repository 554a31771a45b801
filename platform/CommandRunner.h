#pragma once

#include <string>
#include <vector>

namespace tarvello::platform
{

// Runs other programs with arguments: a helper whose output is wanted, or a browser that is
// handed a URL and left to run.
class CommandRunner
{
public:
    // Runs path with arguments (no shell involved), standard input from /dev/null, and collects
    // at most maxBytes of its standard output. Waits at most timeoutMs for it to end, then kills
    // it. Returns the exit status (0..255), or -1 when it did not start, was killed or timed out.
    [[nodiscard]] static int capture(const std::string& path, const std::vector<std::string>& arguments,
                                     std::string& output, int timeoutMs = 3000, size_t maxBytes = 65536);

    // Starts path with arguments in a process group of its own and does not wait for it; the
    // child is reaped by a helper that ends at once, so no zombie is left. true when it started.
    [[nodiscard]] static bool startDetached(const std::string& path, const std::vector<std::string>& arguments);

    // The first executable file named name in the directories of PATH ("" when none); a name
    // holding "/" is returned as it is when it is executable.
    [[nodiscard]] static std::string findOnPath(const std::string& name);
};

} // namespace tarvello::platform
