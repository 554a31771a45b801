#pragma once

#include <filesystem>
#include <string>

namespace tarvello
{

// The control pages' documents ("DOC": templates, static pages, images) ship with the program:
// beside the executable in the build tree or a portable copy, in the shared data folder
// ("share/tarvello/DOC") once installed. An application directory without its own "DOC" gets a
// copy of them, so that a fresh, empty directory works. An existing "DOC" follows the program's
// upgrades without losing the user's edits: "DOC.SUM" beside it records the SHA-256 of every
// version of every file ever shipped into it, and a file still equal to one of them is replaced
// by the shipped one; a file that differs from all of them was edited by the user and stays. A
// file shipped for the first time is added. (A "DOC" made before the record existed has no
// known old versions: only files equal to the shipped ones get recorded, and the others stay.)

// The documents shipped with the running program ("" when none are found).
[[nodiscard]] std::filesystem::path shippedDocumentsDirectory();
// The first folder of these that exists, for the program at executable: "DOC" beside it,
// "../share/tarvello/DOC" from its folder (an installed tree moved elsewhere keeps working), the
// data folder of the configured installation.
[[nodiscard]] std::filesystem::path shippedDocumentsDirectoryFor(const std::filesystem::path& executable);

// Copies shipped to applicationDirectory/"DOC" when that does not exist yet, else brings it up
// to date as above; "DOC.SUM" is written either way. Returns 1 when files were copied, 0 when
// nothing had to be done (everything up to date, or nothing is shipped) and -1 when a copy
// failed (a first copy that failed is removed again, so that the next start tries afresh).
// Symbolic links inside shipped are not followed.
[[nodiscard]] int updateDocuments(const std::filesystem::path& applicationDirectory,
                                  const std::filesystem::path& shipped);

} // namespace tarvello
