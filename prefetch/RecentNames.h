#pragma once

#include "foundation/Url.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

// The last six hosts and the last six extensions the browser asked for, most recent first, for
// the configuration pages. A name already listed (ASCII case-blind) moves to the front as
// first stored; a full list gives up its oldest name.
class RecentNames
{
public:
    static constexpr size_t MaxExtensions = 6;
    static constexpr size_t MaxHosts = 6;

    // Records the extension of a requested address, and its host when the user navigated there
    // (a browser's own background traffic, such as its update checks, is no site to propose).
    // Each when not empty.
    void noteRequest(const Url& url, bool navigated = true);
    // Whether a request header is a navigation: "Sec-Fetch-Mode: navigate", or, from a browser
    // that sends no Sec-Fetch-Mode, an Accept that asks for HTML.
    [[nodiscard]] static bool isNavigation(std::string_view secFetchMode, std::string_view accept);

    [[nodiscard]] const std::string* latestExtension() const;
    [[nodiscard]] const std::string* latestHost() const;

    // Walks from the most recent; next gives nullptr at the end (and the walk is over).
    void beginExtensions() { extensionCursor_ = 0; }
    [[nodiscard]] const std::string* nextExtension() { return next(extensions_, extensionCursor_); }
    void beginHosts() { hostCursor_ = 0; }
    [[nodiscard]] const std::string* nextHost() { return next(hosts_, hostCursor_); }

private:
    static constexpr size_t NoCursor = static_cast<size_t>(-1);
    static void record(std::vector<std::string>& list, size_t maximum, const std::string& name);
    static const std::string* next(const std::vector<std::string>& list, size_t& cursor);

    std::vector<std::string> extensions_;
    std::vector<std::string> hosts_;
    size_t extensionCursor_ = NoCursor;
    size_t hostCursor_ = NoCursor;
};

} // namespace tarvello
