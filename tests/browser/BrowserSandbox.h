#pragma once

#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace tarvello::testing
{

// A fresh registry file, Windows directory and runtime directory for one test.
class BrowserSandbox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::temp_directory_path() /
                (std::string("tvb-") + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "win");
        std::filesystem::create_directories(root_ / "run");
        registry_ = (root_ / "REGISTRY.INI").string();
        setenv("TARVELLO_REGISTRY", registry_.c_str(), 1);
        setenv("TARVELLO_WINDIR", (root_ / "win").c_str(), 1);
        setenv("TARVELLO_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TARVELLO_REGISTRY");
        unsetenv("TARVELLO_WINDIR");
        unsetenv("TARVELLO_RUNTIME_DIR");
        std::filesystem::remove_all(root_);
    }

    std::string path(const std::string& relative) const { return (root_ / relative).string(); }

    static void writeFile(const std::string& path, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A minimal PE executable whose version resource says major.minor.
    static std::string peImage(uint16_t major, uint16_t minor)
    {
        std::string b(0x300, '\0');
        const auto put = [&b](size_t at, uint32_t v, int n)
        {
            for (int i = 0; i < n; ++i)
            {
                b[at + i] = static_cast<char>(v >> (8 * i));
            }
        };
        b[0] = 'M';
        b[1] = 'Z';
        put(0x3C, 0x40, 4);
        std::memcpy(&b[0x40], "PE\0\0", 4);
        put(0x46, 1, 2);
        put(0x54, 224, 2);
        put(0x58, 0x10B, 2);
        put(0x58 + 92, 16, 4);
        put(0x58 + 96 + 16, 0x1000, 4);
        put(0x58 + 96 + 20, 0x100, 4);
        const size_t section = 0x58 + 224;
        put(section + 8, 0x100, 4);
        put(section + 12, 0x1000, 4);
        put(section + 16, 0x100, 4);
        put(section + 20, 0x200, 4);
        put(0x200 + 14, 1, 2);
        put(0x200 + 16, 16, 4);
        put(0x200 + 20, 0x80000018, 4);
        put(0x218 + 14, 1, 2);
        put(0x218 + 16, 1, 4);
        put(0x218 + 20, 0x80000030, 4);
        put(0x230 + 14, 1, 2);
        put(0x230 + 16, 0x409, 4);
        put(0x230 + 20, 0x48, 4);
        put(0x248, 0x1058, 4);
        put(0x24C, 92, 4);
        put(0x258 + 40, 0xFEEF04BD, 4);
        put(0x258 + 48, static_cast<uint32_t>(major) << 16 | minor, 4);
        return b;
    }

    // Installs an executable and its App Paths entry; returns the executable's path.
    std::string install(const std::string& executable, uint16_t major, uint16_t minor)
    {
        const std::string file = path("programs/" + executable);
        writeFile(file, peImage(major, minor));
        platform::RegistryKey key;
        EXPECT_EQ(1, key.open(platform::RegistryRoot::LocalMachine,
                              "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + executable, true));
        EXPECT_EQ(1, key.writeString("", file));
        return file;
    }

    // Registry values as "sz:text", "dword:n" or "hex:..", read as the expected type says;
    // "<none>" when missing.
    static std::string value(platform::RegistryRoot root, const std::string& key, const std::string& name,
                             const std::string& type)
    {
        platform::RegistryKey k;
        if (k.open(root, key, false) != 1)
        {
            return "<none>";
        }
        if (type == "sz")
        {
            std::string text;
            return k.readString(name, text, 1 << 20) == 1 ? "sz:" + text : "<none>";
        }
        if (type == "dword")
        {
            uint32_t number = 0;
            return k.readDword(name, number) == 1 ? "dword:" + std::to_string(number) : "<none>";
        }
        std::vector<uint8_t> bytes;
        if (k.readBinary(name, bytes, 64) != 1)
        {
            return "<none>";
        }
        std::string text = "hex:";
        static const char digits[] = "0123456789abcdef";
        for (const uint8_t byte : bytes)
        {
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        return text;
    }

    std::filesystem::path root_;
    std::string registry_;
};

} // namespace tarvello::testing
