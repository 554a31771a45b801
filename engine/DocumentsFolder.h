#pragma once

#include <filesystem>
#include <string>

namespace tarvello
{

// The control pages' documents ("DOC": templates, static pages, images) ship with the program:
// beside the executable in the build tree or a portable copy, in the shared data folder
// ("share/tarvello/DOC") once installed. An application directory without its own "DOC" gets a
// copy of them, so that a fresh, empty directory works; an existing "DOC" is left alone (the user
// may have edited it).

// The documents shipped with the running program ("" when none are found).
[[nodiscard]] std::filesystem::path shippedDocumentsDirectory();
// The first folder of these that exists, for the program at executable: "DOC" beside it,
// "../share/tarvello/DOC" from its folder (an installed tree moved elsewhere keeps working), the
// data folder of the configured installation.
[[nodiscard]] std::filesystem::path shippedDocumentsDirectoryFor(const std::filesystem::path& executable);

// Copies shipped to applicationDirectory/"DOC" when that does not exist yet. Returns 1 when
// copied, 0 when nothing had to be done (a "DOC" exists, or nothing is shipped) and -1 when the
// copy failed (whatever was copied is removed again, so that the next start tries afresh).
// Symbolic links inside shipped are not followed.
[[nodiscard]] int ensureDocuments(const std::filesystem::path& applicationDirectory,
                                  const std::filesystem::path& shipped);

} // namespace tarvello
