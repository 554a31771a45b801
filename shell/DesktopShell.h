#pragma once

namespace tarvello
{

// Runs the desktop application (a display is needed): one instance per application directory,
// the main window with its tray icon and the Engine on port, until a close request. A second
// start on the same directory asks the first to raise its window and ends with 0. Returns the
// process exit code.
int runDesktop(const char* argv0, int port);

} // namespace tarvello
