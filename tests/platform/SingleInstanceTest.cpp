#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using tarvello::platform::SingleInstance;

namespace
{

class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("tarvello-instance-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static int knocksWithin(SingleInstance& first, int ms)
    {
        int total = 0;
        for (int i = 0; i < ms / 10 && total == 0; ++i)
        {
            total += first.takeRaiseRequests();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return total;
    }

    std::string lock() const { return (dir_ / "TTAR.LCK").string(); }
    std::string raise() const { return (dir_ / "TTAR.raise").string(); }

    fs::path dir_;
};

TEST_F(SingleInstanceTest, SecondStartKnocksAndTheLockGoesWithTheFirst)
{
    auto first = std::make_unique<SingleInstance>(lock(), raise());
    ASSERT_EQ(first->acquire(), 1);
    ASSERT_GE(first->raiseFd(), 0);
    EXPECT_EQ(first->takeRaiseRequests(), 0);

    SingleInstance second(lock(), raise());
    EXPECT_EQ(second.acquire(), 0);
    EXPECT_EQ(second.raiseFd(), -1);
    EXPECT_EQ(knocksWithin(*first, 200), 0); // a later start knocks only when asked to
    second.knock();
    EXPECT_EQ(knocksWithin(*first, 2000), 1);
    // The first one's port, for the later start to name.
    EXPECT_EQ(second.runningPort(), 0);
    EXPECT_TRUE(fs::is_empty(lock())); // nothing is written before publish, by either
    first->publish(31998);
    EXPECT_EQ(second.runningPort(), 31998);
    EXPECT_FALSE(second.runningHeadless());
    first->publish(8, false); // the user service: no window to raise
    EXPECT_EQ(second.runningPort(), 8);
    EXPECT_TRUE(second.runningHeadless());
    first->publish(31998);
    EXPECT_FALSE(second.runningHeadless()); // the longer line replaced whole

    first.reset();
    SingleInstance third(lock(), raise());
    EXPECT_EQ(third.acquire(), 1);
    EXPECT_GE(third.raiseFd(), 0);
}

TEST_F(SingleInstanceTest, StaleSocketIsReplacedAndMissingDirectoryIsAnError)
{
    {
        SingleInstance crashed(lock(), raise());
        ASSERT_EQ(crashed.acquire(), 1);
    }
    // A file left where the socket goes by an instance that did not clean up.
    std::ofstream(dir_ / "TTAR.raise") << "stale";
    SingleInstance next(lock(), raise());
    EXPECT_EQ(next.acquire(), 1);
    SingleInstance knocker(lock(), raise());
    EXPECT_EQ(knocker.acquire(), 0);
    knocker.knock();
    EXPECT_EQ(knocksWithin(next, 2000), 1);

    SingleInstance nowhere((dir_ / "missing" / "TTAR.LCK").string(), raise());
    EXPECT_EQ(nowhere.acquire(), -1);
    EXPECT_EQ(nowhere.error(), ENOENT);
}

} // namespace
