#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvello
{

class DdeLink;

// One client conversation with another program's service on one topic. It connects at once, and
// is listed by its link whether or not it connected.
class DdeConversation
{
public:
    // service "" connects to nothing.
    DdeConversation(DdeLink& link, std::string_view service, std::string_view topic);
    DdeConversation(const DdeConversation&) = delete;
    DdeConversation& operator=(const DdeConversation&) = delete;
    virtual ~DdeConversation();

    // Called when an asynchronous transaction of this conversation ends: the reply, or nullptr
    // for none. It may destroy the conversation.
    virtual void completed(const std::string* data);
    // True for conversations that destroy themselves: the link destroys them if it ends first.
    [[nodiscard]] virtual bool ownsItself() const { return false; }

    // Starts an asynchronous text request for item. When the conversation is not connected (or
    // the request cannot be sent), completed(nullptr) is called at once, and may have destroyed
    // this object when request() returns.
    void request(std::string_view item);

    [[nodiscard]] bool isConnected() const { return handle_ != 0; }
    [[nodiscard]] uint32_t handle() const { return handle_; }

    // Used by the link when it ends before this conversation.
    void detach();

private:
    DdeLink* link_;
    uint32_t handle_ = 0;
    std::string service_;
    std::string topic_;
};

} // namespace tarvello
