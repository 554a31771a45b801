#include "platform/Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarvello::platform
{

namespace
{

int decodeStatus(int status)
{
    if (WIFEXITED(status))
    {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status))
    {
        return 128 + WTERMSIG(status);
    }
    return 0;
}

int spawn(const std::string& path, const std::vector<std::string>& arguments)
{
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
    {
        return -1;
    }
    // A group of its own: terminating the browser ends its helper processes too, and a Ctrl-C
    // typed at our terminal is ours to handle, not the browser's.
    posix_spawnattr_setpgroup(&attr, 0);
    // The child starts with default signal handling whatever this process has changed.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
    {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
    {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

void reapInBackground(int pid)
{
    std::thread(
        [pid]
        {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        })
        .detach();
}

} // namespace

std::unique_ptr<Process> Process::start(const std::string& path, const std::vector<std::string>& arguments)
{
    const int pid = spawn(path, arguments);
    if (pid <= 0)
    {
        return nullptr;
    }
    return std::unique_ptr<Process>(new Process(pid));
}

bool Process::startDetached(const std::string& path, const std::vector<std::string>& arguments)
{
    const int pid = spawn(path, arguments);
    if (pid <= 0)
    {
        return false;
    }
    reapInBackground(pid);
    return true;
}

Process::~Process()
{
    const std::lock_guard lock(mutex_);
    if (reaped_)
    {
        return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0)
    {
        reapInBackground(pid_);
    }
}

int Process::waitForExit()
{
    {
        const std::lock_guard lock(mutex_);
        if (reaped_)
        {
            return status_;
        }
    }
    // Wait without reaping, so that the PID stays ours until the exit is recorded.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR)
    {
    }
    const std::lock_guard lock(mutex_);
    exited_ = true;
    if (!reaped_)
    {
        int status = 0;
        int rc;
        while ((rc = waitpid(pid_, &status, 0)) < 0 && errno == EINTR)
        {
        }
        status_ = rc == pid_ ? decodeStatus(status) : 0;
        reaped_ = true;
    }
    return status_;
}

bool Process::hasExited() const
{
    const std::lock_guard lock(mutex_);
    if (exited_)
    {
        return true;
    }
    siginfo_t info{};
    // Still unreaped here (reaping happens only after exited_ is set), so the PID is ours.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
    {
        return true;
    }
    return false;
}

void Process::signalGroup(int signal)
{
    const std::lock_guard lock(mutex_);
    if (exited_)
    {
        return;
    }
    // The group may already be gone when the leader's helpers have all ended and the leader is
    // a zombie; the leader itself is signalled in any case.
    if (kill(-pid_, signal) != 0)
    {
        kill(pid_, signal);
    }
}

void Process::terminate(int graceMs)
{
    signalGroup(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (hasExited())
        {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    signalGroup(SIGKILL);
}

} // namespace tarvello::platform
