#pragma once

#include <atomic>

namespace tarvello::platform
{

// Waits, on a helper thread, for a process that is not our child to end (a browser that an
// earlier start of it had left running). The wait can be cancelled from another thread.
class ProcessWatch
{
public:
    explicit ProcessWatch(int pid);
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    ~ProcessWatch();

    // Blocks until the process ends (true) or cancel() is called (false). A process that is
    // already gone ends the wait at once.
    bool waitForExit();
    // Thread-safe; ends a wait in progress and every later one.
    void cancel();

private:
    int pid_;
    int pidFd_ = -1;
    int cancelFd_ = -1;
    std::atomic<bool> cancelled_{false};
};

} // namespace tarvello::platform
