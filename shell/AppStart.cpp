#include "shell/AppStart.h"

#include "platform/AppPaths.h"
#include "platform/TcpSocket.h"
#include "stores/DocumentsFolder.h"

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

AppStart::AppStart(int port, bool windowed) : port_(port), windowed_(windowed) {}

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

namespace
{

// Whether path could be made as a folder: its nearest existing ancestor is a folder this user may
// write in.
bool couldMakeDirectory(const std::filesystem::path& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::path parent = path.parent_path(); !parent.empty(); parent = parent.parent_path())
    {
        if (fs::exists(parent, error))
        {
            return fs::is_directory(parent, error) && access(parent.c_str(), W_OK | X_OK) == 0;
        }
        if (parent == parent.parent_path())
        {
            break;
        }
    }
    return false;
}

} // namespace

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
    // Every check that can fail comes before the first file is made: a start that cannot work
    // leaves the user's folders as they were (no folder, no lock file, no documents).
    const bool exists = fs::exists(directory_, error);
    if (exists ? !fs::is_directory(directory_, error) : !couldMakeDirectory(directory_))
    {
        message_ = "no se puede crear la carpeta de la aplicación " + directory_;
        return Outcome::Failed;
    }
    const fs::path lockPath = fs::path(directory_) / "TTAR.LCK";
    instance_ = std::make_unique<platform::SingleInstance>(lockPath.string(), raiseSocketPath(directory_));
    // Only an existing lock file can be held by another instance; taking it changes nothing in it.
    if (exists && fs::exists(fs::symlink_status(lockPath, error)))
    {
        if (const Outcome outcome = acquireLock(); outcome != Outcome::Ready)
        {
            return outcome;
        }
    }
    if (exists && access(directory_.c_str(), W_OK | X_OK) != 0)
    {
        message_ = "no se puede escribir en la carpeta de la aplicación " + directory_ + ": " + reason(errno);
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
    const fs::path shipped = shippedDocumentsDirectory();
    const fs::path documents = fs::path(directory_) / "DOC";
    if (shipped.empty() && !fs::is_directory(documents, error))
    {
        message_ = "no se encuentran los documentos de las páginas de control (DOC) junto al programa ni en "
                   "share/tarvello";
        return Outcome::Failed;
    }

    if (!platform::prepareApplicationDirectory(directory_))
    {
        message_ = "no se puede crear la carpeta de la aplicación " + directory_;
        return Outcome::Failed;
    }
    if (const Outcome outcome = acquireLock(); outcome != Outcome::Ready)
    {
        return outcome;
    }
    if (!shipped.empty() && updateDocuments(directory_, shipped) < 0)
    {
        message_ = "no se pueden copiar los documentos de " + shipped.string() + " a " + documents.string();
        return Outcome::Failed;
    }
    instance_->publish(port_, windowed_);
    return Outcome::Ready;
}

AppStart::Outcome AppStart::acquireLock()
{
    const int acquired = instance_->acquire();
    if (acquired == 0)
    {
        const int running = instance_->runningPort();
        message_ = "ya hay un Tarvello en marcha con la carpeta " + directory_ +
                   (running > 0 ? " (puerto " + std::to_string(running) + ")" : " (arrancando)");
        return Outcome::AlreadyRunning;
    }
    if (acquired < 0)
    {
        message_ =
            "no se puede escribir en la carpeta de la aplicación " + directory_ + ": " + reason(instance_->error());
        return Outcome::Failed;
    }
    return Outcome::Ready;
}

} // namespace tarvello
