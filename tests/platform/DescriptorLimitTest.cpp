/*
 * Lowers the process's soft descriptor limit, lets raiseDescriptorLimit lift it to the hard limit,
 * and puts the old limits back.
 */
#include "platform/DescriptorLimit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace
{

TEST(DescriptorLimitTest, TheSoftLimitIsRaisedToTheHardOne)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 256)
    {
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    }
    // As a session that starts programs with a low soft limit would.
    rlimit low = before;
    // Only the soft value changes; an unprivileged process could not raise a lowered hard limit
    // again.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const uint64_t raised = tarvello::platform::raiseDescriptorLimit();
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    // An unlimited hard limit is reported as UINT64_MAX, any other as its own value.
    EXPECT_EQ(raised, before.rlim_max == RLIM_INFINITY ? UINT64_MAX : before.rlim_max);
    EXPECT_EQ(tarvello::platform::raiseDescriptorLimit(), raised) << "raising again changes nothing";
    (void)setrlimit(RLIMIT_NOFILE, &before);
}

} // namespace
