#pragma once

namespace tarvello
{

// Runs the desktop application (a display is needed): one instance per user, the main window
// with its tray icon and the Engine, until a close request. Returns the process exit code.
int runDesktop(int argc, char** argv);

} // namespace tarvello
