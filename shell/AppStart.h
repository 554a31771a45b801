#pragma once

#include "platform/SingleInstance.h"

#include <memory>
#include <string>

namespace tarvello
{

// What has to hold before the Engine may touch the application directory, checked in this order
// so that a start that cannot work changes none of the user's files:
//   1. an application directory exists (or could be made);
//   2. no other instance runs on it: a lock on "TTAR.LCK" inside it (not in the runtime
//      directory, since another user's instance on the same folder has another one), which also
//      proves the folder writable;
//   3. the port can be listened on at 127.0.0.1;
//   4. the control pages' documents are there ("DOC"), copied from the shipped ones when missing.
// The lock is held as long as this object lives.
class AppStart
{
public:
    enum class Outcome
    {
        Ready,
        AlreadyRunning, // another instance holds the folder; message() names its port
        Failed,         // message() says what and why
    };

    explicit AppStart(int port);
    AppStart(const AppStart&) = delete;
    AppStart& operator=(const AppStart&) = delete;
    ~AppStart();

    [[nodiscard]] Outcome run();
    // The one line for the user (Spanish, without a line break) when run() did not give Ready.
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] const std::string& directory() const { return directory_; }
    // The lock; null before run().
    [[nodiscard]] platform::SingleInstance* instance() const { return instance_.get(); }

    // The line for a listen that failed on 127.0.0.1:port (errno error).
    [[nodiscard]] static std::string listenFailure(int port, int error);
    // What an errno value means for the user, in Spanish.
    [[nodiscard]] static std::string reason(int error);

private:
    int port_;
    std::string directory_;
    std::string message_;
    std::unique_ptr<platform::SingleInstance> instance_;
};

} // namespace tarvello
