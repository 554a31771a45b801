#include "shell/AppStart.h"

#include "engine/DocumentsFolder.h"
#include "platform/AppPaths.h"
#include "platform/TcpSocket.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace tarvello
{

namespace
{

// The raise socket lives in the runtime directory (a socket path must be short, and some folders
// cannot hold sockets), named after the application directory it stands for.
std::string raiseSocketPath(const std::string& directory)
{
    const std::string runtime = platform::runtimeDirectory();
    if (runtime.empty())
    {
        return {};
    }
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const char c : directory)
    {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "/TTAR-%016llx.raise", static_cast<unsigned long long>(hash));
    return runtime + name;
}

} // namespace

AppStart::AppStart(int port) : port_(port) {}

AppStart::~AppStart() = default;

std::string AppStart::reason(int error)
{
    // The user reads these in a box or on the terminal: in Spanish, whatever the locale.
    switch (error)
    {
    case EADDRINUSE:
        return "el puerto ya lo usa otro programa; pruebe con otro";
    case EACCES:
    case EPERM:
        return "no hay permiso para ello";
    case EADDRNOTAVAIL:
        return "la dirección no está disponible en este ordenador";
    case EROFS:
        return "el disco es de sólo lectura";
    case ENOSPC:
        return "no queda espacio en el disco";
    case ENOENT:
        return "no existe";
    case EMFILE:
    case ENFILE:
        return "hay demasiados ficheros abiertos";
    default:
        return "error del sistema " + std::to_string(error) + " (" + std::strerror(error) + ")";
    }
}

std::string AppStart::listenFailure(int port, int error)
{
    return "no se puede escuchar en 127.0.0.1:" + std::to_string(port) + ": " + reason(error);
}

AppStart::Outcome AppStart::run()
{
    namespace fs = std::filesystem;
    std::error_code error;
    directory_ = platform::applicationDirectory();
    if (directory_.empty())
    {
        message_ = "no hay carpeta de la aplicación: indique una con --home o TARVELLO_HOME";
        return Outcome::Failed;
    }
    if (!fs::is_directory(directory_, error))
    {
        message_ = "no se puede crear la carpeta de la aplicación " + directory_;
        return Outcome::Failed;
    }

    instance_ = std::make_unique<platform::SingleInstance>((fs::path(directory_) / "TTAR.LCK").string(),
                                                           raiseSocketPath(directory_));
    const int acquired = instance_->acquire();
    if (acquired == 0)
    {
        const int running = instance_->runningPort();
        message_ = "ya hay un Tarvello en marcha con la carpeta " + directory_ +
                   (running > 0 ? " (puerto " + std::to_string(running) + ")" : " (arrancando)");
        return Outcome::AlreadyRunning;
    }
    if (acquired < 0 || access(directory_.c_str(), W_OK | X_OK) != 0)
    {
        const int cause = acquired < 0 ? instance_->error() : errno;
        message_ = "no se puede escribir en la carpeta de la aplicación " + directory_ + ": " + reason(cause);
        return Outcome::Failed;
    }

    if (port_ > 0)
    {
        const int listenError = platform::TcpSocket::probeLoopbackListen(static_cast<uint16_t>(port_));
        if (listenError != 0)
        {
            message_ = listenFailure(port_, listenError);
            return Outcome::Failed;
        }
    }

    const fs::path documents = fs::path(directory_) / "DOC";
    if (!fs::is_directory(documents, error))
    {
        const fs::path shipped = shippedDocumentsDirectory();
        if (shipped.empty())
        {
            message_ = "no se encuentran los documentos de las páginas de control (DOC) junto al programa ni en "
                       "share/tarvello";
            return Outcome::Failed;
        }
        if (ensureDocuments(directory_, shipped) < 0)
        {
            message_ = "no se pueden copiar los documentos de " + shipped.string() + " a " + documents.string();
            return Outcome::Failed;
        }
    }
    instance_->publish(port_);
    return Outcome::Ready;
}

} // namespace tarvello
