#include "browser/BrowserSet.h"

#include "browser/ChromiumSandbox.h"
#include "browser/FirefoxProfile.h"
#include "browser/NssTrustStore.h"
#include "browser/PreferenceFile.h"
#include "browser/RunningBrowser.h"
#include "foundation/AsciiFold.h"
#include "foundation/ProfileFile.h"
#include "platform/AppPaths.h"
#include "platform/CommandRunner.h"
#include "platform/Registry.h"
#include "platform/VersionResource.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

namespace tarvello
{

using platform::RegistryKey;
using platform::RegistryRoot;

namespace
{

constexpr size_t PathBufferSize = 260;
constexpr size_t NameBufferSize = 256;
constexpr size_t TextBufferSize = 4096;

constexpr const char* AppPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr const char* ExplorerKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* NavigatorProxyKey = "Software\\Netscape\\Netscape Navigator\\Proxy Information";
constexpr const char* NavigatorKey = "Software\\Netscape\\Netscape Navigator";
constexpr const char* NavigatorUsersKey = "Software\\Netscape\\Netscape Navigator\\Users";
constexpr const char* MosaicKey = "Software\\NCSA\\Mosaic\\proxy information";

constexpr const char* PrefHttp = "network.proxy.http";
constexpr const char* PrefHttpPort = "network.proxy.http_port";
constexpr const char* PrefType = "network.proxy.type";

// Splits "host:port" at its last ":"; false (outputs untouched) when there is none.
bool splitAtLastColon(std::string_view value, std::string& host, std::string& port)
{
    const size_t colon = value.rfind(':');
    if (colon == std::string_view::npos)
    {
        return false;
    }
    host = std::string(value.substr(0, colon));
    port = std::string(value.substr(colon + 1));
    return true;
}

// Leading decimal digits, 0 when none; large values stop at the largest int.
int leadingNumber(std::string_view text)
{
    long long value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            break;
        }
        value = std::min<long long>(value * 10 + (c - '0'), std::numeric_limits<int>::max());
    }
    return static_cast<int>(value);
}

std::vector<uint8_t> littleEndian(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

bool isExecutable(const std::string& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    using std::filesystem::perms;
    return !error && std::filesystem::is_regular_file(status) &&
           (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

// The pid in a Chromium "SingletonLock" link ("<host>-<pid>") when that process runs; else 0.
int chromiumRunningPid(const std::string& directory)
{
    std::error_code error;
    const std::string target =
        std::filesystem::read_symlink(std::filesystem::path(directory) / "SingletonLock", error).string();
    const size_t dash = target.rfind('-');
    if (error || dash == std::string::npos || dash + 1 >= target.size() || target.size() - dash > 10)
    {
        return 0;
    }
    const int pid = leadingNumber(std::string_view(target).substr(dash + 1));
    return pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid), error) ? pid : 0;
}

bool fileExists(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error);
}

// The directory of the current Netscape Communicator user, "" when there is none.
std::string netscapeUserDirectory()
{
    RegistryKey key;
    std::string version;
    if (key.open(RegistryRoot::LocalMachine, NavigatorKey, false) != 1 ||
        key.readString("CurrentVersion", version, NameBufferSize) != 1)
    {
        return {};
    }
    const size_t dot = version.find('.');
    std::string_view major = std::string_view(version).substr(0, dot);
    while (!major.empty() && (major.front() == ' ' || major.front() == '\t'))
    {
        major.remove_prefix(1);
    }
    if (leadingNumber(major) < 4)
    {
        return {};
    }
    std::string user;
    if (key.open(RegistryRoot::LocalMachine, NavigatorUsersKey, false) != 1 ||
        key.readString("CurrentUser", user, NameBufferSize) != 1 || user.empty())
    {
        return {};
    }
    std::string directory;
    if (key.open(RegistryRoot::LocalMachine, std::string(NavigatorUsersKey) + "\\" + user, false) != 1 ||
        key.readString("DirRoot", directory, PathBufferSize) != 1)
    {
        return {};
    }
    return directory;
}

// The private-profile file and names of the kinds that keep their proxy there.
struct ProfilePlace
{
    const char* file;
    const char* section;
    const char* key;
};

ProfilePlace profilePlace(int kind)
{
    if (kind == BrowserKindMosaic2)
    {
        return {"MOSAIC.INI", "Proxy Information", "http_proxy"};
    }
    return {"OPERA.INI", "PROXY", "HTTP Server"};
}

int writeProfileProxy(int kind, std::string_view host, int port)
{
    const ProfilePlace place = profilePlace(kind);
    ProfileFile file(platform::windowsDirectory() + "/" + place.file, place.section);
    const bool empty = host.empty() || port <= 0;
    const std::string value = empty ? std::string() : std::string(host) + ":" + std::to_string(port);
    const bool written = file.setString(place.key, value);
    return written && file.setInt("USE HTTP", empty ? 0 : 1) ? 1 : 0;
}

} // namespace

BrowserPlaces BrowserPlaces::fromEnvironment()
{
    BrowserPlaces places;
    const char* path = std::getenv("PATH");
    std::string_view rest = path == nullptr ? std::string_view("/usr/local/bin:/usr/bin:/bin") : path;
    while (!rest.empty())
    {
        const size_t colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        if (!directory.empty() && directory.front() == '/')
        {
            places.searchDirectories.emplace_back(directory);
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    places.firefoxFiles = {"/usr/lib/firefox-esr/firefox-esr", "/usr/lib/firefox/firefox", "/opt/firefox/firefox"};
    places.chromiumFiles = {"/usr/lib/chromium/chromium", "/opt/google/chrome/google-chrome"};
    const char* home = std::getenv("HOME");
    places.home = home != nullptr && *home == '/' ? home : "";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config == '/')
    {
        places.configHome = config;
    }
    else if (!places.home.empty())
    {
        places.configHome = places.home + "/.config";
    }
    places.xdgSettings = platform::CommandRunner::findOnPath("xdg-settings");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && *dataHome == '/')
    {
        places.applicationDirectories.push_back(std::string(dataHome) + "/applications");
    }
    else if (!places.home.empty())
    {
        places.applicationDirectories.push_back(places.home + "/.local/share/applications");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string_view dirs = dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    while (!dirs.empty())
    {
        const size_t colon = dirs.find(':');
        const std::string_view directory = dirs.substr(0, colon);
        if (!directory.empty() && directory.front() == '/')
        {
            places.applicationDirectories.push_back(std::string(directory) + "/applications");
        }
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    return places;
}

BrowserSet::BrowserSet() : BrowserSet(BrowserPlaces::fromEnvironment()) {}

BrowserSet::BrowserSet(BrowserPlaces places) : places_(std::move(places))
{
    valid_ = true;
    detect();
    detectLinuxBrowsers();
}

BrowserSet::~BrowserSet()
{
    if (valid_)
    {
        restore();
    }
}

int BrowserSet::count() const
{
    return static_cast<int>(profiles_.size());
}

const BrowserProfile* BrowserSet::at(int index) const
{
    if (index < 0 || index >= count())
    {
        return nullptr;
    }
    return profiles_[static_cast<size_t>(index)].get();
}

void BrowserSet::detect()
{
    static const char* const executables[] = {"IEXPLORE.EXE", "NETSCAPE.EXE", "MOSAIC.EXE", "OPERA.EXE"};
    for (const char* executable : executables)
    {
        RegistryKey key;
        if (key.open(RegistryRoot::LocalMachine, std::string(AppPathsKey) + executable, false) != 1)
        {
            continue;
        }
        std::string path;
        if (key.readString("", path, PathBufferSize) != 1)
        {
            path.clear();
        }
        key.close();
        if (!fileExists(path))
        {
            continue;
        }
        auto profile = std::make_unique<BrowserProfile>();
        profile->path = path;
        const std::string_view name = executable;
        if (name == "IEXPLORE.EXE")
        {
            const bool newer = fileVersion(path, false) > 70;
            profile->kind = newer ? BrowserKindExplorer4 : BrowserKindExplorer3;
            profile->name = newer ? "Microsoft\xAE Internet Explorer 4.x" : "Microsoft\xAE Internet Explorer 3.x";
        }
        else if (name == "NETSCAPE.EXE")
        {
            const bool newer = fileVersion(path, true) > 3;
            profile->kind = newer ? BrowserKindCommunicator : BrowserKindNavigator3;
            profile->name = newer ? "Netscape\xAE Communicator 4.x" : "Netscape\xAE Navigator 2.x, 3.x";
        }
        else if (name == "MOSAIC.EXE")
        {
            const bool newer = fileVersion(path, true) > 2;
            profile->kind = newer ? BrowserKindMosaic3 : BrowserKindMosaic2;
            profile->name = newer ? "NCSA Mosaic 3.x" : "NCSA Mosaic 2.x";
        }
        else
        {
            profile->kind = BrowserKindOpera;
            profile->name = "Opera Software AS - Opera 2.x, 3.x";
        }
        profiles_.insert(profiles_.begin(), std::move(profile));
    }
}

void BrowserSet::detectLinuxBrowsers()
{
    const auto find = [this](std::initializer_list<const char*> names, const std::vector<std::string>& files)
    {
        for (const char* name : names)
        {
            for (const std::string& directory : places_.searchDirectories)
            {
                const std::string candidate = directory + "/" + name;
                if (isExecutable(candidate))
                {
                    return candidate;
                }
            }
        }
        for (const std::string& file : files)
        {
            if (isExecutable(file))
            {
                return file;
            }
        }
        return std::string();
    };
    const std::string firefox = find({"firefox-esr", "firefox"}, places_.firefoxFiles);
    if (!firefox.empty())
    {
        auto profile = std::make_unique<BrowserProfile>();
        profile->path = firefox;
        profile->name = "Mozilla Firefox";
        profile->kind = BrowserKindFirefox;
        profile->dataDirectory = firefoxDirectory(*profile);
        profiles_.insert(profiles_.begin(), std::move(profile));
    }
    const std::string chromium = find({"chromium", "chromium-browser", "google-chrome"}, places_.chromiumFiles);
    if (!chromium.empty())
    {
        auto profile = std::make_unique<BrowserProfile>();
        profile->path = chromium;
        profile->name = "Chromium";
        profile->kind = BrowserKindChromium;
        if (!places_.configHome.empty())
        {
            const bool chrome = chromium.find("google-chrome") != std::string::npos;
            profile->dataDirectory = places_.configHome + (chrome ? "/google-chrome" : "/chromium");
        }
        profiles_.insert(profiles_.begin(), std::move(profile));
    }
}

std::vector<std::string> BrowserSet::firefoxRoots() const
{
    std::vector<std::string> roots;
    if (!places_.configHome.empty())
    {
        roots.push_back(places_.configHome + "/mozilla/firefox");
    }
    if (!places_.home.empty())
    {
        roots.push_back(places_.home + "/.mozilla/firefox");
    }
    return roots;
}

std::string BrowserSet::firefoxDirectory(const BrowserProfile& profile) const
{
    const std::vector<std::string> roots = firefoxRoots();
    // profiles.ini may appear after detection (the first run of Firefox); ask again then.
    const std::string found = FirefoxProfile::defaultDirectory(roots);
    if (!found.empty())
    {
        return found;
    }
    return createdFirefoxProfile_.empty() ? profile.dataDirectory : createdFirefoxProfile_;
}

std::string BrowserSet::createFirefoxProfile(const BrowserProfile& profile)
{
    // The first place Firefox looks for profiles.ini.
    const std::vector<std::string> roots = firefoxRoots();
    if (roots.empty() || profile.path.empty())
    {
        return {};
    }
    const std::string directory = roots.front() + "/tarvello";
    std::error_code error;
    // Made by an earlier start that ended before Firefox ever ran on it: used again.
    if (!std::filesystem::is_directory(directory, error))
    {
        std::string output;
        // Without --headless it insists on a display even for this.
        (void)platform::CommandRunner::capture(profile.path, {"--headless", "-CreateProfile", "tarvello " + directory},
                                               output, 30000);
    }
    return std::filesystem::is_directory(directory, error) ? directory : std::string();
}

std::vector<std::string> BrowserSet::launchArguments(int index, int port) const
{
    const BrowserProfile* profile = at(index);
    if (profile != nullptr && profile->kind == BrowserKindFirefox && !createdFirefoxProfile_.empty() &&
        firefox_ != nullptr && firefox_->directory() == createdFirefoxProfile_)
    {
        return {"--profile", createdFirefoxProfile_};
    }
    if (profile == nullptr || profile->kind != BrowserKindChromium)
    {
        return {};
    }
    // HTTPS goes direct unless the browser trusts the authority the proxy opens it with.
    // Loopback addresses go through the proxy too (Chromium bypasses them otherwise), as the
    // pages opened on 127.0.0.1 are the proxy's own control pages.
    const std::string proxy = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> arguments{"--proxy-server=http=" + proxy + (chromiumHttps_ ? ";https=" + proxy : ""),
                                       "--proxy-bypass-list=<-loopback>"};
    ChromiumSandbox::apply(true, arguments);
    return arguments;
}

std::string BrowserSet::dataDirectoryOf(int index) const
{
    const BrowserProfile* profile = at(index);
    if (profile == nullptr)
    {
        return {};
    }
    return profile->kind == BrowserKindFirefox ? firefoxDirectory(*profile) : profile->dataDirectory;
}

int BrowserSet::runningPid(int index) const
{
    const BrowserProfile* profile = at(index);
    return profile == nullptr ? 0 : runningPidOf(profile->kind, dataDirectoryOf(index));
}

int BrowserSet::runningPidOf(int kind, const std::string& dataDirectory)
{
    if (dataDirectory.empty())
    {
        return 0;
    }
    if (kind == BrowserKindFirefox)
    {
        return FirefoxProfile::runningPid(dataDirectory);
    }
    return kind == BrowserKindChromium ? chromiumRunningPid(dataDirectory) : 0;
}

std::string BrowserSet::chromiumStore() const
{
    return places_.home.empty() ? std::string() : places_.home + "/.pki/nssdb";
}

bool BrowserSet::trustAuthority(const std::string& directory, std::string_view browser)
{
    if (authorityFile_.empty() || directory.empty())
    {
        return false;
    }
    auto store = std::make_unique<NssTrustStore>(directory);
    const std::string name(browser);
    if (!store->usable())
    {
        trustNote_ = "***HTTPS of " + name + " not through the proxy: certutil (libnss3-tools) is not installed";
        return false;
    }
    if (!store->add(authorityFile_, true))
    {
        trustNote_ = "***HTTPS of " + name + " not through the proxy: cannot add the authority to " + directory;
        // Whatever half of it got in goes again.
        (void)store->remove();
        return false;
    }
    trustNote_ = "Authority for HTTPS pages added to the certificates of " + name + " (" + directory + ")";
    trusted_ = std::move(store);
    return true;
}

void BrowserSet::untrustAuthority()
{
    if (trusted_ != nullptr)
    {
        (void)trusted_->remove();
        trusted_.reset();
    }
}

void BrowserSet::forgetAuthority()
{
    for (const auto& profile : profiles_)
    {
        const std::string directory = profile->kind == BrowserKindFirefox    ? firefoxDirectory(*profile)
                                      : profile->kind == BrowserKindChromium ? chromiumStore()
                                                                             : std::string();
        NssTrustStore store(directory);
        if (store.exists() && store.holds())
        {
            (void)store.remove();
        }
    }
}

int BrowserSet::desktopDefaultBrowser(std::string& out) const
{
    std::string answer;
    if (places_.xdgSettings.empty() ||
        platform::CommandRunner::capture(places_.xdgSettings, {"get", "default-web-browser"}, answer) != 0)
    {
        return 0;
    }
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' '))
    {
        answer.pop_back();
    }
    constexpr std::string_view suffix = ".desktop";
    if (answer.size() <= suffix.size() || answer.find('/') != std::string::npos ||
        answer.compare(answer.size() - suffix.size(), suffix.size(), suffix) != 0)
    {
        return 0;
    }
    for (const std::string& directory : places_.applicationDirectories)
    {
        std::ifstream in(directory + "/" + answer, std::ios::binary);
        if (!in.is_open())
        {
            continue;
        }
        // The Exec key of the main group: its program is the first word, quoted or not.
        std::string line;
        bool mainGroup = false;
        while (std::getline(in, line))
        {
            if (!line.empty() && line.back() == '\r')
            {
                line.pop_back();
            }
            if (!line.empty() && line.front() == '[')
            {
                mainGroup = line == "[Desktop Entry]";
                continue;
            }
            if (!mainGroup || line.rfind("Exec=", 0) != 0)
            {
                continue;
            }
            std::string_view command = std::string_view(line).substr(5);
            while (!command.empty() && command.front() == ' ')
            {
                command.remove_prefix(1);
            }
            std::string program;
            if (!command.empty() && command.front() == '"')
            {
                const size_t close = command.find('"', 1);
                program = std::string(command.substr(1, close == std::string_view::npos ? close : close - 1));
            }
            else
            {
                program = std::string(command.substr(0, command.find(' ')));
            }
            if (program.empty())
            {
                return 0;
            }
            if (program.front() != '/')
            {
                std::string found;
                for (const std::string& dir : places_.searchDirectories)
                {
                    if (isExecutable(dir + "/" + program))
                    {
                        found = dir + "/" + program;
                        break;
                    }
                }
                program = found;
            }
            if (program.empty() || !isExecutable(program))
            {
                return 0;
            }
            out = program;
            return 1;
        }
        return 0;
    }
    return 0;
}

int BrowserSet::defaultHandlerPath(std::string& out) const
{
    RegistryKey key;
    std::string type;
    if (key.open(RegistryRoot::ClassesRoot, ".htm", false) != 1 || key.readString("", type, PathBufferSize) != 1)
    {
        return desktopDefaultBrowser(out);
    }
    std::string command;
    if (key.open(RegistryRoot::ClassesRoot, type + "\\Shell\\Open\\Command", false) != 1 ||
        key.readString("", command, PathBufferSize) != 1)
    {
        return 0;
    }
    stripCommand(command);
    out = command;
    return 1;
}

void BrowserSet::stripCommand(std::string& text)
{
    if (text.size() <= 4 || ascii::endsWithFold(text, "EXE"))
    {
        return;
    }
    const size_t colon = text.find(":\\");
    if (colon == std::string::npos || colon == 0)
    {
        return;
    }
    const size_t drive = colon - 1;
    const bool quoted = drive > 0 && text[drive - 1] == '"';
    if (quoted)
    {
        const size_t end = text.find('"', drive);
        text = text.substr(drive, end == std::string::npos ? std::string::npos : end - drive);
    }
    else
    {
        const size_t end = text.find_first_of(" \"", drive);
        if (end != std::string::npos)
        {
            text.resize(end);
        }
    }
}

int BrowserSet::fileVersion(const std::string& path, bool wantMajor)
{
    std::string executable = path;
    stripCommand(executable);
    const uint32_t version = platform::VersionResource::fileVersionMs(executable);
    return static_cast<int>(wantMajor ? version >> 16 : version & 0xFFFF);
}

int BrowserSet::configure(int index, std::string_view host, int port)
{
    const BrowserProfile* profile = at(index);
    if (profile == nullptr)
    {
        return 0;
    }
    restore();
    trustNote_.clear();
    saveSettings(*profile);
    if (writeSettings(*profile, host, port) == 1)
    {
        configured_ = index;
        if (profile->kind == BrowserKindFirefox || profile->kind == BrowserKindChromium)
        {
            setDesktopBrowser(profile->path, profile->kind, firefox_ ? firefox_->directory() : profile->dataDirectory);
        }
        return 1;
    }
    // A write that failed half way must not leave the browser half pointed at us.
    configured_ = index;
    restore();
    return 0;
}

void BrowserSet::saveSettings(const BrowserProfile& profile)
{
    // The old proxy belongs to this browser only; one configured earlier must not lend it its own.
    oldHost_.clear();
    oldPortText_.clear();
    switch (profile.kind)
    {
    case BrowserKindExplorer3:
    case BrowserKindExplorer4:
    {
        RegistryKey key;
        if (key.open(RegistryRoot::CurrentUser, ExplorerKey, false) != 1)
        {
            return;
        }
        std::string text;
        if (key.readString("ProxyServer", text, TextBufferSize) == 1)
        {
            oldIeProxyServer_ = text;
        }
        if (key.readString("ProxyOverride", text, TextBufferSize) == 1)
        {
            oldIeProxyOverride_ = text;
        }
        if (oldIeProxyServer_.empty())
        {
            oldIeProxyEnable_ = 0;
        }
        else
        {
            uint32_t enable = 0;
            if (key.readDword("ProxyEnable", enable) == 1)
            {
                oldIeProxyEnable_ = enable;
            }
        }
        std::string value;
        if (oldIeProxyServer_.find('=') != std::string::npos)
        {
            const std::string upper = ascii::upperCopy(oldIeProxyServer_);
            const size_t http = upper.find("HTTP=");
            if (http != std::string::npos)
            {
                const size_t start = http + 5;
                value = upper.substr(start, upper.find(';', start) - start);
            }
        }
        else
        {
            value = oldIeProxyServer_;
        }
        splitAtLastColon(value, oldHost_, oldPortText_);
        return;
    }
    case BrowserKindNavigator3:
    {
        RegistryKey key;
        if (key.open(RegistryRoot::CurrentUser, NavigatorProxyKey, false) != 1)
        {
            return;
        }
        std::string text;
        if (key.readString("HTTP_Proxy", text, TextBufferSize) == 1)
        {
            oldNsHttpProxy_ = text;
        }
        uint32_t number = 0;
        if (key.readDword("HTTP_ProxyPort", number) == 1)
        {
            oldNsPort_ = number;
        }
        if (key.readDword("Proxy Type", number) == 1)
        {
            oldNsType_ = number;
        }
        oldHost_ = oldNsHttpProxy_;
        oldPortText_ = std::to_string(oldNsPort_);
        return;
    }
    case BrowserKindCommunicator:
    {
        const PreferenceFile prefs(netscapeUserDirectory());
        if (prefs.readText(PrefHttp, oldNsHttpProxy_) == 1 && prefs.readNumber(PrefHttpPort, oldNsPort_) == 1 &&
            prefs.readNumber(PrefType, oldNsType_) == 1)
        {
            oldHost_ = oldNsHttpProxy_;
            oldPortText_ = std::to_string(oldNsPort_);
        }
        return;
    }
    case BrowserKindMosaic2:
    case BrowserKindOpera:
    {
        const ProfilePlace place = profilePlace(profile.kind);
        const ProfileFile file(platform::windowsDirectory() + "/" + place.file, place.section);
        splitAtLastColon(file.getString(place.key), oldHost_, oldPortText_);
        return;
    }
    case BrowserKindFirefox:
        // Firefox saves while it writes: see writeSettings.
        return;
    case BrowserKindMosaic3:
    {
        RegistryKey key;
        std::string text;
        if (key.open(RegistryRoot::CurrentUser, MosaicKey, false) == 1 &&
            key.readString("http_proxy", text, TextBufferSize) == 1)
        {
            splitAtLastColon(text, oldHost_, oldPortText_);
        }
        return;
    }
    default:
        return;
    }
}

int BrowserSet::writeSettings(const BrowserProfile& profile, std::string_view host, int port)
{
    const std::string hostPort = std::string(host) + ":" + std::to_string(port);
    switch (profile.kind)
    {
    case BrowserKindExplorer3:
    case BrowserKindExplorer4:
    {
        RegistryKey key;
        if (key.open(RegistryRoot::CurrentUser, ExplorerKey, true) != 1)
        {
            return 0;
        }
        std::string server;
        if (oldIeProxyServer_.find('=') != std::string::npos)
        {
            server = "HTTP=" + hostPort + ";";
            // Pieces between ";": one leading ";" is skipped, empty pieces in between are kept,
            // a trailing ";" makes no piece.
            std::string_view rest = oldIeProxyServer_;
            if (!rest.empty() && rest.front() == ';')
            {
                rest.remove_prefix(1);
            }
            while (!rest.empty())
            {
                const size_t end = rest.find(';');
                const std::string_view piece = rest.substr(0, end);
                if (!ascii::startsWithFold(piece, "HTTP="))
                {
                    server += std::string(piece) + ";";
                }
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            }
            server.pop_back();
        }
        else
        {
            server = "HTTP=" + hostPort;
            std::string oldHost;
            std::string oldPort;
            if (!oldIeProxyServer_.empty() && splitAtLastColon(oldIeProxyServer_, oldHost, oldPort) &&
                !oldHost.empty() && !oldPort.empty())
            {
                const std::string old = oldHost + ":" + oldPort;
                server += ";FTP=" + old + ";Gopher=" + old + ";HTTPs=" + old + ";Socks=" + old;
            }
        }
        std::string override = oldIeProxyOverride_;
        const size_t local = override.find("<local>");
        if (local != std::string::npos)
        {
            override.resize(local > 0 && override[local - 1] == ';' ? local - 1 : local);
        }
        const int written = key.writeString("ProxyServer", server) & key.writeString("ProxyOverride", override) &
                            key.writeBinary("ProxyEnable", littleEndian(1));
        return written;
    }
    case BrowserKindNavigator3:
    {
        RegistryKey key;
        if (key.open(RegistryRoot::CurrentUser, NavigatorProxyKey, true) != 1)
        {
            return 0;
        }
        return key.writeString("HTTP_Proxy", host) & key.writeDword("HTTP_ProxyPort", static_cast<uint32_t>(port)) &
               key.writeDword("Proxy Type", 1);
    }
    case BrowserKindCommunicator:
    {
        PreferenceFile prefs(netscapeUserDirectory());
        return prefs.setText(PrefHttp, host) == 1 && prefs.setNumber(PrefHttpPort, static_cast<uint32_t>(port)) == 1 &&
                       prefs.setNumber(PrefType, 1) == 1
                   ? 1
                   : 0;
    }
    case BrowserKindMosaic2:
    case BrowserKindOpera:
        return writeProfileProxy(profile.kind, host, port);
    case BrowserKindFirefox:
    {
        if (FirefoxProfile::defaultDirectory(firefoxRoots()).empty() && createdFirefoxProfile_.empty())
        {
            createdFirefoxProfile_ = createFirefoxProfile(profile);
        }
        const std::string directory = firefoxDirectory(profile);
        firefox_ = std::make_unique<FirefoxProfile>(directory);
        // A running Firefox is not configured at all: its database is left alone as well.
        const bool https =
            !directory.empty() && FirefoxProfile::runningPid(directory) == 0 && trustAuthority(directory, "Firefox");
        const int written = firefox_->configure(host, port, https);
        oldHost_ = firefox_->oldHost();
        oldPortText_ = firefox_->oldPortText();
        return written;
    }
    case BrowserKindChromium:
        // Its proxy is on its command line (launchArguments).
        chromiumHttps_ = trustAuthority(chromiumStore(), "Chromium");
        return 1;
    case BrowserKindMosaic3:
    {
        RegistryKey key;
        if (key.open(RegistryRoot::CurrentUser, MosaicKey, true) != 1)
        {
            return 0;
        }
        return key.writeString("http_proxy", host.empty() || port <= 0 ? std::string() : hostPort);
    }
    default:
        return 0;
    }
}

void BrowserSet::restore()
{
    if (configured_ == -1)
    {
        return;
    }
    const BrowserProfile* profile = at(configured_);
    configured_ = -1;
    if (profile == nullptr)
    {
        return;
    }
    switch (profile->kind)
    {
    case BrowserKindExplorer3:
    case BrowserKindExplorer4:
    {
        RegistryKey key;
        if (key.open(RegistryRoot::CurrentUser, ExplorerKey, true) == 1)
        {
            (void)key.writeString("ProxyServer", oldIeProxyServer_);
            (void)key.writeString("ProxyOverride", oldIeProxyOverride_);
            (void)key.writeBinary("ProxyEnable", littleEndian(oldIeProxyEnable_));
        }
        return;
    }
    case BrowserKindNavigator3:
    {
        RegistryKey key;
        if (key.open(RegistryRoot::CurrentUser, NavigatorProxyKey, true) == 1)
        {
            (void)key.writeString("HTTP_Proxy", oldNsHttpProxy_);
            (void)key.writeDword("HTTP_ProxyPort", oldNsPort_);
            (void)key.writeDword("Proxy Type", oldNsType_);
        }
        return;
    }
    case BrowserKindCommunicator:
    {
        PreferenceFile prefs(netscapeUserDirectory());
        if (prefs.setText(PrefHttp, oldNsHttpProxy_) == 1 && prefs.setNumber(PrefHttpPort, oldNsPort_) == 1)
        {
            (void)prefs.setNumber(PrefType, oldNsType_);
        }
        return;
    }
    case BrowserKindMosaic2:
    case BrowserKindOpera:
        (void)writeProfileProxy(profile->kind, oldHost_, leadingNumber(oldPortText_));
        return;
    case BrowserKindFirefox:
        clearDesktopBrowser();
        if (firefox_)
        {
            firefox_->restore();
            firefox_.reset();
        }
        untrustAuthority();
        return;
    case BrowserKindChromium:
        clearDesktopBrowser();
        untrustAuthority();
        chromiumHttps_ = false;
        return;
    case BrowserKindMosaic3:
    {
        RegistryKey key;
        if (key.open(RegistryRoot::CurrentUser, MosaicKey, true) == 1)
        {
            const bool empty = oldHost_.empty() || leadingNumber(oldPortText_) <= 0;
            (void)key.writeString("http_proxy", empty ? std::string() : oldHost_ + ":" + oldPortText_);
        }
        return;
    }
    default:
        return;
    }
}

} // namespace tarvello
