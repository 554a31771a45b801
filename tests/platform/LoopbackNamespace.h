#pragma once

// Host-name lookups that must fail (names under ".invalid") would still be sent to the
// machine's name server. Tests that make them run again inside a private network namespace
// that has only loopback, where such a query fails at once and nothing leaves the machine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarvello::testing
{

inline bool insideLoopbackNamespace()
{
    return std::getenv("TARVELLO_LOOPBACK_NETNS") != nullptr;
}

// Runs the current test again in a loopback-only namespace: 0 when it passed there, 77 when
// no namespace can be made here, anything else when it failed.
inline int rerunCurrentTestInLoopbackNamespace()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string inner = "ip link set lo up 2>/dev/null; TARVELLO_LOOPBACK_NETNS=1 exec \"$0\" "
                              "--gtest_filter=\"$1\" >/dev/null 2>&1";
    for (const char* unshare : {"unshare --net", "unshare -rn"})
    {
        if (std::system((std::string(unshare) + " true >/dev/null 2>&1").c_str()) != 0)
        {
            continue;
        }
        const std::string command = std::string(unshare) + " sh -c '" + inner + "' '" + exe + "' '" + filter + "'";
        const int status = std::system(command.c_str());
        return status == 0 ? 0 : 1;
    }
    return 77;
}

} // namespace tarvello::testing

// Put first in a test body: outside the namespace, reruns the test there and reports its result.
#define TARVELLO_RUN_IN_LOOPBACK_NAMESPACE()                                                                           \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!::tarvello::testing::insideLoopbackNamespace())                                                           \
        {                                                                                                              \
            const int rerun = ::tarvello::testing::rerunCurrentTestInLoopbackNamespace();                              \
            if (rerun == 77)                                                                                           \
            {                                                                                                          \
                GTEST_SKIP() << "no network namespace can be made here";                                               \
            }                                                                                                          \
            ASSERT_EQ(rerun, 0) << "failed inside the loopback-only namespace";                                        \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)
