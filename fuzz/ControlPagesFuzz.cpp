// libs: pages prefetch foundation platform
//
// A request for the proxy's own site, as any page on the web can make the browser send it
// (input: byte 0 picks GET or POST, then the path, a line feed, and the form body of a POST).
// Properties: exactly one answer goes back; every file sent lies inside the documents directory;
// and a request without this run's secret changes nothing: no setting, figure, look-ahead,
// statistic, shortcut, e-mail address or extension rule.

#include "fuzz/FuzzScratch.h"
#include "pages/ControlPages.h"
#include "tests/pages/FakePageHost.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace
{

using tarvello::ControlPages;
using tarvello::ControlRequest;
using tarvello::test::FakePageHost;

// Passed to ControlPages as this run's secret. An input that contains these exact characters skips
// the nothing-changed check at the end.
constexpr const char* Token = "5ec2e7a0b1c94d3f8a6e0f1b2c3d4e5f";

// The directory lasts for the whole process. Only the settings file inside it is written afresh
// for each input.
const std::filesystem::path& home()
{
    // The lambda runs on the first call alone, so later inputs reuse the tree without writing the
    // templates again.
    static const std::filesystem::path dir = []
    {
        const std::filesystem::path d = tarvello::fuzz::scratchPath("pages");
        std::filesystem::create_directories(d / "DOC" / "sub");
        // An output stream creates no directories, so DOC and DOC/sub must exist before the first
        // write.
        const auto write = [&](const std::string& name, std::string_view text)
        { std::ofstream(d / "DOC" / name, std::ios::binary) << text; };
        // These template names must match the [TEMPLATES] entries that resetSettings writes.
        write("menu.ht", "frame=`_RFRAME` token=`_TOKEN`\n");
        write("config.ht", "PART=`PART` proxy=`_USEPROXY`\n#{ FEXT\n`FEXT`=`FEXT_VALUE`\n#}\n");
        write("ahead.ht", "`_AHEADVOL`\n#{ AHEAD_DOMAIN\n`AHEAD_DOMAIN`\n#}\n");
        write("alias.ht", "total=`_TOTALALIAS`\n#{ ALIAS\nword=`ALIAS`\n#{ URL\nurl=`URL`\n#}\n#}\n");
        write("email.ht", "#{ DATE\nday=`DATE`\n#{ EMAIL\nmail=`EMAIL`\n#}\n#}\n");
        write("unknown.ht", "unknown=`COMMAND`\n");
        write("_confirm.ht", "info=`INFO2DEL` yes=`YESURL`\n");
        write("index.htm", "<html>home</html>");
        write("sub/pic.gif", "GIF89a");
        // Lies beside DOC, not in it, so a path that climbs out, such as "/../secret.txt", has a
        // real file to reach and insideDocuments refuses it.
        std::ofstream(d / "secret.txt") << "outside the documents";
        return d;
    }();
    return dir;
}

// Truncates and rewrites the file, so that a setting changed by one input cannot carry over into
// the next.
void resetSettings(const std::filesystem::path& file)
{
    const std::string doc = (home() / "DOC").string();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "[BASE]\r\nDOC=" << doc << "\r\nHOME=index.htm\r\n_MEMALIAS=TRUE\r\n_USEPROXY=FALSE\r\n"
        << "[MIME]\r\n(default)=application/octet-stream\r\n(CGI output)=text/html\r\nhtm=text/html\r\n"
        << "gif=image/gif\r\n[TEMPLATES]\r\nMENU=menu.ht\r\nCONFIG=config.ht\r\nAHEAD=ahead.ht\r\n"
        << "ALIAS=alias.ht\r\nEMAIL=email.ht\r\nUNKNOWN=unknown.ht\r\n_CONFIRM=_confirm.ht\r\n"
        << "[GOHREFCGI]\r\nyahoo=TRUE\r\n[FEXT]\r\nhtm=TRUE\r\nzip=FALSE\r\n";
}

// A file that cannot be opened reads as an empty string.
std::string fileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Resolves ".." and links first, then compares whole path components: with documents in /t/DOC,
// /t/DOC/sub/pic.gif passes, while /t/DOC2/a and /t/DOC/../secret.txt do not.
bool insideDocuments(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path doc = std::filesystem::weakly_canonical(home() / "DOC", ec);
    const std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
    if (ec)
    {
        return false;
    }
    const auto [end, rest] = std::mismatch(doc.begin(), doc.end(), file.begin(), file.end());
    // The mismatch reached the end of doc, so every component of it begins the file's path.
    return end == doc.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    // The lowest bit decides: byte 0x30 gives GET, 0x31 gives POST.
    const bool post = (data[0] & 1) != 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Without a line feed the whole input is the path and the body is empty.
    const size_t split = input.find('\n');
    const std::string path(input.substr(0, split));
    const std::string body(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));
    if (path.find_first_of("\r ") != std::string::npos)
    {
        return 0; // the Engine never hands over such a path: the request line ends there
    }

    // The file is reset before its text is noted and before the host is built on it, so all start
    // from the same settings.
    const std::filesystem::path settingsFile = home() / "TTAR.INI";
    resetSettings(settingsFile);
    const std::string settingsBefore = fileText(settingsFile);
    FakePageHost host(settingsFile.string());
    // One shortcut and one e-mail day are planted so that an unwanted deletion has something to
    // remove.
    host.aliases = {{"news", {"http://news.example/"}}};
    host.emailDays = {{"070326", {"a@b.example"}}};
    const auto extensionsBefore = host.extensions;
    ControlPages pages(host, Token);

    std::string request = std::string(post ? "POST" : "GET") + " http://tarvello" + path + " HTTP/1.0\r\n";
    if (post)
    {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n";
    if (post)
    {
        request += body;
    }
    ControlRequest control;
    control.connection = 5;
    control.request = request;
    control.path = std::string_view(request).substr(request.find(" http://tarvello") + 16, path.size());
    control.contentLength = post ? static_cast<int>(body.size()) : 0;
    pages.dispatchControlRequest(control);

    // The sum catches both a request left unanswered and one answered twice, whatever the kinds of
    // answer.
    if (host.replies.size() + host.files.size() + host.pages.size() != 1)
    {
        std::abort();
    }
    for (const FakePageHost::SentFile& file : host.files)
    {
        if (!insideDocuments(file.path))
        {
            std::abort();
        }
    }
    // With the secret present a change may be rightful, so only the checks above apply.
    if (input.find(Token) != std::string_view::npos)
    {
        return 0;
    }
    // 6, 300 and 20 must equal the values a new FakePageHost starts with. isModified sees changes
    // held in memory, the file comparison those already written.
    const bool changed = host.maxOutgoingValue != 6 || host.queueLimitValue != 300 || host.powerValue != 20 ||
                         host.shown || host.lookAheadStops != 0 || host.statisticResets != 0 ||
                         !host.removedWords.empty() || !host.removedUrls.empty() || !host.deletedDays.empty() ||
                         !host.deletedAddresses.empty() || host.extensions != extensionsBefore ||
                         host.settings().isModified() || fileText(settingsFile) != settingsBefore;
    if (changed)
    {
        std::abort();
    }
    return 0;
}
