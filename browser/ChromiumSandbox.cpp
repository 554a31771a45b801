#include "browser/ChromiumSandbox.h"

#include "platform/PeerUid.h"

#include <algorithm>
#include <array>

namespace tarvello
{

bool ChromiumSandbox::isChromium(std::string_view path)
{
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    static constexpr std::array<std::string_view, 5> Names = {"chromium", "chromium-browser", "google-chrome",
                                                              "google-chrome-stable", "chrome"};
    return std::find(Names.begin(), Names.end(), name) != Names.end();
}

bool ChromiumSandbox::needsFlag()
{
    return platform::PeerUid::effectiveUid() == 0;
}

void ChromiumSandbox::apply(bool chromium, std::vector<std::string>& arguments)
{
    if (!chromium || !needsFlag() || std::find(arguments.begin(), arguments.end(), Flag) != arguments.end())
    {
        return;
    }
    arguments.emplace_back(Flag);
}

} // namespace tarvello
