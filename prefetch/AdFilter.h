#pragma once

#include "foundation/SettingsStore.h"
#include "foundation/Url.h"
#include "prefetch/HtmlScanListener.h"

namespace tarvello
{

// Recognises advertisement images: an image from another domain than its page, unless one of
// the image host's labels is listed in "USEFUL_EXT_IMG_DOM" or its path holds (case-blind) a
// piece listed in "USEFUL_EXT_IMG_RES" (hit counters, clocks). Both sections of the main settings
// file are created when missing; every value counts, whatever its key name.
class AdFilter
{
public:
    explicit AdFilter(SettingsStore& settings);

    // 1 when the image is an advertisement on that page, else 0.
    [[nodiscard]] int isAdvertisement(const Url& page, const Url& image) const;
    // The same for any inline resource: only pictures are advertisements. A style sheet or a
    // script from another domain (a shared library, a font service) is the page's own.
    [[nodiscard]] int isAdvertisement(const Url& page, const Url& resource, InlineKind kind) const;

private:
    SettingsStore& settings_;
};

} // namespace tarvello
