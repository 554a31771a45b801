#pragma once

#include <string>

namespace tarvello::platform
{

// Keeps one running instance per lock file. The first instance holds an exclusive lock on the
// lock file, writes its process number and port into it once it is sure to run (publish), and
// listens on a Unix-domain socket; a
// later start finds the lock taken, reads the running instance's port, and may connect to that
// socket (which is the request "raise your window"). The lock goes with the process, so an
// instance that was killed never blocks the next start; the file itself stays.
class SingleInstance
{
public:
    // socketPath "" means no raise socket.
    SingleInstance(std::string lockPath, std::string socketPath);
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

    // 1: this process is the first instance (the lock is held until destruction); 0: another
    // instance holds the lock; -1: the lock file could not be made or locked (error() says why).
    [[nodiscard]] int acquire();
    // The errno of a failed acquire.
    [[nodiscard]] int error() const { return error_; }

    // First instance: records port in the lock file, for a later start to name, and whether this
    // instance has a window to raise (a headless one, the user service, has none).
    void publish(int port, bool windowed = true);
    // After acquire() gave 0: the port the running instance recorded (0 when none is recorded; while
    // the running instance starts, that of the folder's previous run).
    [[nodiscard]] int runningPort() const;
    // After acquire() gave 0: the running instance recorded that it has no window.
    [[nodiscard]] bool runningHeadless() const;
    // After acquire() gave 0: asks the running instance to raise its window.
    void knock() const;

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
    int error_ = 0;
};

} // namespace tarvello::platform
