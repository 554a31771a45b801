/*
 * Reads the program's arguments and environment to settle port, folder and run mode, and supplies
 * the usage and version texts. Two port readers differ on purpose: portFromCommandLine forgives
 * and falls back to 1998, while parseCommandLine refuses bad text through strictPort and reports
 * it. parseCommandLine walks the arguments once, keeps the first error and picks the action at the
 * end. shouldRunHeadless looks at the environment alone, so the --headless option has to be
 * combined with its answer by the caller.
 */
#include "shell/CommandLine.h"

#include "BuildVersion.h"
#include "platform/DisplayProbe.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace tarvello
{

int portFromCommandLine(const std::string& commandLine)
{
    constexpr int DefaultPort = 1998;
    size_t i = 0;
    while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t'))
    {
        ++i;
    }
    bool negative = false;
    if (i < commandLine.size() && (commandLine[i] == '+' || commandLine[i] == '-'))
    {
        negative = commandLine[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < commandLine.size() && commandLine[i] >= '0' && commandLine[i] <= '9'; ++i)
    {
        value = value * 10 + (commandLine[i] - '0');
        // Tested after each digit, so value never passes 655359 and a long run of digits cannot
        // overflow. "70000" leaves here with 1998, "8080/x" stops at the slash and gives 8080.
        if (value > 65535)
        {
            return DefaultPort;
        }
    }
    // Text without digits leaves value at 0 and lands here too. "-80" gives 1998, "+80" gives 80.
    if (value == 0 || negative)
    {
        return DefaultPort;
    }
    return static_cast<int>(value);
}

std::string joinArguments(int argc, char** argv)
{
    std::string line;
    // Starts at 1 to skip the program name. Arguments are not quoted, so one that contains a space
    // can no longer be told from two.
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1)
        {
            line += ' ';
        }
        line += argv[i];
    }
    return line;
}

namespace
{

// A TCP port written as 1 to 5 digits, 1-65535.
std::optional<int> strictPort(const std::string& text)
{
    // Five digits at most keep value within 99999, far from overflow. Leading zeros count: "00080"
    // is 80, "000080" is refused.
    if (text.empty() || text.size() > 5)
    {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text)
    {
        // No sign or blank is accepted, unlike in portFromCommandLine.
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
    {
        return std::nullopt;
    }
    return value;
}

} // namespace

CommandLineOptions parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLineOptions options;
    bool help = false;
    bool version = false;
    bool portGiven = false;
    bool bareSeen = false;
    // The first error stays; later ones are dropped. Parsing goes on after it, so the other fields
    // may be filled even when action is Error.
    const auto fail = [&options](std::string text)
    {
        if (options.action != CommandLineOptions::Action::Error)
        {
            options.action = CommandLineOptions::Action::Error;
            options.error = std::move(text);
        }
    };
    // Shared by the bare port and --port, which is how "80 --port 81" is caught as a repeat.
    // Validity is tested first: "80 --port x" reports the bad number.
    const auto setPort = [&](const std::string& text)
    {
        const std::optional<int> port = strictPort(text);
        if (!port)
        {
            fail("puerto no válido: «" + text + "» (debe ser un número de 1 a 65535)");
        }
        else if (portGiven)
        {
            fail("el puerto se ha indicado dos veces");
        }
        else
        {
            options.port = *port;
        }
        portGiven = true;
    };
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& argument = arguments[i];
        // An empty argument and a lone "-" count as bare and fail as ports. "-80" goes on as an
        // option and ends as an unknown one.
        if (argument.size() < 2 || argument[0] != '-')
        {
            // The bare port of the classic command line, wherever it stands among the options;
            // a second bare argument has no meaning.
            if (!bareSeen)
            {
                bareSeen = true;
                setPort(argument);
            }
            else
            {
                fail("argumento de más: «" + argument + "»");
            }
            continue;
        }
        std::string name = argument;
        std::optional<std::string> inlineValue;
        // Splits at the first '=' only, so "--home=/a=b" keeps "/a=b" whole. Short options are not
        // split: "-h=1" is unknown.
        if (const size_t equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos)
        {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        // Taking the next argument advances i, so the loop does not read it again as an option. It
        // is taken whatever it looks like, leading dashes included. An inline value may be empty:
        // "--port=" passes "" on, which strictPort refuses.
        const auto value = [&]() -> std::optional<std::string>
        {
            if (inlineValue)
            {
                return inlineValue;
            }
            if (i + 1 < arguments.size())
            {
                return arguments[++i];
            }
            fail("falta el valor de " + name);
            return std::nullopt;
        };
        const auto noValue = [&]
        {
            if (inlineValue)
            {
                fail(name + " no admite valor");
            }
        };
        if (name == "--port")
        {
            if (const auto text = value())
            {
                setPort(*text);
            }
        }
        else if (name == "--home")
        {
            if (const auto text = value())
            {
                if (text->empty())
                {
                    fail("--home necesita una carpeta");
                }
                options.home = *text;
            }
        }
        else if (name == "--headless")
        {
            noValue();
            options.headless = true;
        }
        else if (name == "--help" || name == "-h")
        {
            noValue();
            help = true;
        }
        else if (name == "--version")
        {
            noValue();
            version = true;
        }
        else
        {
            fail("opción desconocida: «" + name + "»");
        }
    }
    // Chosen after the loop so that the order of the arguments does not matter.
    if (options.action != CommandLineOptions::Action::Error)
    {
        options.action = help      ? CommandLineOptions::Action::Help
                         : version ? CommandLineOptions::Action::Version
                                   : CommandLineOptions::Action::Run;
    }
    return options;
}

std::string usageText()
{
    return "Uso: tarvello [PUERTO] [--port N] [--home CARPETA] [--headless]\n"
           "     tarvello --help | --version\n"
           "\n"
           "Acelerador web personal: un proxy HTTP en 127.0.0.1 para el navegador de un usuario,\n"
           "con caché en disco y lectura anticipada de los enlaces.\n"
           "\n"
           "  PUERTO, --port N   puerto de escucha en 127.0.0.1 (1998 si no se indica)\n"
           "  --home CARPETA     carpeta de la aplicación: datos, CACHE, TEMP, DOC\n"
           "                     (igual que TARVELLO_HOME)\n"
           "  --headless         sin ventana aunque haya pantalla (igual que TARVELLO_HEADLESS=1)\n"
           "  -h, --help         muestra esta ayuda y termina\n"
           "  --version          muestra la versión y termina\n"
           "\n"
           "Con pantalla abre su ventana y el icono de la bandeja y lanza el navegador elegido.\n"
           "Sin pantalla funciona como proxy: escribe su registro en la salida estándar y se\n"
           "detiene con Ctrl-C, SIGTERM o SIGHUP. Páginas de control: http://tarvello/\n";
}

std::string programName()
{
    return std::string("Tarvello ") + TARVELLO_VERSION;
}

std::string versionText()
{
    return programName() + " (compilación " + TARVELLO_BUILD_ID + ")\n";
}

bool shouldRunHeadless()
{
    // A variable set to an empty string counts as unset.
    const auto set = [](const char* name)
    {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    const char* headless = std::getenv("TARVELLO_HEADLESS");
    // Tested first, so it wins over QT_QPA_PLATFORM. Other values, such as "0" or "true", decide
    // nothing and fall through.
    if (headless != nullptr && std::strcmp(headless, "1") == 0)
    {
        return true;
    }
    if (set("QT_QPA_PLATFORM"))
    {
        return false; // a toolkit platform chosen by hand (offscreen, for instance)
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The probe runs only when the variable has a value; a missing runtime folder is passed as "".
    // One display that answers, of either kind, is enough for the desktop.
    const bool wayland = set("WAYLAND_DISPLAY") && platform::waylandDisplayReachable(std::getenv("WAYLAND_DISPLAY"),
                                                                                     runtime != nullptr ? runtime : "");
    const bool x = set("DISPLAY") && platform::xDisplayReachable(std::getenv("DISPLAY"));
    return !wayland && !x;
}

} // namespace tarvello
