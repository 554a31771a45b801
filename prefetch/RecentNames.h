#pragma once

#include "foundation/Url.h"

#include <cstddef>
#include <string>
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

    // Records the host and the extension of a requested address, each when not empty.
    void noteRequest(const Url& url);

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
