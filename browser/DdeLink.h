#pragma once

#include "platform/DdeHandler.h"
#include "platform/EventLoop.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvello
{

namespace platform
{
class DdeService;
}

class DdeConversation;

// The process's conversation service: announces our own service name ("TTAR"), accepts whoever
// connects to it (serving no topic: every execute is answered busy, every request gets no data),
// and routes the replies of our client conversations to them. One per process; the most recently
// constructed link is the process-wide one that findRunningBrowser() and openPage() use.
class DdeLink : public platform::DdeHandler
{
public:
    explicit DdeLink(const std::string& serviceName, platform::EventLoop& loop = platform::EventLoop::current());
    DdeLink(const DdeLink&) = delete;
    DdeLink& operator=(const DdeLink&) = delete;
    // Withdraws the name; conversations still open are cut off (those that own themselves are
    // destroyed, the others stay with their owners, disconnected).
    ~DdeLink() override;

    [[nodiscard]] static DdeLink* current();

    // 1 when the service name was announced.
    [[nodiscard]] int announced() const { return announced_; }
    [[nodiscard]] platform::DdeService& service() { return *service_; }

    // Conversations register themselves here (at the head) and leave at their destruction.
    void add(DdeConversation* conversation);
    void remove(DdeConversation* conversation);

private:
    bool ddeConnect(std::string_view service, std::string_view topic) override;
    void ddeDisconnect(uint32_t conversation) override;
    std::optional<std::string> ddeRequest(uint32_t conversation, std::string_view topic,
                                          std::string_view item) override;
    uint16_t ddeExecute(uint32_t conversation, std::string_view topic, std::string_view command) override;
    void ddeTransactionComplete(uint32_t conversation, uint32_t transaction, const std::string* data) override;

    std::string serviceName_;
    std::unique_ptr<platform::DdeService> service_;
    int announced_ = 0;
    std::vector<DdeConversation*> conversations_; // not owned
    DdeLink* previous_ = nullptr;
};

} // namespace tarvello
