#pragma once

#include <memory>
#include <string>

namespace tarvello
{

// The running browser as the main window drives it: is one running, and show one of the
// proxy's pages in it ("http://127.0.0.1:<port>/<page>").
class BrowserRemote
{
public:
    virtual ~BrowserRemote() = default;
    // 1 when a known browser answers (it then receives the pages), else 0.
    [[nodiscard]] virtual int findRunningBrowser() = 0;
    // 1 when the request was sent to the browser that answered the last probe, else 0.
    [[nodiscard]] virtual int openPage(const std::string& page) = 0;
};

// Over the conversation service, announcing our own service name "TTAR" while it lives.
[[nodiscard]] std::unique_ptr<BrowserRemote> makeDdeBrowserRemote(int port);

} // namespace tarvello
