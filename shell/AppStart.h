#pragma once

#include "platform/SingleInstance.h"

#include <memory>
#include <string>

namespace tarvello
{

// What has to hold before the Engine may touch the application directory, checked in this order
// so that a start that cannot work changes none of the user's files:
//   1. an application directory exists, or could be made (it is made only once every check
//      passed);
//   2. no other instance runs on it: a lock on "TTAR.LCK" inside it (not in the runtime
//      directory, since another user's instance on the same folder has another one), tried first
//      only when the file exists (only then can another instance hold it);
//   3. the folder is writable;
//   4. the port can be listened on at 127.0.0.1;
//   5. the control pages' documents are shipped (or the folder has its own "DOC").
// Then the folder is made, the lock taken, and "DOC" copied from the shipped documents or brought
// up to date with them (see updateDocuments). The lock is held as long as this object lives.
class AppStart
{
public:
    enum class Outcome
    {
        Ready,
        AlreadyRunning, // another instance holds the folder; message() names its port
        Failed,         // message() says what and why
    };

    // windowed: the instance will have a window to raise (the desktop), else it is headless.
    AppStart(int port, bool windowed);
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
    // Takes the lock: Ready when held, else the outcome with its message.
    [[nodiscard]] Outcome acquireLock();

    int port_;
    bool windowed_;
    std::string directory_;
    std::string message_;
    std::unique_ptr<platform::SingleInstance> instance_;
};

} // namespace tarvello
