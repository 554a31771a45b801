#pragma once

#include <string>
#include <string_view>

namespace tarvello
{

class DdeLink;

// Probes, in this order, "IEXPLORE", "NETSCAPE", "Mosaic" and "Opera" on topic "WWW_Version": 1 when
// one accepts (that browser runs), else 0. Remembers the answering service for openPage(). Uses
// the process-wide DdeLink (0 when there is none).
[[nodiscard]] int findRunningBrowser();
[[nodiscard]] int findRunningBrowser(DdeLink& link);

// The address of the proxy's page: "http://127.0.0.1:<port>/<page>".
[[nodiscard]] std::string pageUrl(std::string_view page, int port);

// Asks the browser found by the last probe to show http://127.0.0.1:<port>/<page> ("jstv.htm"
// becomes the root page for Internet Explorer). 1 when the request was sent, else 0.
[[nodiscard]] int openPage(std::string_view page, int port);
[[nodiscard]] int openPage(DdeLink& link, std::string_view page, int port);

// The Firefox (kind 7) or Chromium (kind 8) the proxy configured, with its profile or user-data
// folder. When no browser answers over DDE, findRunningBrowser() looks for this one running on that
// folder (service "FIREFOX" or "CHROMIUM"), and openPage() then starts it with the URL, which the
// running instance takes over ("--new-tab" for Firefox).
void setDesktopBrowser(const std::string& path, int kind, const std::string& dataDirectory);
void clearDesktopBrowser();

// The service name of the browser that answered the last probe; "" when none did.
[[nodiscard]] const std::string& currentBrowserService();

} // namespace tarvello
