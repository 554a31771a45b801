#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

// The proxy settings of one Firefox profile folder.
//
// Firefox reads "user.js" (the user's own file) and "prefs.js" (its own) at start and rewrites
// prefs.js while it runs, so the settings are only changed while Firefox does not run on the
// folder. Both files get
//     network.proxy.type 1, network.proxy.http "<host>", network.proxy.http_port <port>,
//     network.proxy.allow_hijacking_localhost true (loopback addresses through the proxy too)
// and, when HTTPS goes through the proxy too, network.proxy.ssl "<host>", network.proxy.ssl_port
// <port> (else HTTPS keeps its own setting). restore() puts each file back as it was for these four
// (or six) preferences: the old lines where there were some, none where there were none (a user.js made
// only for them is removed again). When Firefox runs on the folder at that moment, it would
// write our values back into prefs.js when it ends: then user.js gets the old values (Firefox's
// defaults for those that were set nowhere) written out, which its next start reads.
class FirefoxProfile
{
public:
    explicit FirefoxProfile(std::string directory);

    // The default profile folder named by the first "profiles.ini" found in profileRoots (each a
    // folder holding one): the "[Install...]" default first, else the profile marked Default=1
    // when a Firefox has already run on it; "" when there is none (Firefox would then make a
    // profile of its own at its next start).
    [[nodiscard]] static std::string defaultDirectory(const std::vector<std::string>& profileRoots);
    // The process that holds the folder's "lock" link, when it still runs; else 0.
    [[nodiscard]] static int runningPid(const std::string& directory);

    // Saves the present values, then writes ours (https: the HTTPS proxy too); 1 on success, 0
    // when Firefox runs on the folder or a file cannot be read or written (then nothing is left
    // changed).
    [[nodiscard]] int configure(std::string_view host, int port, bool https = false);
    void restore();

    // The HTTP proxy the profile used before configure() (manual mode only), "" when none.
    [[nodiscard]] const std::string& oldHost() const { return oldHost_; }
    [[nodiscard]] const std::string& oldPortText() const { return oldPortText_; }
    [[nodiscard]] const std::string& directory() const { return directory_; }

private:
    struct Saved
    {
        std::optional<std::string> values[6];
    };

    std::string directory_;
    Saved user_;
    Saved prefs_;
    int names_ = 4; // how many of the preferences configure() wrote
    bool written_ = false;
    bool userFileExisted_ = false;
    std::string oldHost_;
    std::string oldPortText_;
};

} // namespace tarvello
