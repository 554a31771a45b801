#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

// One name word of a URL: a host label or a single directory name.
struct UrlWord
{
    std::string text;
    int isDirectory = 0; // 1 for a directory name, 0 for a host label
};

// An absolute URL split into scheme (with "://"), host (as written), port (":" and digits) and
// path (from the first "/" after host and port, cut at the first space). No case folding, no
// percent-decoding. A Url counts as parsed when its scheme is non-empty.
//
// The port as a number is read here once for every part of the proxy: the digits written after
// the host, or the scheme's default when none are (no ":" or ":" alone, as RFC 3986 reads an
// empty port): 443 for https, 80 for http and for any other scheme, since this proxy speaks HTTP
// to them all. Digits that name no port (0, above 65535) give 0: nothing to connect to. The text
// form is kept as written, so that a URL's text (a cache key, a stored name) never changes.
class Url
{
public:
    Url();
    explicit Url(std::string_view text);

    void assign(std::string_view text);

    [[nodiscard]] bool isParsed() const { return !scheme_.empty(); }
    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] const std::string& scheme() const { return scheme_; }
    [[nodiscard]] const std::string& host() const { return host_; }
    // ":" and the digits as written; empty when the URL writes no port.
    [[nodiscard]] const std::string& portText() const { return portText_; }
    // The port to connect to (see above); 0 for a port that is none and for an unparsed URL.
    [[nodiscard]] uint16_t port() const { return port_; }
    [[nodiscard]] const std::string& path() const { return path_; }

    // The extension of the path: empty when the path holds "?"; else the text after the last "."
    // when it is at most 6 bytes long (it may contain "/").
    [[nodiscard]] std::string extension() const;
    // The full text up to and including its last "/"; empty when there is none.
    [[nodiscard]] std::string directory() const;

    // Name-word enumeration: nextWord gives 1 while words remain, 0 at the end.
    void beginWords();
    [[nodiscard]] int nextWord(std::string& text, int& isDirectory);
    void endWords();
    [[nodiscard]] const std::vector<UrlWord>& words() const { return words_; }

    // A port written as decimal digits only (any number of them, leading zeros allowed) from 1 to
    // 65535; none otherwise (empty, a sign, a blank, 0, above 65535).
    [[nodiscard]] static std::optional<uint16_t> parsePort(std::string_view digits);
    // The port a scheme ("https://", any case) uses when none is written.
    [[nodiscard]] static uint16_t defaultPort(std::string_view scheme);

private:
    void parse();

    std::string text_;
    std::string scheme_;
    std::string host_;
    std::string portText_;
    uint16_t port_ = 0;
    std::string path_;
    std::vector<UrlWord> words_;
    size_t wordCursor_ = 0;
    bool enumerating_ = false;
};

// Resolves a link found in a page against the page's URL: 1 when out was assigned, 0 when the
// link cannot be resolved (fragment only, mailto:, another scheme than http://, unparsed base).
// The link is cut at its last "#". "http://..." (any case) is taken as it is; "//host/path" gets
// the base's scheme; "/path" the base's scheme, host and port; anything else is appended to the
// base's text cut at its last "/" once, plus once per "../" in the link (whose first 3 bytes per
// "../" are dropped), and the first "/./" of the result becomes "/". A link that climbs above
// the host gives a text without "://", which does not parse.
[[nodiscard]] int resolveLink(const Url& base, std::string_view link, Url& out);

} // namespace tarvello
