#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvello::platform
{

// A child process started from an executable path with the given arguments, in a process group of its
// own (so that terminating it also ends the helpers it started). The environment and the
// current directory are inherited; descriptors opened close-on-exec stay ours.
//
// One thread may block in waitForExit() while another calls terminate(): the child is reaped
// only after the exit has been recorded under the lock, so terminate() never signals a process
// ID that has been reused by the system.
class Process
{
public:
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Does not end the child; a child that was never waited for is reaped here (without waiting
    // when it still runs).
    ~Process();

    // The started process, or nullptr when the file cannot be executed.
    [[nodiscard]] static std::unique_ptr<Process> start(const std::string& path,
                                                        const std::vector<std::string>& arguments = {});
    // Starts path without keeping a handle: a detached helper reaps it when it ends, so no zombie
    // is left behind. true when the process started.
    [[nodiscard]] static bool startDetached(const std::string& path, const std::vector<std::string>& arguments = {});

    // Blocks until the child ends, reaps it and returns its exit status (the signal number + 128
    // when it was killed). Later calls return the same value at once.
    int waitForExit();
    // true once the child has ended (it may not be reaped yet).
    [[nodiscard]] bool hasExited() const;
    // Asks the child's group to end (SIGTERM), and kills it (SIGKILL) when it is still there
    // after graceMs. Does nothing once the child has ended. Must not be called from the thread
    // that waits in waitForExit() (the grace wait relies on that thread recording the exit).
    void terminate(int graceMs = 3000);

    [[nodiscard]] int pid() const { return pid_; }

private:
    explicit Process(int pid) : pid_(pid) {}
    void signalGroup(int signal);

    const int pid_;
    mutable std::mutex mutex_;
    bool exited_ = false; // the child is a zombie or reaped: no signal may be sent any more
    bool reaped_ = false;
    int status_ = 0;
};

} // namespace tarvello::platform
