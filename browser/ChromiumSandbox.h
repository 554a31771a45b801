#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

// Chromium's sandbox cannot run as root: started by root without "--no-sandbox", Chromium ends at
// once and shows nothing. Every start of a Chromium by this process (the launch with the proxy,
// a control page opened from the menu or the tray, the desktop's own browser) goes through here,
// so that root's starts get the flag and every other user's keep the sandbox.
class ChromiumSandbox
{
public:
    static constexpr std::string_view Flag = "--no-sandbox";

    // Whether the program at path is a Chromium, by its file name ("chromium", "chromium-browser",
    // "google-chrome", "google-chrome-stable", "chrome").
    [[nodiscard]] static bool isChromium(std::string_view path);
    // Whether a Chromium started now must be given Flag: this process runs as root.
    [[nodiscard]] static bool needsFlag();
    // Adds Flag to arguments (before the address the caller adds last) when a Chromium is
    // started (chromium) and needsFlag(), unless it is there already.
    static void apply(bool chromium, std::vector<std::string>& arguments);
};

} // namespace tarvello
