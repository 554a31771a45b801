#pragma once

#include "prefetch/LinkPlace.h"
#include "prefetch/PageContext.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvello
{

class ContentDecoder;
class HttpHead;
class HtmlScanListener;
enum class InlineKind;

// Reads an HTTP reply as it streams past and reports the links, inline resources and title of an
// HTML body to its listener. Its feeder has read the reply's head (HttpHead) and gives it first
// (start), then the body bytes chunk by chunk as the sender meant them (without a transfer
// coding's framing). Only the current tag or title text is held, never the body.
//
// A head that was not read whole (HttpHead not Complete), or whose "Content-Type" does not hold
// "text/html", is not scanned (onStop). Tags are "<" to ">"; "<!-" opens a comment that ends at
// a ">" right after "-" or "!". A title's text is plain text up to its end tag "</title"
// (case-blind, followed by a blank, "/" or ">"): what looks like a tag or a comment in it is
// reported as part of the title, never followed.
//
// A body with a "Content-Encoding" is read as its decoded bytes (ContentDecoder, within its
// DefaultLimit): an unknown coding is not scanned (onStop at the header); a body whose decoding
// is cut at the bound or finds damaged data stops there (onStop), what it reported before
// standing; bytes after the end of a coded stream are not read. Without a coding (or with
// "identity") the bytes are scanned as they come.
//
// Memory: a single tag or title text keeps at most MaxRunLength bytes; the rest of a longer run
// is read but not kept (a 5 MB inline "data:" address or script costs time linear in its size
// and no memory beyond the bound). Text outside a title and comment bodies are never kept.
//
// Each link's context carries its place (LinkPlace): the part of the page it is in, told by the
// elements nav, header, footer, aside, main and article and by the role of a div or section
// (at most MaxRoleRegions of them nested are followed), whether its tag says it leads to the
// next page, and its number among the page's links.
class HtmlScanner
{
public:
    static constexpr size_t MaxRunLength = 1 << 20;
    static constexpr size_t MaxRoleRegions = 8;

    enum State : int
    {
        WaitingHeader = 0,
        Stopped = 1,
        BodyStart = 2,
        InTag = 3,
        InComment = 4,
        InText = 5,
    };

    // Without a listener nothing is reported (such a scanner stands for a page whose findings a
    // ScanRecord replays).
    explicit HtmlScanner(HtmlScanListener* listener = nullptr);
    HtmlScanner(const HtmlScanner&) = delete;
    HtmlScanner& operator=(const HtmlScanner&) = delete;
    virtual ~HtmlScanner();

    // The reply's head: its status goes to the listener (onHeader) and its fields decide whether
    // and how the body is read. Only the first call counts. When the listener declines the head
    // (onHeader gives 0), the body is ignored.
    void start(const HttpHead& reply);
    // The next body bytes; ignored before start and once the scan has stopped.
    void feed(const char* bytes, size_t length);
    void feed(std::string_view bytes) { feed(bytes.data(), bytes.size()); }

    // WaitingHeader until start.
    [[nodiscard]] State state() const { return state_; }
    [[nodiscard]] uint32_t characterCount() const { return count_; }
    // The scan stopped because the body's coding was cut at the bound or found damaged.
    [[nodiscard]] bool codingFailed() const { return codingFailed_; }

private:
    void readHead(const HttpHead& reply);
    // Body bytes as they came: decoded first when coded. Both return false when the listener
    // destroyed the scanner.
    bool readBody(const char* bytes, size_t length);
    bool scanBody(const char* bytes, size_t length);
    void keepRun(const char* bytes, size_t length);
    // Both return false when the listener destroyed the scanner.
    bool step(char c);
    bool processTag();
    // The tags that name the parts a browser fetches for the page (style sheets, scripts, icons,
    // images of responsive sets and pictures): true when tag is one of them, whatever it reported.
    // Reports at most one inline resource, as the last thing it does.
    bool reportPart(std::string_view tag);
    // Anchors, areas, BASE and other tags with HREF, frames, layers and body backgrounds.
    void reportLinkOrInline(std::string_view tag);
    void reportInline(std::string resource, InlineKind kind);
    bool tagStep(char c);
    bool titleStep(char c);
    void updateContext(std::string_view tag);
    // Follows the parts of the page that a link's place names.
    void updateRegion(std::string_view tag);
    // The place of the link whose tag this is (the next link number is taken).
    [[nodiscard]] LinkPlace placeOf(std::string_view tag);
    void keep(char c);
    void stop();

    State state_ = WaitingHeader;
    std::string work_;
    std::string base_;
    bool inTitle_ = false;
    size_t titleEndMatched_ = 0; // bytes of "</title" matched at the end of the title text so far
    size_t titleTextEnd_ = 0;    // where the title text ends when that match completes
    bool declined_ = false;
    bool inPicture_ = false;     // between <picture> and </picture>
    bool pictureChosen_ = false; // the picture's image has been reported: its other sources are not fetched
    char lastCommentChar_ = 0;
    PageContext context_;
    uint32_t count_ = 0;
    std::unique_ptr<ContentDecoder> decoder_; // while a coded body is being read
    bool bodyEnded_ = false;                  // the coded stream has ended: the rest is not read
    bool codingFailed_ = false;
    struct RoleRegion
    {
        uint32_t depth = 0; // the div or section that opened it, by its nesting depth
        LinkPlace::Region region = LinkPlace::Region::Body;
    };
    uint16_t navigationDepth_ = 0; // open nav, header, footer and aside elements
    uint16_t mainDepth_ = 0;       // open main and article elements
    uint32_t blockDepth_ = 0;      // open div and section elements
    std::array<RoleRegion, MaxRoleRegions> roles_{};
    size_t roleCount_ = 0;
    uint16_t linkCount_ = 0;
    HtmlScanListener* listener_;
    bool* destroyed_ = nullptr; // set by the destructor while a feed is running
};

} // namespace tarvello
