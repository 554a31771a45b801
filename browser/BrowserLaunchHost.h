#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarvello
{

// What the browser choice needs of whoever runs it: a way to start the chosen browser. The
// desktop shell starts it (watched or detached); the headless shell starts nothing.
class BrowserLaunchHost
{
public:
    virtual ~BrowserLaunchHost() = default;
    // Starts the browser at path with arguments, under a watcher when watch is true. handOff:
    // see BrowserCatalogue::handOff (may be empty).
    virtual void launchBrowser(const std::string& path, bool watch, const std::vector<std::string>& arguments,
                               const std::function<int()>& handOff) = 0;
};

} // namespace tarvello
