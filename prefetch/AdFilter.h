#pragma once

#include "foundation/SettingsStore.h"
#include "foundation/Url.h"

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

private:
    SettingsStore& settings_;
};

} // namespace tarvello
