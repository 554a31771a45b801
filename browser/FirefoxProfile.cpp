#include "browser/FirefoxProfile.h"

#include "browser/MozillaPrefFile.h"
#include "platform/AsciiText.h"

#include <filesystem>
#include <fstream>

namespace tarvello
{

namespace
{

// The fourth sends loopback addresses through the proxy too: Firefox never proxies them
// otherwise, and the pages opened on 127.0.0.1 are the proxy's own control pages. The last two
// are written only when HTTPS goes through the proxy as well.
constexpr int HttpNameCount = 4;
constexpr int NameCount = 6;
constexpr const char* Names[NameCount] = {"network.proxy.type",      "network.proxy.http",
                                          "network.proxy.http_port", "network.proxy.allow_hijacking_localhost",
                                          "network.proxy.ssl",       "network.proxy.ssl_port"};

// What Firefox uses when a preference is set nowhere.
constexpr const char* Defaults[NameCount] = {"5", "\"\"", "0", "false", "\"\"", "0"};

struct IniSection
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;

    [[nodiscard]] std::string get(std::string_view key) const
    {
        for (const auto& [k, v] : keys)
        {
            if (k == key)
            {
                return v;
            }
        }
        return {};
    }
};

std::vector<IniSection> readIni(const std::string& path)
{
    std::vector<IniSection> sections;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
    {
        const std::string text(platform::ascii::trimmed(line));
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        {
            sections.push_back(IniSection{text.substr(1, text.size() - 2), {}});
            continue;
        }
        const size_t equals = text.find('=');
        if (equals != std::string::npos && !sections.empty() && text.front() != ';' && text.front() != '#')
        {
            sections.back().keys.emplace_back(platform::ascii::trimmed(std::string_view(text).substr(0, equals)),
                                              platform::ascii::trimmed(std::string_view(text).substr(equals + 1)));
        }
    }
    return sections;
}

std::string resolve(const std::filesystem::path& root, const std::string& path, bool relative)
{
    if (path.empty())
    {
        return {};
    }
    const std::filesystem::path p(path);
    return (relative || p.is_relative() ? root / p : p).lexically_normal().string();
}

} // namespace

FirefoxProfile::FirefoxProfile(std::string directory) : directory_(std::move(directory)) {}

std::string FirefoxProfile::defaultDirectory(const std::vector<std::string>& profileRoots)
{
    for (const std::string& root : profileRoots)
    {
        const std::filesystem::path folder(root);
        std::error_code error;
        if (!std::filesystem::is_regular_file(folder / "profiles.ini", error))
        {
            continue;
        }
        const std::vector<IniSection> sections = readIni((folder / "profiles.ini").string());
        for (const IniSection& section : sections)
        {
            if (section.name.rfind("Install", 0) == 0 && !section.get("Default").empty())
            {
                return resolve(folder, section.get("Default"), false);
            }
        }
        // Else the legacy default. A profile marked neither way is not what Firefox starts with:
        // it makes a new profile for itself instead.
        for (const IniSection& section : sections)
        {
            if (section.name.rfind("Profile", 0) == 0 && !section.get("Path").empty() && section.get("Default") == "1")
            {
                // Firefox takes an old default over for its install only when a Firefox has run
                // on it (it leaves "compatibility.ini"); on one never used it makes a new profile.
                const std::string directory = resolve(folder, section.get("Path"), section.get("IsRelative") != "0");
                return std::filesystem::is_regular_file(std::filesystem::path(directory) / "compatibility.ini", error)
                           ? directory
                           : std::string();
            }
        }
        return {};
    }
    return {};
}

int FirefoxProfile::runningPid(const std::string& directory)
{
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(std::filesystem::path(directory) / "lock", error).string();
    const size_t plus = target.rfind('+');
    if (error || plus == std::string::npos || plus + 1 >= target.size() || target.size() - plus > 10)
    {
        return 0;
    }
    int pid = 0;
    for (size_t i = plus + 1; i < target.size(); ++i)
    {
        if (target[i] < '0' || target[i] > '9')
        {
            return 0;
        }
        pid = pid * 10 + (target[i] - '0');
    }
    // A link left by a crashed Firefox names a process that is gone.
    return pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid), error) ? pid : 0;
}

int FirefoxProfile::configure(std::string_view host, int port, bool https)
{
    written_ = false;
    names_ = https ? NameCount : HttpNameCount;
    oldHost_.clear();
    oldPortText_.clear();
    if (directory_.empty() || runningPid(directory_) != 0 || port <= 0)
    {
        return 0;
    }
    MozillaPrefFile user(directory_ + "/user.js");
    MozillaPrefFile prefs(directory_ + "/prefs.js");
    if (!user.load() || !prefs.load())
    {
        return 0;
    }
    userFileExisted_ = user.existed();
    for (int i = 0; i < names_; ++i)
    {
        user_.values[i] = user.rawValue(Names[i]);
        prefs_.values[i] = prefs.rawValue(Names[i]);
    }
    // What Firefox used: user.js wins over prefs.js.
    const auto effective = [this](int i) { return user_.values[i] ? user_.values[i] : prefs_.values[i]; };
    const std::optional<std::string> type = effective(0);
    const std::optional<std::string> http = effective(1);
    const std::optional<std::string> httpPort = effective(2);
    if (type && *type == "1" && http && !MozillaPrefFile::unquoted(*http).empty() && httpPort)
    {
        oldHost_ = MozillaPrefFile::unquoted(*http);
        oldPortText_ = *httpPort;
    }

    // Firefox takes a host name, not a URL.
    std::string_view name = host;
    if (const size_t scheme = name.find("://"); scheme != std::string_view::npos)
    {
        name.remove_prefix(scheme + 3);
    }
    const std::string values[NameCount] = {"1",    MozillaPrefFile::quoted(name), std::to_string(port),
                                           "true", MozillaPrefFile::quoted(name), std::to_string(port)};
    for (int i = 0; i < names_; ++i)
    {
        user.setRawValue(Names[i], values[i]);
        prefs.setRawValue(Names[i], values[i]);
    }
    written_ = true;
    if (!user.save() || !prefs.save())
    {
        restore();
        return 0;
    }
    return 1;
}

void FirefoxProfile::restore()
{
    if (!written_)
    {
        return;
    }
    written_ = false;
    if (runningPid(directory_) != 0)
    {
        // Firefox runs with our values and writes them to prefs.js when it ends, whatever is
        // there now: only user.js, read at its next start, can undo them, and only with values
        // written out (a line removed there sets nothing).
        MozillaPrefFile user(directory_ + "/user.js");
        if (user.load())
        {
            for (int i = 0; i < names_; ++i)
            {
                const std::optional<std::string>& old = user_.values[i] ? user_.values[i] : prefs_.values[i];
                user.setRawValue(Names[i], old ? *old : Defaults[i]);
            }
            (void)user.save();
        }
        return;
    }
    const auto put = [names = names_](const std::string& path, const Saved& saved, bool keepEmpty)
    {
        MozillaPrefFile file(path);
        if (!file.load())
        {
            return;
        }
        for (int i = 0; i < names; ++i)
        {
            if (saved.values[i])
            {
                file.setRawValue(Names[i], *saved.values[i]);
            }
            else
            {
                file.remove(Names[i]);
            }
        }
        if (!keepEmpty && file.isEmpty())
        {
            std::error_code error;
            std::filesystem::remove(path, error);
            return;
        }
        (void)file.save();
    };
    put(directory_ + "/user.js", user_, userFileExisted_);
    put(directory_ + "/prefs.js", prefs_, true);
}

} // namespace tarvello
