#pragma once

#include <string>

namespace tarvello::platform
{

// Where the application keeps its files. Each call reads the environment again, so a test can
// point a fresh process (or a fresh fixture) elsewhere; a running application never changes it.
// Every result is an absolute directory path without a trailing "/", or "" when no usable
// directory could be found (the caller then reports the failure of its own file).

// TARVELLO_HOME when set and non-empty; else the directory of the executable when it already
// holds "TTAR.INI" or "DOC" (a portable copy); else $XDG_DATA_HOME/tarvello (default
// ~/.local/share/tarvello). Nothing is made: the start makes the folder once it knows it can run.
[[nodiscard]] std::string applicationDirectory();
// The same for the program at the path executable.
[[nodiscard]] std::string applicationDirectoryFor(const std::string& executable);

// Where foreign INI files of the Windows era ("MOSAIC.INI", "OPERA.INI") are read and written:
// TARVELLO_WINDIR when set and non-empty, else the application directory.
[[nodiscard]] std::string windowsDirectory();

// Where the single-instance lock and the service sockets live: TARVELLO_RUNTIME_DIR when set and
// non-empty; else XDG_RUNTIME_DIR when it is an absolute path; else "/tmp/tarvello-<uid>", created
// with mode 0700 and accepted only when it is a real directory (not a link) owned by this user
// with no access for anybody else.
[[nodiscard]] std::string runtimeDirectory();

// The full path of the running executable ("" when the system does not say).
[[nodiscard]] std::string executablePath();
// Makes the application directory (and its parents) when missing, owner-only (0700), and narrows
// one that exists with access for others to that, when it is this user's own: it holds the
// user's browsing (cache, e-mail book, shortcuts, the CA key). A portable copy's folder is the
// program's own and is left as it is (its data files are owner-only, see AtomicFile). True when
// the directory is there. executable: the program whose folder a portable copy's is.
[[nodiscard]] bool prepareApplicationDirectory(const std::string& directory,
                                               const std::string& executable = executablePath());
// The login name of the user running the program, and the machine's host name ("" when unknown).
[[nodiscard]] std::string userName();
[[nodiscard]] std::string machineName();

} // namespace tarvello::platform
