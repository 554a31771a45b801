/*
 * Implements BrowserRemote by handing both calls to free functions, over one DdeLink kept as long
 * as the object.
 */
#include "browser/DdeLink.h"
#include "browser/RunningBrowser.h"
#include "shell/BrowserRemote.h"

namespace tarvello
{

namespace
{

class DdeBrowserRemote final : public BrowserRemote
{
public:
    explicit DdeBrowserRemote(int port) : link_("TTAR"), port_(port) {}
    // The tarvello:: prefix is needed: a plain name would find this method, not the free function.
    [[nodiscard]] int findRunningBrowser() override { return tarvello::findRunningBrowser(link_); }
    [[nodiscard]] int openPage(const std::string& page) override { return tarvello::openPage(link_, page, port_); }

private:
    DdeLink link_;
    int port_;
};

} // namespace

std::unique_ptr<BrowserRemote> makeDdeBrowserRemote(int port)
{
    return std::make_unique<DdeBrowserRemote>(port);
}

} // namespace tarvello
