/*
 * Parses the command line, answers help, version and error requests at once, and otherwise runs
 * the desktop or the headless shell. The exit status is 0 for help and version, 2 for a bad
 * command line, 1 when the environment cannot be set, and otherwise what the shell returns.
 */
#include "shell/CommandLine.h"
#include "shell/HeadlessShell.h"

#if defined(TARVELLO_DESKTOP)
#include "shell/DesktopShell.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using tarvello::CommandLineOptions;
    const CommandLineOptions options = tarvello::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.action)
    {
    case CommandLineOptions::Action::Help:
        std::fputs(tarvello::usageText().c_str(), stdout);
        return 0;
    case CommandLineOptions::Action::Version:
        std::fputs(tarvello::versionText().c_str(), stdout);
        return 0;
    case CommandLineOptions::Action::Error:
        std::fprintf(stderr, "tarvello: %s\n\n%s", options.error.c_str(), tarvello::usageText().c_str());
        return 2;
    case CommandLineOptions::Action::Run:
        break;
    }
    // Everything that looks for the application directory reads it from there.
    if (!options.home.empty() && setenv("TARVELLO_HOME", options.home.c_str(), 1) != 0)
    {
        std::perror("tarvello: TARVELLO_HOME");
        return 1;
    }
#if defined(TARVELLO_DESKTOP)
    // A desktop build still falls through to the headless shell when the option or
    // shouldRunHeadless() asks for it.
    if (!options.headless && !tarvello::shouldRunHeadless())
    {
        return tarvello::runDesktop(argv[0], options.port);
    }
#endif
    return tarvello::runHeadless(options.port);
}
