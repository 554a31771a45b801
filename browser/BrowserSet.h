#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

// The browsers Tarvello knows how to configure. The value decides where the proxy setting is kept
// and how the browser is launched.
enum BrowserKind : int
{
    BrowserKindNone = -1,
    BrowserKindExplorer3 = 0,    // "IEXPLORE.EXE", minor file version 70 or less
    BrowserKindExplorer4 = 1,    // "IEXPLORE.EXE", minor file version above 70
    BrowserKindNavigator3 = 2,   // "NETSCAPE.EXE", major file version 3 or less
    BrowserKindCommunicator = 3, // "NETSCAPE.EXE", major file version above 3
    BrowserKindMosaic2 = 4,      // "MOSAIC.EXE", major file version 2 or less
    BrowserKindMosaic3 = 5,      // "MOSAIC.EXE", major file version above 2
    BrowserKindOpera = 6,        // "OPERA.EXE", any version
    BrowserKindFirefox = 7,      // "firefox-esr" or "firefox" on a Linux desktop
    BrowserKindChromium = 8,     // "chromium", "chromium-browser" or "google-chrome"
};

// One detected browser. Texts are 8-bit Windows Latin-1 (the display names contain byte 174, "®").
struct BrowserProfile
{
    std::string path; // the executable, as found in the registry (at most 259 bytes)
    std::string name; // display name for the choice dialog
    int kind = BrowserKindNone;
    // Firefox: the default profile folder; Chromium: the user-data folder ("" when not known).
    std::string dataDirectory{};
};

// Where the browsers of a Linux desktop are looked for.
struct BrowserPlaces
{
    std::vector<std::string> searchDirectories; // the PATH, in order
    std::vector<std::string> firefoxFiles;      // install locations tried after the PATH
    std::vector<std::string> chromiumFiles;
    std::string configHome; // ${XDG_CONFIG_HOME:-~/.config}
    std::string home;
    // Asked for the desktop's default browser when the registry names no ".htm" handler ("": not
    // asked), and where its desktop file is looked for.
    std::string xdgSettings;
    std::vector<std::string> applicationDirectories;

    // From PATH, HOME and XDG_CONFIG_HOME, with the usual Debian install locations.
    [[nodiscard]] static BrowserPlaces fromEnvironment();
};

class FirefoxProfile;
class NssTrustStore;

// The installed browsers and the saved proxy settings of the one whose settings are changed now.
//
// Construction detects the browsers (registry "App Paths" under the local machine root, file
// versions of the executables). configure() points one of them at the local proxy and saves what it
// replaced; restore() writes the saved settings back. Destruction restores. Only one browser is
// configured at a time: configuring another first restores the previous one.
//
// Where each kind keeps its HTTP proxy:
//   0, 1  registry, current user, "Software\Microsoft\Windows\CurrentVersion\Internet Settings":
//         "ProxyServer", "ProxyOverride" (strings), "ProxyEnable" (4-byte binary)
//   2     registry, current user, "Software\Netscape\Netscape Navigator\Proxy Information":
//         "HTTP_Proxy" (string), "HTTP_ProxyPort", "Proxy Type" (32-bit numbers)
//   3     "PREFS.js" in the current Netscape user's directory (registry, local machine,
//         "Software\Netscape\Netscape Navigator" "CurrentVersion", "...\Users" "CurrentUser",
//         "...\Users\<user>" "DirRoot"): lines user_pref("name", "text"); / user_pref("name", 123);
//   4     "MOSAIC.INI" in the Windows directory, [Proxy Information] "http_proxy", "USE HTTP"
//   5     registry, current user, "Software\NCSA\Mosaic\proxy information": "http_proxy" (string)
//   6     "OPERA.INI" in the Windows directory, [PROXY] "HTTP Server", "USE HTTP"
//
// With an authority (setAuthority), Firefox and Chromium send HTTPS through the proxy as well,
// once the authority is in that browser's own NSS database (NssTrustStore): Firefox's profile
// folder, Chromium's "~/.pki/nssdb" (made when missing). restore() takes exactly that entry out
// again. When the entry cannot be added, HTTPS keeps going straight to the sites (the browser
// would refuse every page otherwise). Nothing goes into the system's own store.
//
// Used on the user-interface thread only.
class BrowserSet
{
public:
    BrowserSet(); // looks for the Linux browsers in BrowserPlaces::fromEnvironment()
    // Looks for the Linux browsers in places only (empty places: the Windows kinds alone).
    explicit BrowserSet(BrowserPlaces places);
    BrowserSet(const BrowserSet&) = delete;
    BrowserSet& operator=(const BrowserSet&) = delete;
    virtual ~BrowserSet(); // restores the configured browser

    // Detected profiles; position 0 is the last one found (Chromium, Firefox, Opera, Mosaic,
    // Netscape, Internet Explorer, those present).
    [[nodiscard]] int count() const;
    [[nodiscard]] const BrowserProfile* at(int index) const; // nullptr outside 0..count()-1

    // The executable of the system's default ".htm" handler: 1 when found (out set), else 0.
    [[nodiscard]] int defaultHandlerPath(std::string& out) const;

    // Points the browser at position index at host:port (the host as the browser must be given it,
    // "http://localhost" for the Windows kinds). 1 when its settings were changed, else 0.
    [[nodiscard]] int configure(int index, std::string_view host, int port);
    // Writes back the saved settings of the configured browser, if any, and forgets it.
    void restore();

    // The user's authority (a PEM certificate file) the next configure() puts into the browser's
    // trust store; "" for none (HTTPS left alone).
    void setAuthority(std::string certificateFile) { authorityFile_ = std::move(certificateFile); }
    // What the last configure() did with the authority, for the log ("" when nothing was asked);
    // a line starting with "***" when it failed.
    [[nodiscard]] const std::string& trustNote() const { return trustNote_; }
    // Takes the authority's entry out of every store of the detected browsers that holds one (an
    // authority made anew: the old one must not stay trusted anywhere).
    void forgetAuthority();

    // The arguments the browser at index must be started with to use the proxy on port (Chromium
    // keeps no proxy file: "--proxy-server=http=127.0.0.1:<port>" (";https=127.0.0.1:<port>"
    // added when configure() put the authority into its store) and
    // "--proxy-bypass-list=<-loopback>", and "--no-sandbox" when this process runs as root, where
    // Chromium refuses to start with its sandbox); none for the other kinds.
    [[nodiscard]] std::vector<std::string> launchArguments(int index, int port) const;
    // The process of a Firefox or Chromium already running on the folder that index would use
    // (its settings would not be read); 0 when none, or for the other kinds.
    [[nodiscard]] int runningPid(int index) const;
    // The folder whose settings index uses now (Firefox: the default profile as profiles.ini names
    // it at this moment); "" when not known.
    [[nodiscard]] std::string dataDirectoryOf(int index) const;
    // The same for a kind and its data folder.
    [[nodiscard]] static int runningPidOf(int kind, const std::string& dataDirectory);

    // The HTTP proxy the browser used before the last configure() ("" when none).
    [[nodiscard]] const std::string& oldHost() const { return oldHost_; }
    [[nodiscard]] const std::string& oldPortText() const { return oldPortText_; }
    // Position of the configured browser, -1 when none.
    [[nodiscard]] int configured() const { return configured_; }
    [[nodiscard]] bool valid() const { return valid_; }

    // Reduces an open command ("C:\X\A.EXE" -1, "\"C:\X Y\A.EXE\" %1") to the executable's path.
    static void stripCommand(std::string& text);
    // Major (wantMajor) or minor file version of the executable named by path; 0 when none.
    [[nodiscard]] static int fileVersion(const std::string& path, bool wantMajor);

private:
    void detect();
    void detectLinuxBrowsers();
    [[nodiscard]] int desktopDefaultBrowser(std::string& out) const;
    [[nodiscard]] std::string firefoxDirectory(const BrowserProfile& profile) const;
    // Where Firefox keeps profiles.ini, in the order it looks.
    [[nodiscard]] std::vector<std::string> firefoxRoots() const;
    // A Firefox without any profile yet (a fresh home) is asked to make one, "tarvello", so that
    // it can be configured before its first start; the folder, or "" when it made none.
    [[nodiscard]] std::string createFirefoxProfile(const BrowserProfile& profile);
    void saveSettings(const BrowserProfile& profile);
    // Chromium's database on Linux, "" without a home.
    [[nodiscard]] std::string chromiumStore() const;
    // Puts the authority into the database in directory; true when it is there (trusted_ set).
    [[nodiscard]] bool trustAuthority(const std::string& directory, std::string_view browser);
    void untrustAuthority();
    [[nodiscard]] int writeSettings(const BrowserProfile& profile, std::string_view host, int port);

    std::vector<std::unique_ptr<BrowserProfile>> profiles_;
    std::string oldHost_;
    std::string oldPortText_;
    bool valid_ = false;
    std::string oldIeProxyServer_;
    std::string oldIeProxyOverride_;
    uint32_t oldIeProxyEnable_ = 0;
    std::string oldNsHttpProxy_;
    uint32_t oldNsPort_ = 0;
    uint32_t oldNsType_ = 0;
    int configured_ = -1;
    BrowserPlaces places_;
    std::unique_ptr<FirefoxProfile> firefox_; // the configured Firefox profile
    // The profile made by createFirefoxProfile: Firefox does not start with a profile it has never
    // run on by itself, so it is launched on this one by name of folder.
    std::string createdFirefoxProfile_;
    std::string authorityFile_;
    std::string trustNote_;
    std::unique_ptr<NssTrustStore> trusted_; // the store the configured browser's entry is in
    bool chromiumHttps_ = false;
};

} // namespace tarvello
