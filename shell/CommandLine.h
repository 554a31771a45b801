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

// Whether to run without the desktop: TARVELLO_HEADLESS is "1", or there is no display (neither
// DISPLAY nor WAYLAND_DISPLAY, and no toolkit platform chosen through QT_QPA_PLATFORM). Decided
// before any toolkit object exists, since the toolkit ends the process when it finds no display.
[[nodiscard]] bool shouldRunHeadless();

} // namespace tarvello
