#pragma once

#include <string_view>

namespace tarvello
{

// Which image of a responsive set ("srcset", "sizes", "<picture>" sources) a browser on the usual
// desktop screen fetches: a viewport ViewportWidth CSS pixels wide, landscape, one device pixel
// per CSS pixel. The look-ahead fetches that one image, so that the click finds it in the cache.
// Every function reads its input once.
class ImageChoice
{
public:
    static constexpr double ViewportWidth = 1280;
    static constexpr double PixelRatio = 1;

    // The candidate of srcset the browser takes: the one of the smallest density not below
    // PixelRatio, else the one of the largest; the first of equal densities. A width descriptor
    // "Nw" gives N divided by the width sizes names (slotWidth), "Nx" gives N, none gives 1. src
    // is a 1x candidate too when srcset has no 1x candidate and no width descriptor. Candidates
    // with descriptors that do not parse are left out. Empty when there is none.
    [[nodiscard]] static std::string_view pick(std::string_view srcset, std::string_view sizes, std::string_view src);

    // The width in CSS pixels the image is shown at, from a "sizes" value: the length of the
    // first entry whose media matches (px, em, rem or vw); the whole viewport when no entry can
    // be judged that simply (a calc(), a media query read as unknown, no entry at all).
    [[nodiscard]] static double slotWidth(std::string_view sizes);

    // Whether a media query list may match the screen: false only when it surely does not (the
    // media types, min-/max-width, orientation, resolution and device-pixel-ratio are read;
    // anything else counts as a possible match).
    [[nodiscard]] static bool mayMatch(std::string_view media);

    // Whether a "<source type>" names an image format browsers decode today; no type: true.
    [[nodiscard]] static bool isKnownImageType(std::string_view type);
};

} // namespace tarvello
