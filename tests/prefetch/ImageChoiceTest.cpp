#include "prefetch/ImageChoice.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvello
{
namespace
{

// The screen is 1280 CSS pixels wide at one device pixel per CSS pixel.
TEST(ImageChoiceTest, PickTheCandidateTheUsualScreenTakes)
{
    struct Case
    {
        const char* srcset;
        const char* sizes;
        const char* src;
        const char* expected;
    };
    const Case cases[] = {
        // Widths: the smallest at least as wide as the slot, else the widest.
        {"a.jpg 480w, b.jpg 1280w, c.jpg 1920w", "", "", "b.jpg"},
        {"c.jpg 1920w, a.jpg 1200w, b.jpg 1300w", "", "", "b.jpg"}, // in any order
        {"a.jpg 480w, b.jpg 960w", "", "", "b.jpg"},
        {"a.jpg 480w, b.jpg 960w", "", "src.jpg", "b.jpg"}, // src is no candidate beside widths
        {"a.jpg 300w, b.jpg 700w", "50vw", "", "b.jpg"},
        {"a.jpg 300w, b.jpg 700w", "(max-width: 600px) 100vw, 300px", "", "a.jpg"},
        {"a.jpg 300w, b.jpg 700w", "(min-width: 1000px) 20em, 100vw", "", "b.jpg"}, // 320px
        {"a.jpg 300w, b.jpg 700w", "calc(100vw - 40px)", "", "b.jpg"},
        {"a.jpg 1000w, b.jpg 1400w", "(min-width: 1000px) calc(50vw - 1em), 90vw", "",
         "b.jpg"}, // unknown: the viewport
        {"a.jpg 300w, b.jpg 700w", "(orientation: portrait) 100vw, 250px", "", "a.jpg"},
        {"a.jpg 300w, b.jpg 700w", "auto, 300px", "", "b.jpg"},
        // Densities: the 1x one, or the smallest above it, or the largest below.
        {"a.jpg 2x, b.jpg 1x", "", "", "b.jpg"},
        {"a.jpg 3x, b.jpg 1.5x", "", "", "b.jpg"},
        {"a.jpg 3x, b.jpg 1.5x", "", "src.jpg", "src.jpg"},
        {"a.jpg 0.5x, b.jpg 0.75x", "", "", "b.jpg"},
        {"only.jpg", "", "src.jpg", "only.jpg"}, // no descriptor: 1x, ahead of src
        {"first.jpg 1x, second.jpg 1x", "", "", "first.jpg"},
        // Commas inside addresses, line breaks, bad descriptors.
        {"/img,v=1/a.jpg 1x,/img,v=1/b.jpg 2x", "", "", "/img,v=1/a.jpg"},
        {"\n  a.jpg\n 2x,\n  b.jpg\n 1x\n", "", "", "b.jpg"},
        {"a.jpg,b.jpg 2x", "", "", "a.jpg,b.jpg"}, // one address: no blank after its comma
        {"a.jpg 100q, b.jpg 1.5w, c.jpg -1x, d.jpg 2x", "", "", "d.jpg"},
        {"a.jpg 400w 300h, b.jpg 1400w 900h", "", "", "b.jpg"},
        {"", "", "src.jpg", "src.jpg"},
        {", ,", "", "", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ImageChoice::pick(c.srcset, c.sizes, c.src), c.expected) << c.srcset << " / " << c.sizes;
    }
}

TEST(ImageChoiceTest, MediaThatSurelyDoesNotMatchTheScreen)
{
    struct Case
    {
        const char* media;
        bool mayMatch;
    };
    const Case cases[] = {
        {"", true},
        {"(min-width: 1024px)", true},
        {"(min-width: 1300px)", false},
        {"(max-width: 767.98px)", false},
        {"(MAX-WIDTH:80em)", true},
        {"(max-width: 40rem)", false},
        {"screen and (min-width: 600px) and (max-width: 1000px)", false},
        {"only screen and (min-width: 1200px)", true},
        {"print", false},
        {"print, (min-width: 1000px)", true},
        {"not print", true},
        {"not all and (max-width: 600px)", true},
        {"(orientation: portrait)", false},
        {"(min-resolution: 2dppx)", false},
        {"(-webkit-min-device-pixel-ratio: 1.5)", false},
        {"(min-resolution: 96dpi)", true},
        {"(width >= 1400px)", true},         // range syntax is not read: it may match
        {"(min-width: 100px) or (x)", true}, // so is "or"
        {"(prefers-reduced-motion: reduce)", true},
        {"(min-width: 20ch)", true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ImageChoice::mayMatch(c.media), c.mayMatch) << c.media;
    }
}

TEST(ImageChoiceTest, KnownImageTypes)
{
    for (const char* type : {"", "image/avif", "IMAGE/WEBP", " image/png ", "image/jpeg", "image/gif", "image/svg+xml",
                             "image/webp; codecs=vp8"})
    {
        EXPECT_TRUE(ImageChoice::isKnownImageType(type)) << type;
    }
    for (const char* type : {"image/jxl", "image/heic", "video/mp4", "image"})
    {
        EXPECT_FALSE(ImageChoice::isKnownImageType(type)) << type;
    }
}

TEST(ImageChoiceTest, LongListsAreReadToTheirEnd)
{
    std::string srcset;
    std::string sizes;
    for (int i = 1; i <= 10000; ++i)
    {
        srcset += "i" + std::to_string(i) + ".jpg " + std::to_string(i) + "w, ";
        sizes += "(max-width: 10px) 1px, ";
    }
    sizes += "640px";
    EXPECT_EQ(ImageChoice::pick(srcset, sizes, ""), "i640.jpg");
    EXPECT_TRUE(ImageChoice::mayMatch(std::string(20000, '('))); // never closed: not judged
}

} // namespace
} // namespace tarvello
