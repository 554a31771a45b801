#include "shell/CommandLine.h"
#include "shell/HeadlessShell.h"

#if defined(TARVELLO_DESKTOP)
#include "shell/DesktopShell.h"
#endif

int main(int argc, char** argv)
{
#if defined(TARVELLO_DESKTOP)
    if (!tarvello::shouldRunHeadless())
    {
        return tarvello::runDesktop(argc, argv);
    }
#endif
    return tarvello::runHeadless(tarvello::portFromCommandLine(tarvello::joinArguments(argc, argv)));
}
