#pragma once

#include <string>

namespace tarvello
{

// The proxy's port from the command line: its leading decimal number (leading blanks and a sign
// allowed, reading stops at the first non-digit). 1998 when there is no number, when it reads 0,
// and when it is no TCP port (negative or above 65535).
[[nodiscard]] int portFromCommandLine(const std::string& commandLine);

// The program's arguments after its name, joined by single spaces.
[[nodiscard]] std::string joinArguments(int argc, char** argv);

// Whether to run without the desktop: TARVELLO_HEADLESS is "1", or no display can be reached
// (DISPLAY and WAYLAND_DISPLAY unset or naming a display that does not answer), unless a toolkit
// platform is chosen through QT_QPA_PLATFORM. Decided before any toolkit object exists, since
// the toolkit ends the process when it cannot open its display.
[[nodiscard]] bool shouldRunHeadless();

} // namespace tarvello
