#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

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

    fs::path dir_;
};

TEST_F(SingleInstanceTest, SecondStartKnocksAndTheLockGoesWithTheFirst)
{
    auto first = std::make_unique<SingleInstance>(dir_.string(), "TTAR");
    ASSERT_EQ(first->acquire(), 1);
    ASSERT_GE(first->raiseFd(), 0);
    EXPECT_EQ(first->takeRaiseRequests(), 0);

    SingleInstance second(dir_.string(), "TTAR");
    EXPECT_EQ(second.acquire(), 0);
    EXPECT_EQ(second.raiseFd(), -1);
    EXPECT_EQ(knocksWithin(*first, 2000), 1);

    first.reset();
    SingleInstance third(dir_.string(), "TTAR");
    EXPECT_EQ(third.acquire(), 1);
    EXPECT_GE(third.raiseFd(), 0);
}

TEST_F(SingleInstanceTest, StaleSocketIsReplacedAndMissingDirectoryIsAnError)
{
    {
        SingleInstance crashed(dir_.string(), "TTAR");
        ASSERT_EQ(crashed.acquire(), 1);
    }
    // A file left where the socket goes by an instance that did not clean up.
    std::ofstream(dir_ / "TTAR.raise") << "stale";
    SingleInstance next(dir_.string(), "TTAR");
    EXPECT_EQ(next.acquire(), 1);
    SingleInstance knocker(dir_.string(), "TTAR");
    EXPECT_EQ(knocker.acquire(), 0);
    EXPECT_EQ(knocksWithin(next, 2000), 1);

    SingleInstance nowhere((dir_ / "missing").string(), "TTAR");
    EXPECT_EQ(nowhere.acquire(), -1);
}

} // namespace
