#pragma once

namespace tarvello
{

// Runs the proxy without a display: log lines on standard output, SIGINT, SIGTERM and SIGHUP as
// close requests. Returns the process exit code.
int runHeadless(int port);

} // namespace tarvello
