#include "browser/DdeConversation.h"

#include "browser/DdeLink.h"
#include "platform/DdeService.h"

namespace tarvello
{

DdeConversation::DdeConversation(DdeLink& link, std::string_view service, std::string_view topic)
    : link_(&link), service_(service), topic_(topic)
{
    if (!service_.empty())
    {
        handle_ = link.service().connect(service_, topic_);
    }
    link.add(this);
}

DdeConversation::~DdeConversation()
{
    if (link_ != nullptr)
    {
        if (handle_ != 0)
        {
            link_->service().disconnect(handle_);
        }
        link_->remove(this);
    }
}

void DdeConversation::completed(const std::string*) {}

void DdeConversation::detach()
{
    link_ = nullptr;
    handle_ = 0;
}

void DdeConversation::request(std::string_view item)
{
    if (link_ == nullptr || handle_ == 0 || link_->service().request(handle_, item) == 0)
    {
        completed(nullptr);
    }
}

} // namespace tarvello
