#pragma once

#include <string>

namespace tarvello::platform
{

// Keeps one running instance per user. The first instance holds an exclusive lock on
// "<name>.lock" in a private runtime directory and listens on the Unix-domain socket
// "<name>.raise" beside it; a later start finds the lock taken, connects to that socket (which is
// the request "raise your window") and ends. The lock goes with the process, so an instance that
// was killed never blocks the next start.
class SingleInstance
{
public:
    SingleInstance(std::string directory, std::string name);
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

    // 1: this process is the first instance (the lock is held until destruction); 0: another
    // instance runs and has been asked to raise its window; -1: the lock could not be made (the
    // directory is missing or not writable), in which case the caller runs on its own.
    [[nodiscard]] int acquire();

    // The listening descriptor of the raise socket (readable when a later start has knocked),
    // -1 when there is none. Non-blocking.
    [[nodiscard]] int raiseFd() const { return listenFd_; }
    // Accepts every pending knock; returns how many there were.
    [[nodiscard]] int takeRaiseRequests();

private:
    std::string lockPath_;
    std::string socketPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
};

} // namespace tarvello::platform
