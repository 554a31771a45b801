#include "platform/CommandRunner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvello::platform
{

namespace
{

std::vector<char*> argv(const std::string& path, const std::vector<std::string>& arguments)
{
    std::vector<char*> result;
    result.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments)
    {
        result.push_back(const_cast<char*>(argument.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

void waitQuietly(pid_t pid)
{
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }
}

} // namespace

int CommandRunner::capture(const std::string& path, const std::vector<std::string>& arguments, std::string& output,
                           int timeoutMs, size_t maxBytes)
{
    output.clear();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args = argv(path, arguments);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0)
    {
        ::close(pipeFds[0]);
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    char chunk[4096];
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
        {
            timedOut = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
        {
            continue;
        }
        if (ready <= 0)
        {
            timedOut = ready == 0;
            break;
        }
        const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            break;
        }
        output.append(chunk, std::min(static_cast<size_t>(n), maxBytes - std::min(maxBytes, output.size())));
    }
    ::close(pipeFds[0]);
    if (timedOut)
    {
        ::kill(pid, SIGKILL);
        waitQuietly(pid);
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool CommandRunner::startDetached(const std::string& path, const std::vector<std::string>& arguments)
{
    std::vector<char*> args = argv(path, arguments);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
    {
        return false;
    }
    // Waits for exactly this child, so no other child's exit status is taken.
    std::thread([pid] { waitQuietly(pid); }).detach();
    return true;
}

std::string CommandRunner::findOnPath(const std::string& name)
{
    if (name.empty())
    {
        return {};
    }
    if (name.find('/') != std::string::npos)
    {
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    }
    const char* path = std::getenv("PATH");
    std::string rest = path == nullptr ? "/usr/local/bin:/usr/bin:/bin" : path;
    size_t start = 0;
    while (start <= rest.size())
    {
        const size_t colon = rest.find(':', start);
        const std::string directory =
            rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!directory.empty() && directory.front() == '/')
        {
            const std::string candidate = directory + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
            {
                return candidate;
            }
        }
        if (colon == std::string::npos)
        {
            break;
        }
        start = colon + 1;
    }
    return {};
}

} // namespace tarvello::platform
