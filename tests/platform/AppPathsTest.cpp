#include "platform/AppPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace tarvello::platform;

// Sets environment variables for one test and puts the old values back.
class Environment
{
public:
    void set(const char* name, std::optional<std::string> value)
    {
        if (saved_.count(name) == 0)
        {
            const char* old = std::getenv(name);
            saved_[name] = old == nullptr ? std::nullopt : std::optional<std::string>(old);
        }
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~Environment()
    {
        for (const auto& [name, value] : saved_)
        {
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(AppPathsTest, VariablesComeFirstWithoutTrailingSlash)
{
    Environment env;
    const std::string base =
        (std::filesystem::temp_directory_path() / ("tarvello-apppaths-" + std::to_string(getpid()))).string();
    const std::string home = base + "/fresh/home";
    env.set("TARVELLO_HOME", home + "/");
    env.set("TARVELLO_WINDIR", "/srv/windows//");
    env.set("TARVELLO_RUNTIME_DIR", "/run/tv/");
    EXPECT_EQ(home, applicationDirectory());
    EXPECT_FALSE(std::filesystem::exists(base)); // named, not made: the start makes it
    EXPECT_EQ("/srv/windows", windowsDirectory());
    EXPECT_EQ("/run/tv", runtimeDirectory());
    env.set("TARVELLO_WINDIR", std::nullopt);
    EXPECT_EQ(home, windowsDirectory()); // the application directory
    env.set("TARVELLO_WINDIR", "");
    EXPECT_EQ(home, windowsDirectory());
    std::filesystem::remove_all(base);
}

TEST(AppPathsTest, ExecutableFolderOnlyForAPortableCopyElseXdgData)
{
    namespace fs = std::filesystem;
    Environment env;
    env.set("TARVELLO_HOME", std::nullopt);
    const fs::path base = fs::temp_directory_path() / ("tarvello-portable-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "bin");
    env.set("XDG_DATA_HOME", (base / "data").string());
    const std::string program = (base / "bin" / "tarvello").string();

    // A writable folder of its own is not enough: an installed program's folder is never used.
    EXPECT_EQ((base / "data" / "tarvello").string(), applicationDirectoryFor(program));
    EXPECT_FALSE(fs::exists(base / "data"));
    fs::create_directories(base / "bin" / "DOC");
    EXPECT_EQ((base / "bin").string(), applicationDirectoryFor(program));
    fs::remove(base / "bin" / "DOC");
    std::ofstream(base / "bin" / "TTAR.INI") << "[BASE]\n";
    EXPECT_EQ((base / "bin").string(), applicationDirectoryFor(program));
    fs::remove_all(base);
}

TEST(AppPathsTest, TheApplicationFolderIsOwnerOnlyWhetherMadeOrFoundOpen)
{
    namespace fs = std::filesystem;
    Environment env;
    const fs::path base = fs::temp_directory_path() / ("tarvello-private-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "bin");
    const std::string program = (base / "bin" / "tarvello").string();
    env.set("XDG_DATA_HOME", (base / "data").string());
    const auto modeOf = [](const std::string& path)
    {
        struct stat info
        {
        };
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777u : 01000u;
    };
    struct Case
    {
        const char* name;
        std::optional<std::string> home; // TARVELLO_HOME, or none: the XDG folder
        std::optional<mode_t> existing;  // the folder exists beforehand with these bits
        mode_t expected;
    };
    const Case cases[] = {
        {"a fresh home", (base / "fresh" / "home").string(), std::nullopt, 0700},
        {"a home open to all", (base / "open").string(), 0755, 0700},
        {"a home with group write", (base / "group").string(), 0770, 0700},
        {"a home narrower still", (base / "narrow").string(), 0500, 0500},
        {"a fresh XDG folder", std::nullopt, std::nullopt, 0700},
        {"an XDG folder open to all", std::nullopt, 0755, 0700},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string folder = c.home ? *c.home : (base / "data" / "tarvello").string();
        fs::remove_all(base / "data");
        if (c.existing)
        {
            fs::create_directories(folder);
            ASSERT_EQ(0, chmod(folder.c_str(), *c.existing));
        }
        env.set("TARVELLO_HOME", c.home);
        EXPECT_EQ(folder, applicationDirectoryFor(program));
        // Finding it makes nothing: a start that fails leaves no folder behind.
        EXPECT_EQ(c.existing.has_value(), fs::exists(folder));
        EXPECT_TRUE(prepareApplicationDirectory(folder, program));
        EXPECT_EQ(c.expected, modeOf(folder));
    }
    // A portable copy's folder is the program's own: others may still need to run it.
    ASSERT_EQ(0, chmod((base / "bin").c_str(), 0755));
    std::ofstream(base / "bin" / "TTAR.INI") << "[BASE]\n";
    env.set("TARVELLO_HOME", std::nullopt);
    EXPECT_EQ((base / "bin").string(), applicationDirectoryFor(program));
    EXPECT_TRUE(prepareApplicationDirectory((base / "bin").string(), program));
    EXPECT_EQ(0755u, modeOf((base / "bin").string()));
    fs::remove_all(base);
}

TEST(AppPathsTest, RuntimeDirectoryFromXdgOnlyWhenAbsoluteElsePrivateFolder)
{
    Environment env;
    env.set("TARVELLO_RUNTIME_DIR", std::nullopt);
    env.set("XDG_RUNTIME_DIR", "/run/user/1234");
    EXPECT_EQ("/run/user/1234", runtimeDirectory());
    for (const char* ignored : {"relative/run", ""})
    {
        env.set("XDG_RUNTIME_DIR", ignored);
        const std::string fallback = runtimeDirectory();
        EXPECT_EQ("/tmp/tarvello-" + std::to_string(geteuid()), fallback) << ignored;
        struct stat info
        {
        };
        ASSERT_EQ(0, lstat(fallback.c_str(), &info));
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(geteuid(), info.st_uid);
        EXPECT_EQ(0u, info.st_mode & 077u);
    }
}

} // namespace
