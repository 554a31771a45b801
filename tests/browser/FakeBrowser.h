#pragma once

#include "platform/DdeService.h"
#include "platform/EventLoop.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvello::testing
{

// A browser of the Windows era as seen over DDE: a thread with its own event loop that announces
// a service name, accepts "WWW_Version" and "WWW_OpenURL" (unless told to refuse the latter) and
// records the items of the "WWW_OpenURL" requests it receives.
class FakeBrowser : private platform::DdeHandler
{
public:
    explicit FakeBrowser(std::string service, bool acceptOpenUrl = true)
        : service_(std::move(service)), acceptOpenUrl_(acceptOpenUrl)
    {
        platform::EventLoop::current(); // the test thread's loop stays the process's loop
        std::promise<int> ready;
        std::future<int> announced = ready.get_future();
        thread_ = std::thread(
            [this, &ready]
            {
                platform::EventLoop loop;
                platform::DdeService dde(*this, loop);
                {
                    std::lock_guard lock(mutex_);
                    loop_ = &loop;
                }
                ready.set_value(dde.announce(service_));
                loop.run();
                std::lock_guard lock(mutex_);
                loop_ = nullptr;
            });
        announced_ = announced.get();
    }
    ~FakeBrowser() override
    {
        {
            std::lock_guard lock(mutex_);
            if (loop_ != nullptr)
            {
                platform::EventLoop* loop = loop_;
                loop->post([loop] { loop->stop(); });
            }
        }
        thread_.join();
    }

    [[nodiscard]] int announced() const { return announced_; }
    [[nodiscard]] std::vector<std::string> openedItems() const
    {
        std::lock_guard lock(mutex_);
        return items_;
    }
    [[nodiscard]] std::vector<std::string> topics() const
    {
        std::lock_guard lock(mutex_);
        return topics_;
    }

private:
    bool ddeConnect(std::string_view, std::string_view topic) override
    {
        std::lock_guard lock(mutex_);
        topics_.emplace_back(topic);
        return topic == "WWW_Version" || (topic == "WWW_OpenURL" && acceptOpenUrl_);
    }
    void ddeDisconnect(uint32_t) override {}
    std::optional<std::string> ddeRequest(uint32_t, std::string_view topic, std::string_view item) override
    {
        std::lock_guard lock(mutex_);
        if (topic == "WWW_OpenURL")
        {
            items_.emplace_back(item);
        }
        return std::string("\x01\x00\x00\x00", 4); // the window that shows the page
    }
    uint16_t ddeExecute(uint32_t, std::string_view, std::string_view) override { return platform::DdeService::Ack; }
    void ddeTransactionComplete(uint32_t, uint32_t, const std::string*) override {}

    std::string service_;
    bool acceptOpenUrl_;
    int announced_ = 0;
    mutable std::mutex mutex_;
    platform::EventLoop* loop_ = nullptr;
    std::vector<std::string> items_;
    std::vector<std::string> topics_;
    std::thread thread_;
};

} // namespace tarvello::testing
