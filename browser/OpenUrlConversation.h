#pragma once

#include "browser/DdeConversation.h"

#include <string>

namespace tarvello
{

// A conversation on "WWW_OpenURL" that asks a browser to show one URL. The item text is
//     "<url with \ before every double quote>",,0x0, 0x03,,,
// (no save-as file, window 0x0, flags 0x03, no form data, no MIME type, no progress server).
// Created with new; it destroys itself when its request completes, whatever the reply.
class OpenUrlConversation : public DdeConversation
{
public:
    OpenUrlConversation(DdeLink& link, std::string_view service, std::string_view url);

    void completed(const std::string* data) override;
    [[nodiscard]] bool ownsItself() const override { return true; }

    [[nodiscard]] const std::string& item() const { return item_; }
    [[nodiscard]] static std::string itemFor(std::string_view url);

private:
    std::string item_;
};

} // namespace tarvello
