#pragma once

#include "cache/RecordFile.h"

#include <cstdint>
#include <string>

namespace tarvello
{

// The don'ts list "DONTS.X" in the application directory: a record file of URLs fetched by the
// look-ahead that the user has not asked for since (values always 0). It is kept across runs.
inline constexpr const char* DontsFileName = "DONTS.X";
// A list larger than this is started afresh; one of exactly this size is kept.
inline constexpr int64_t DontsRebuildSize = 2097152;

// True when the list must start empty: the previous run did not end cleanly ("_CLOSEOK" not
// true), or the file exists and is larger than DontsRebuildSize.
[[nodiscard]] bool dontsListNeedsRebuild(const std::string& path, bool closedCleanly);

// Opens the list at path (the application directory + DontsFileName) under those rules; a missing
// file is created. A kept file whose structure does not check out is started afresh too, since a
// damaged list would otherwise refuse every change for the rest of its life. Check isOpen().
[[nodiscard]] RecordFile openDontsList(const std::string& path, bool closedCleanly);

} // namespace tarvello
