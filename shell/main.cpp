#include "shell/HeadlessShell.h"

#include <cctype>

namespace
{

// The port is the command line's leading decimal digits; 1998 when there are none or they read 0.
int portFromCommandLine(int argc, char** argv)
{
    int port = 0;
    if (argc > 1)
    {
        for (const char* p = argv[1]; std::isdigit(static_cast<unsigned char>(*p)) && port < 100000; ++p)
        {
            port = port * 10 + (*p - '0');
        }
    }
    return port == 0 ? 1998 : port;
}

} // namespace

int main(int argc, char** argv)
{
    return tarvello::runHeadless(portFromCommandLine(argc, argv));
}
