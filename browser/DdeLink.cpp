#include "browser/DdeLink.h"

#include "browser/DdeConversation.h"
#include "platform/DdeService.h"

#include <algorithm>

namespace tarvello
{

namespace
{
DdeLink* processLink = nullptr;
}

DdeLink::DdeLink(const std::string& serviceName, platform::EventLoop& loop)
    : serviceName_(serviceName), service_(std::make_unique<platform::DdeService>(*this, loop))
{
    announced_ = service_->announce(serviceName_);
    previous_ = processLink;
    processLink = this;
}

DdeLink::~DdeLink()
{
    if (processLink == this)
    {
        processLink = previous_;
    }
    const std::vector<DdeConversation*> left = std::move(conversations_);
    conversations_.clear();
    for (DdeConversation* conversation : left)
    {
        conversation->detach();
        if (conversation->ownsItself())
        {
            delete conversation;
        }
    }
    service_->withdraw(serviceName_);
    service_.reset();
}

DdeLink* DdeLink::current()
{
    return processLink;
}

void DdeLink::add(DdeConversation* conversation)
{
    conversations_.insert(conversations_.begin(), conversation);
}

void DdeLink::remove(DdeConversation* conversation)
{
    const auto it = std::find(conversations_.begin(), conversations_.end(), conversation);
    if (it != conversations_.end())
    {
        conversations_.erase(it);
    }
}

bool DdeLink::ddeConnect(std::string_view, std::string_view)
{
    return true;
}

void DdeLink::ddeDisconnect(uint32_t) {}

std::optional<std::string> DdeLink::ddeRequest(uint32_t, std::string_view, std::string_view)
{
    return std::nullopt;
}

uint16_t DdeLink::ddeExecute(uint32_t, std::string_view, std::string_view)
{
    // We serve no topic, so no topic can take the command.
    return platform::DdeService::Busy;
}

void DdeLink::ddeTransactionComplete(uint32_t conversation, uint32_t, const std::string* data)
{
    const auto it = std::find_if(conversations_.begin(), conversations_.end(),
                                 [conversation](const DdeConversation* c) { return c->handle() == conversation; });
    if (it == conversations_.end())
    {
        return;
    }
    // The reply is copied: the conversation may destroy itself, and with it the connection.
    if (data != nullptr)
    {
        const std::string copy = *data;
        (*it)->completed(&copy);
    }
    else
    {
        (*it)->completed(nullptr);
    }
}

} // namespace tarvello
