#pragma once

// A fresh application directory per test, an Engine on a port the system picks, and a host that
// records what the Engine tells the shell.

#include "engine/Engine.h"
#include "engine/EngineHost.h"
#include "platform/EventLoop.h"
#include "support/LoopbackPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tarvello::test
{

class RecordingHost : public EngineHost
{
public:
    void addLogLine(const std::string& text) override { lines.push_back(text); }
    void showActivity(int connections, int busy, int lookAhead, int percent) override
    {
        activity.push_back({connections, busy, lookAhead, percent});
    }
    void setShown(bool value) override { shown.push_back(value); }
    void launchBrowser(const std::string&, bool, const std::vector<std::string>&, const std::function<int()>&) override
    {
    }

    [[nodiscard]] int count(const std::string& line) const
    {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    std::vector<std::string> lines;
    std::vector<std::vector<int>> activity;
    std::vector<bool> shown;
};

// The file's sections and keys in file order: ("[NAME]", "") for a section line, (key, value)
// for a key line.
inline std::vector<std::pair<std::string, std::string>> readIni(const std::filesystem::path& path)
{
    std::vector<std::pair<std::string, std::string>> items;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    while (std::getline(file, line))
    {
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        if (line.empty())
        {
            continue;
        }
        if (line.front() == '[')
        {
            items.emplace_back(line, "");
            continue;
        }
        const size_t split = line.find_first_of("=:");
        std::string key = line.substr(0, split);
        std::string value = split == std::string::npos ? "" : line.substr(split + 1);
        while (!key.empty() && key.back() == ' ')
        {
            key.pop_back();
        }
        value.erase(0, value.find_first_not_of(' '));
        items.emplace_back(key, value);
    }
    return items;
}

class EngineSandbox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device seed;
        directory = std::filesystem::temp_directory_path() / ("tarvello-engine-" + std::to_string(seed()));
        std::filesystem::create_directories(directory);
    }

    void TearDown() override
    {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    [[nodiscard]] std::filesystem::path settingsPath() const { return directory / "TTAR.INI"; }

    void writeSettings(const std::string& text) const { std::ofstream(settingsPath(), std::ios::binary) << text; }

    [[nodiscard]] std::string setting(const std::string& key) const
    {
        for (const auto& [name, value] : readIni(settingsPath()))
        {
            if (name == key)
            {
                return value;
            }
        }
        return "<absent>";
    }

    void start()
    {
        engine = std::make_unique<Engine>(&host, settingsPath().string(), 0);
        ASSERT_TRUE(loop().runUntil([this] { return engine->listeningPort() > 0; }, 2000));
    }

    void stop()
    {
        engine.reset();
        // Let the closed handles finish.
        (void)loop().runUntil([] { return false; }, 20);
    }

    // Sends request through the proxy and gives everything received until the proxy closed.
    std::string fetch(const std::string& request, int timeoutMs = 10000)
    {
        BrowserClient client(engine->listeningPort(), request, timeoutMs);
        EXPECT_TRUE(loop().runUntil([&client] { return client.done(); }, timeoutMs + 2000));
        // The connection is completed before the proxy closes it.
        return client.answer();
    }

    static platform::EventLoop& loop() { return platform::EventLoop::current(); }

    std::filesystem::path directory;
    RecordingHost host;
    std::unique_ptr<Engine> engine;
};

} // namespace tarvello::test
