#include "browser/RunningBrowser.h"
#include "browser/ChromiumSandbox.h"

#include "browser/BrowserSet.h"
#include "browser/DdeConversation.h"
#include "browser/DdeLink.h"
#include "browser/OpenUrlConversation.h"
#include "foundation/AsciiFold.h"
#include "platform/CommandRunner.h"

namespace tarvello
{

namespace
{

std::string& service()
{
    static std::string name;
    return name;
}

struct DesktopBrowser
{
    std::string path;
    int kind = BrowserKindNone;
    std::string dataDirectory;
};

DesktopBrowser& desktop()
{
    static DesktopBrowser browser;
    return browser;
}

constexpr const char* FirefoxService = "FIREFOX";
constexpr const char* ChromiumService = "CHROMIUM";

} // namespace

const std::string& currentBrowserService()
{
    return service();
}

int findRunningBrowser(DdeLink& link)
{
    service().clear();
    for (const char* name : {"IEXPLORE", "NETSCAPE", "Mosaic", "Opera"})
    {
        const DdeConversation probe(link, name, "WWW_Version");
        if (probe.isConnected())
        {
            service() = name;
            return 1;
        }
    }
    const DesktopBrowser& browser = desktop();
    if (!browser.path.empty() && BrowserSet::runningPidOf(browser.kind, browser.dataDirectory) != 0)
    {
        service() = browser.kind == BrowserKindFirefox ? FirefoxService : ChromiumService;
        return 1;
    }
    return 0;
}

void setDesktopBrowser(const std::string& path, int kind, const std::string& dataDirectory)
{
    desktop() = DesktopBrowser{path, kind, dataDirectory};
}

void clearDesktopBrowser()
{
    desktop() = DesktopBrowser{};
}

int findRunningBrowser()
{
    DdeLink* link = DdeLink::current();
    if (link == nullptr)
    {
        service().clear();
        return 0;
    }
    return findRunningBrowser(*link);
}

std::string pageUrl(std::string_view page, int port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/" + std::string(page);
}

int openPage(DdeLink& link, std::string_view page, int port)
{
    if (ascii::equalsFold(page, "jstv.htm") && service() == "IEXPLORE")
    {
        page = {};
    }
    const std::string url = pageUrl(page, port);
    if (service() == FirefoxService || service() == ChromiumService)
    {
        const DesktopBrowser& browser = desktop();
        if (browser.path.empty())
        {
            return 0;
        }
        std::vector<std::string> arguments;
        if (browser.kind == BrowserKindFirefox)
        {
            arguments.emplace_back("--new-tab");
        }
        ChromiumSandbox::apply(browser.kind == BrowserKindChromium, arguments);
        arguments.push_back(url);
        return platform::CommandRunner::startDetached(browser.path, arguments) ? 1 : 0;
    }
    auto* conversation = new OpenUrlConversation(link, service(), url);
    if (!conversation->isConnected())
    {
        delete conversation;
        return 0;
    }
    // The conversation destroys itself when the request completes, possibly right here.
    conversation->request(conversation->item());
    return 1;
}

int openPage(std::string_view page, int port)
{
    DdeLink* link = DdeLink::current();
    return link == nullptr ? 0 : openPage(*link, page, port);
}

} // namespace tarvello
