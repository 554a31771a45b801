#pragma once

#include "foundation/SettingsStore.h"

#include <string>
#include <string_view>

namespace tarvello
{

// Which addresses may be fetched ahead at all, from the main settings file.
//
// Section "FEXT": key = a file extension (compared ASCII case-blind, the first key of a name
// decides), value = flag. "_NONE" is the flag for addresses without extension, "_OTHER" for
// extensions without a key. A missing section is created with htm, html, shtml, php, gif, jpg,
// jpeg, then the parts of today's pages (PartExtensions) TRUE, and zip, wav, avi, ra, mov, mp3,
// mp4, webm FALSE (large media). The
// part extensions, "_NONE" TRUE and "_OTHER" FALSE are added to an existing section whenever
// they are missing; a key the user has set keeps its flag.
//
// Section "GOHREFCGI": key = a piece of a host name, value = flag: the hosts whose addresses with
// a query may be fetched ahead (none other).
class ExtensionRules
{
public:
    // Images, style sheets, scripts, icons and web fonts: a page fetched ahead without them saves little.
    static constexpr std::string_view PartExtensions[] = {"png", "webp", "avif", "svg",   "css",
                                                          "js",  "mjs",  "ico",  "woff2", "woff"};

    explicit ExtensionRules(SettingsStore& settings);

    [[nodiscard]] bool isWanted(std::string_view extension);
    [[nodiscard]] bool noneWanted() const;
    [[nodiscard]] bool otherWanted() const;
    // Stores the flag, adding the key at the end of FEXT when missing.
    void setWanted(std::string_view extension, bool wanted);

    // Listing of FEXT for the configuration page; the cursor is shared with isWanted.
    void resetCursor() { cursor_ = 0; }
    // 1 with the next key other than "_NONE" and "_OTHER" and its flag, 0 at the end.
    [[nodiscard]] int nextExtension(std::string& name, bool& wanted);

    // The flag of the first GOHREFCGI key that occurs (case-blind) in host; false when none does.
    [[nodiscard]] bool isQueryAllowed(std::string_view host) const;

private:
    SettingsStore& settings_;
    int cursor_ = 0;
};

} // namespace tarvello
