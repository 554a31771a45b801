#pragma once

#include <string>
#include <vector>

namespace tarvello
{

// The proxy's port from the command line: its leading decimal number (leading blanks and a sign
// allowed, reading stops at the first non-digit). 1998 when there is no number, when it reads 0,
// and when it is no TCP port (negative or above 65535).
[[nodiscard]] int portFromCommandLine(const std::string& commandLine);

// The program's arguments after its name, joined by single spaces.
[[nodiscard]] std::string joinArguments(int argc, char** argv);

// What the arguments after the program's name ask for:
//   tarvello [PORT] [--port N] [--home DIR] [--headless] [--help] [--version]
// PORT (a bare number, anywhere among the options) and --port N are the same; each option also
// reads as --name=value.
// An error (unknown option, missing or bad value, a port given twice, a stray argument) wins over
// --help, which wins over --version.
struct CommandLineOptions
{
    enum class Action
    {
        Run,
        Help,
        Version,
        Error,
    };
    Action action = Action::Run;
    int port = 1998;
    std::string home;      // "" when not given
    bool headless = false; // --headless
    std::string error;     // the one line that says what is wrong (Action::Error)
};

[[nodiscard]] CommandLineOptions parseCommandLine(const std::vector<std::string>& arguments);

// The usage text (several lines, each ending in '\n').
[[nodiscard]] std::string usageText();
// "Tarvello 1.80".
[[nodiscard]] std::string programName();
// "Tarvello 1.80 (compilación ...)" and a line break.
[[nodiscard]] std::string versionText();

// Whether to run without the desktop: TARVELLO_HEADLESS is "1", or no display can be reached
// (DISPLAY and WAYLAND_DISPLAY unset or naming a display that does not answer), unless a toolkit
// platform is chosen through QT_QPA_PLATFORM. Decided before any toolkit object exists, since
// the toolkit ends the process when it cannot open its display.
[[nodiscard]] bool shouldRunHeadless();

} // namespace tarvello
