/*
 * Judges media queries, sizes lists and srcset candidates against one fixed screen by reading
 * their text directly. Lists are cut at top-level commas, a piece is read as a query of words and
 * parenthesised features, and the answer is yes, no or unknown. Callers differ in what they make
 * of an unknown: a media test lets it pass, while in a sizes entry it ends the search at the full
 * viewport width. Picking an image builds on that search, since width descriptors become densities
 * through the slot width. No state is kept between calls.
 */
#include "prefetch/ImageChoice.h"

#include "foundation/AsciiFold.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>

namespace tarvello
{

namespace
{

// Unknown marks a query this reader cannot judge. It is kept apart from No because mayMatch must
// not rule such a query out, while slotWidth must not rely on it.
enum class Match
{
    No,
    Yes,
    Unknown,
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back()))
    {
        text.remove_suffix(1);
    }
    return text;
}

// Splits text at the commas outside parentheses; calls each(piece) until it returns false.
template <typename Each> void forEachTopLevelPiece(std::string_view text, Each each)
{
    size_t start = 0;
    int depth = 0;
    // The loop goes one step past the end, where a made-up comma closes the last piece, even
    // inside an unclosed parenthesis. So "a,(b,c),d" gives "a", "(b,c)" and "d", and an empty text
    // gives one empty piece.
    for (size_t i = 0; i <= text.size(); ++i)
    {
        const char c = i < text.size() ? text[i] : ',';
        if (c == '(')
        {
            ++depth;
        }
        else if (c == ')' && depth > 0)
        {
            --depth;
        }
        else if (c == ',' && (depth == 0 || i == text.size()))
        {
            if (!each(text.substr(start, i - start)))
            {
                return;
            }
            start = i + 1;
            depth = 0;
        }
    }
}

// A plain decimal number, wholly the text; none otherwise.
std::optional<double> number(std::string_view text)
{
    if (text.empty() || text.front() == '+')
    {
        return std::nullopt;
    }
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // Stopping short of the end refuses the text: "12p" fails, and so does "1e3", as the fixed
    // format reads no exponent.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
    {
        return std::nullopt;
    }
    return value;
}

// A length in CSS pixels: a number followed by px, em, rem or vw (a bare 0 too); none for any
// other unit or form.
std::optional<double> cssPixels(std::string_view text)
{
    text = trimmed(text);
    if (text == "0")
    {
        return 0.0;
    }
    struct Unit
    {
        std::string_view name;
        double pixels;
    };
    // rem must come before em: "2rem" also ends in "em", and the text left over, "2r", would be no
    // number. One vw is 1280 / 100 = 12.8 pixels, so "50vw" is 640.
    static constexpr std::array<Unit, 4> Units = {
        {{"rem", 16}, {"px", 1}, {"em", 16}, {"vw", ImageChoice::ViewportWidth / 100}}};
    for (const Unit& unit : Units)
    {
        if (ascii::endsWithFold(text, unit.name))
        {
            const auto value = number(text.substr(0, text.size() - unit.name.size()));
            return value ? std::optional<double>(*value * unit.pixels) : std::nullopt;
        }
    }
    return std::nullopt;
}

// A resolution in device pixels per CSS pixel: dppx, x or dpi.
std::optional<double> resolution(std::string_view text)
{
    struct Unit
    {
        std::string_view name;
        double ratio;
    };
    // dppx must come before x, or "2dppx" would leave "2dpp" as its number. 192dpi comes to 192 /
    // 96 = 2.
    static constexpr std::array<Unit, 3> Units = {{{"dppx", 1}, {"dpi", 1.0 / 96}, {"x", 1}}};
    for (const Unit& unit : Units)
    {
        if (ascii::endsWithFold(text, unit.name))
        {
            const auto value = number(text.substr(0, text.size() - unit.name.size()));
            return value ? std::optional<double>(*value * unit.ratio) : std::nullopt;
        }
    }
    return std::nullopt;
}

// Both bounds include the limit itself, so "(max-width: 1280px)" and "(min-width: 80em)" both hold
// at 1280 pixels. A limit that could not be read gives Unknown, not No.
Match compare(std::optional<double> limit, bool atLeast, double actual)
{
    if (!limit)
    {
        return Match::Unknown;
    }
    return (atLeast ? actual >= *limit : actual <= *limit) ? Match::Yes : Match::No;
}

// One "(feature: value)" test, parentheses taken off.
Match feature(std::string_view inside)
{
    const size_t colon = inside.find(':');
    if (colon == std::string_view::npos)
    {
        return Match::Unknown;
    }
    const std::string_view name = trimmed(inside.substr(0, colon));
    const std::string_view value = trimmed(inside.substr(colon + 1));
    struct Feature
    {
        std::string_view name;
        bool atLeast;
        bool width; // else a resolution
    };
    static constexpr std::array<Feature, 8> Features = {{
        {"min-width", true, true},
        {"max-width", false, true},
        {"min-resolution", true, false},
        {"max-resolution", false, false},
        {"min-device-pixel-ratio", true, false},
        {"max-device-pixel-ratio", false, false},
        {"-webkit-min-device-pixel-ratio", true, false},
        {"-webkit-max-device-pixel-ratio", false, false},
    }};
    for (const Feature& known : Features)
    {
        if (!ascii::equalsFold(name, known.name))
        {
            continue;
        }
        if (known.width)
        {
            return compare(cssPixels(value), known.atLeast, ImageChoice::ViewportWidth);
        }
        // A device pixel ratio is a bare number; a resolution carries its unit.
        const auto ratio = ascii::endsWithFold(name, "pixel-ratio") ? number(value) : resolution(value);
        return compare(ratio, known.atLeast, ImageChoice::PixelRatio);
    }
    if (ascii::equalsFold(name, "orientation"))
    {
        if (ascii::equalsFold(value, "landscape"))
        {
            return Match::Yes;
        }
        return ascii::equalsFold(value, "portrait") ? Match::No : Match::Unknown;
    }
    return Match::Unknown;
}

// One query of a list: "[not|only] [type] [and (feature)]...".
Match query(std::string_view text)
{
    bool negated = false;
    bool first = true;
    // Parts are joined as by "and": the result starts at Yes and can only sink, to Unknown or to
    // No. A No stands whatever follows, so "tv and (max-width: 600px)" goes from Unknown to No.
    Match result = Match::Yes;
    size_t i = 0;
    while (i < text.size())
    {
        if (isBlank(text[i]))
        {
            ++i;
            continue;
        }
        Match part = Match::Unknown;
        if (text[i] == '(')
        {
            int depth = 0;
            const size_t start = i;
            // Runs to the matching ")". When that is missing, i ends at text.size() and the rest
            // of the text counts as the inside, which is why the lines below limit i.
            for (; i < text.size(); ++i)
            {
                depth += text[i] == '(' ? 1 : (text[i] == ')' ? -1 : 0);
                if (depth == 0)
                {
                    break;
                }
            }
            const std::string_view inside = text.substr(start + 1, std::min(i, text.size()) - start - 1);
            part = inside.find('(') == std::string_view::npos ? feature(inside) : Match::Unknown;
            i = std::min(i + 1, text.size());
        }
        else
        {
            const size_t start = i;
            while (i < text.size() && !isBlank(text[i]) && text[i] != '(')
            {
                ++i;
            }
            const std::string_view word = text.substr(start, i - start);
            if (ascii::equalsFold(word, "and"))
            {
                continue;
            }
            // "not" and "only" have their meaning just before any other part of the query; further
            // on they are read as unknown words.
            if (first && ascii::equalsFold(word, "not"))
            {
                negated = true;
                first = false;
                continue;
            }
            if (first && ascii::equalsFold(word, "only"))
            {
                first = false;
                continue;
            }
            if (ascii::equalsFold(word, "all") || ascii::equalsFold(word, "screen"))
            {
                part = Match::Yes;
            }
            else if (ascii::equalsFold(word, "print") || ascii::equalsFold(word, "speech"))
            {
                part = Match::No;
            }
        }
        first = false;
        if (part == Match::No)
        {
            result = Match::No;
        }
        else if (part == Match::Unknown && result == Match::Yes)
        {
            result = Match::Unknown;
        }
    }
    // The opposite of an unjudged query is just as unjudged, so negation swaps Yes and No and
    // leaves Unknown alone: "print" is No, "not print" is Yes.
    if (negated && result != Match::Unknown)
    {
        return result == Match::Yes ? Match::No : Match::Yes;
    }
    return result;
}

// The list holds when one of its queries does, so the first Yes ends the reading. Short of that,
// one Unknown outweighs any number of No: "print, (color)" is Unknown. A blank list matches.
Match mediaList(std::string_view media)
{
    if (trimmed(media).empty())
    {
        return Match::Yes;
    }
    Match result = Match::No;
    forEachTopLevelPiece(media,
                         [&result](std::string_view piece)
                         {
                             const Match one = query(piece);
                             if (one == Match::Yes)
                             {
                                 result = Match::Yes;
                                 return false;
                             }
                             if (one == Match::Unknown)
                             {
                                 result = Match::Unknown;
                             }
                             return true;
                         });
    return result;
}

// What a candidate's descriptors say; valid is false when one does not parse.
struct Descriptors
{
    bool valid = true;
    std::optional<double> width;
    std::optional<double> density;
};

// A candidate may carry one width or one density, not both and not twice: "400w 2x" is invalid. A
// height, as in "400w 300h", passes if its number parses but has no effect. Having no descriptors
// is valid.
Descriptors readDescriptors(std::string_view text)
{
    Descriptors out;
    size_t i = 0;
    while (i < text.size())
    {
        if (isBlank(text[i]))
        {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < text.size() && !isBlank(text[i]))
        {
            ++i;
        }
        const std::string_view token = text.substr(start, i - start);
        const char kind = ascii::lower(token.back());
        const std::string_view digits = token.substr(0, token.size() - 1);
        const auto value = number(digits);
        // A width must be digits alone, so "1.5w" is refused while "1.5x" is fine. For a bare "w"
        // this test holds on the empty digits, and the missing value refuses it instead.
        const bool whole = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (kind == 'w' && whole && value && *value > 0 && !out.width && !out.density)
        {
            out.width = *value;
        }
        else if (kind == 'x' && value && *value >= 0 && !out.width && !out.density)
        {
            out.density = *value;
        }
        else if (kind != 'h' || !value)
        {
            out.valid = false;
        }
    }
    return out;
}

} // namespace

double ImageChoice::slotWidth(std::string_view sizes)
{
    double width = ViewportWidth;
    forEachTopLevelPiece(sizes,
                         [&width](std::string_view piece)
                         {
                             piece = trimmed(piece);
                             if (piece.empty())
                             {
                                 return true;
                             }
                             // The length is the last word; a function (calc(), min()...) is not read.
                             if (piece.back() == ')')
                             {
                                 // Returning false ends the search at the viewport width. A lone
                                 // parenthesised query that surely fails, such as "(max-width:
                                 // 600px)", lets the next entry be tried; "calc(50vw - 10px)" does
                                 // not, as it does not start with "(".
                                 return piece.front() == '(' && piece.find(')') == piece.size() - 1 &&
                                        mediaList(piece) == Match::No; // a media query without a length
                             }
                             size_t cut = piece.size();
                             // Walks back over the last word, which may also follow a ")"
                             // directly, as in "(min-width: 800px)50vw". Reaching 0 means the
                             // entry is a length alone and applies without a condition.
                             while (cut > 0 && !isBlank(piece[cut - 1]) && piece[cut - 1] != ')')
                             {
                                 --cut;
                             }
                             const auto length = cssPixels(piece.substr(cut));
                             const Match media = cut == 0 ? Match::Yes : mediaList(piece.substr(0, cut));
                             if (media == Match::No)
                             {
                                 return true;
                             }
                             // An entry that may apply but cannot be read ends the search, since a
                             // later entry's length could be the wrong one. In "(max-width: 600px)
                             // 100vw, 50vw" the first entry surely fails and the second gives 640.
                             if (media == Match::Yes && length)
                             {
                                 width = *length;
                             }
                             return false;
                         });
    return width;
}

// Keeps two running favourites in one pass. With "s.jpg 320w, m.jpg 640w, l.jpg 1280w" and sizes
// "50vw" the slot is 640, the densities are 0.5, 1 and 2, and m.jpg is taken. The result is a view
// into srcset or src and lives no longer than that text.
std::string_view ImageChoice::pick(std::string_view srcset, std::string_view sizes, std::string_view src)
{
    struct Best
    {
        std::string_view url;
        double density = 0;
    };
    std::optional<Best> above; // the smallest density not below PixelRatio
    std::optional<Best> below; // the largest density
    bool hasWidths = false;
    bool hasOneX = false;
    std::optional<double> slot;
    const auto consider = [&](std::string_view url, double density)
    {
        if (density >= PixelRatio && (!above || density < above->density))
        {
            above = Best{url, density};
        }
        if (!below || density > below->density)
        {
            below = Best{url, density};
        }
    };

    size_t i = 0;
    while (i < srcset.size())
    {
        while (i < srcset.size() && (isBlank(srcset[i]) || srcset[i] == ','))
        {
            ++i;
        }
        const size_t urlStart = i;
        // The address runs to the next blank, not to a comma, because addresses such as "data:"
        // ones hold commas themselves.
        while (i < srcset.size() && !isBlank(srcset[i]))
        {
            ++i;
        }
        std::string_view url = srcset.substr(urlStart, i - urlStart);
        std::string_view descriptors;
        if (!url.empty() && url.back() == ',')
        {
            // Commas at the end of the address close the candidate without descriptors: in "a.png,
            // b.png 2x" a.png gets density 1.
            while (!url.empty() && url.back() == ',')
            {
                url.remove_suffix(1);
            }
        }
        else
        {
            const size_t start = i;
            int depth = 0;
            for (; i < srcset.size(); ++i)
            {
                const char c = srcset[i];
                depth += c == '(' ? 1 : (c == ')' && depth > 0 ? -1 : 0);
                if (c == ',' && depth == 0)
                {
                    break;
                }
            }
            descriptors = srcset.substr(start, i - start);
        }
        const Descriptors read = readDescriptors(descriptors);
        if (url.empty() || !read.valid)
        {
            continue;
        }
        double density = read.density.value_or(1);
        if (read.width)
        {
            hasWidths = true;
            if (!slot)
            {
                // At least one pixel, because sizes may name 0 or a negative length and the width
                // is divided by this.
                slot = std::max(slotWidth(sizes), 1.0);
            }
            density = *read.width / *slot;
        }
        // A width candidate that happens to work out at density 1 does not count here.
        hasOneX = hasOneX || (!read.width && density == 1);
        consider(url, density);
    }
    // With srcset "b.png 2x" and src "a.png", src joins at density 1 and replaces b.png as the
    // smallest density not below 1.
    if (!src.empty() && !hasWidths && !hasOneX)
    {
        consider(src, 1);
    }
    if (above)
    {
        return above->url;
    }
    return below ? below->url : std::string_view();
}

bool ImageChoice::mayMatch(std::string_view media)
{
    return mediaList(media) != Match::No;
}

bool ImageChoice::isKnownImageType(std::string_view type)
{
    // Parameters are cut off before comparing, so "image/webp; codecs=vp8" counts as "image/webp".
    type = trimmed(type.substr(0, type.find(';')));
    if (type.empty())
    {
        return true;
    }
    static constexpr std::array<std::string_view, 14> Known = {"image/avif",
                                                               "image/webp",
                                                               "image/png",
                                                               "image/apng",
                                                               "image/jpeg",
                                                               "image/jpg",
                                                               "image/pjpeg",
                                                               "image/gif",
                                                               "image/bmp",
                                                               "image/x-png",
                                                               "image/svg+xml",
                                                               "image/x-icon",
                                                               "image/vnd.microsoft.icon",
                                                               "image/x-xbitmap"};
    return std::any_of(Known.begin(), Known.end(),
                       [type](std::string_view known) { return ascii::equalsFold(type, known); });
}

} // namespace tarvello
