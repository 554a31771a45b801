/*
 * Gives the cache tests a scratch directory of their own, whole-file reading and writing, and
 * access to 32-bit little-endian numbers inside a byte vector.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvello::test
{

// A fresh directory per test, removed afterwards.
class TempDir
{
public:
    TempDir()
    {
        // Outside a running test there is no test info, and the name falls back to "cache".
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "cache";
        // Names of parameterised tests contain slashes, which would otherwise turn into nested
        // directories.
        for (char& c : name)
        {
            if (c == '/')
            {
                c = '_';
            }
        }
        path_ = std::filesystem::temp_directory_path() /
                ("tarvello-" + name + "-" + std::to_string(std::random_device{}()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        // Gives the owner access again in case a test took it away, since removal needs it. The
        // error codes keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The bytes 78 56 34 12 give 0x12345678. Each byte is made unsigned before shifting, so a top byte
// of 0x80 or more does not overflow, and at() throws when fewer than four bytes are left.
inline int32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return int32_t(uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
                   uint32_t(b.at(at + 3)) << 24);
}

// The reverse of le32; it overwrites four existing bytes and does not grow the vector.
inline void putLe32(std::vector<uint8_t>& b, size_t at, int32_t value)
{
    const auto v = uint32_t(value);
    for (int i = 0; i < 4; ++i)
    {
        b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
    }
}

inline std::string readText(const std::string& path)
{
    const auto b = readBytes(path);
    return {b.begin(), b.end()};
}

} // namespace tarvello::test
