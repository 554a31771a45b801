#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvello::platform
{

// What a DdeService tells its owner. Every call comes from the service's event loop; a call may
// disconnect conversations or start new ones, but must not destroy the service itself.
class DdeHandler
{
public:
    virtual ~DdeHandler() = default;

    // Server side: a client asks for a topic of one of our announced services; true accepts.
    virtual bool ddeConnect(std::string_view service, std::string_view topic) = 0;
    // Either side: the peer ended the conversation (the handle is no longer valid).
    virtual void ddeDisconnect(uint32_t conversation) = 0;
    // Server side: a request transaction on an accepted conversation; the reply data, or none
    // for "no data".
    virtual std::optional<std::string> ddeRequest(uint32_t conversation, std::string_view topic,
                                                  std::string_view item) = 0;
    // Server side: an execute transaction; the status answered: DdeService::Ack, DdeService::Busy
    // or 0 (refused).
    virtual uint16_t ddeExecute(uint32_t conversation, std::string_view topic, std::string_view command) = 0;
    // Client side: an asynchronous transaction ended; data is the reply, nullptr when there is
    // none (refused, or the peer went away first).
    virtual void ddeTransactionComplete(uint32_t conversation, uint32_t transaction, const std::string* data) = 0;
};

} // namespace tarvello::platform
