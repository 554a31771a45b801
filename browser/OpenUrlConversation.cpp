#include "browser/OpenUrlConversation.h"

namespace tarvello
{

OpenUrlConversation::OpenUrlConversation(DdeLink& link, std::string_view service, std::string_view url)
    : DdeConversation(link, service, "WWW_OpenURL"), item_(itemFor(url))
{
}

std::string OpenUrlConversation::itemFor(std::string_view url)
{
    std::string item;
    item.reserve(300);
    item += '"';
    for (const char c : url)
    {
        if (c == '"')
        {
            item += '\\';
        }
        item += c;
    }
    item += "\",,0x0, 0x03,,,";
    return item;
}

void OpenUrlConversation::completed(const std::string*)
{
    delete this;
}

} // namespace tarvello
