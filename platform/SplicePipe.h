#pragma once

#include "platform/TcpSocket.h"

#include <cstdint>

namespace tarvello::platform
{

// A pipe through which bytes go from one socket to another inside the kernel (splice(2)), never
// copied into the process: a relay's bulk body costs two calls per pipe-full and no user memory.
// Both ends are non-blocking and close-on-exec, closed with the object. What the pipe holds is
// counted here, so the owner can tell an empty pipe from one waiting for its reader.
class SplicePipe
{
public:
    // Asked of the kernel at creation: a larger pipe moves more per call. The kernel may give less
    // (the user's pipe allowance), which only costs calls.
    static constexpr int64_t WantedCapacity = 1024 * 1024;

    SplicePipe();
    SplicePipe(const SplicePipe&) = delete;
    SplicePipe& operator=(const SplicePipe&) = delete;
    ~SplicePipe();

    // The pipe could be made (Linux: always, short of running out of descriptors).
    [[nodiscard]] bool isOpen() const { return readEnd_ >= 0; }
    // Room the pipe was given (bytes).
    [[nodiscard]] int64_t capacity() const { return capacity_; }
    // Bytes moved in and not yet out.
    [[nodiscard]] int64_t held() const { return held_; }

    // Moves at most limit bytes received on socket fd into the pipe (never more than its free
    // room): Done with the count, WouldBlock (nothing to read, or the pipe is full), EndOfStream
    // (the peer closed in order) or Failed (reset, error).
    [[nodiscard]] TcpSocket::IoResult fill(int fd, int64_t limit);
    // Moves what the pipe holds to socket fd: Done with the count (possibly fewer than held: the
    // socket's buffer is full), WouldBlock (none taken), Failed (the peer is gone).
    [[nodiscard]] TcpSocket::IoResult drain(int fd);

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
    int64_t capacity_ = 0;
    int64_t held_ = 0;
};

} // namespace tarvello::platform
