#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvello
{

// Looks a field up in an HTTP header text (request or reply, status line first). The pattern is
// the name preceded by "\r\n" (unless the header itself begins with the name, case-sensitive) and
// followed by ":" (unless the name already ends with one), found ASCII case-blind. The value is
// what follows, blanks and tabs skipped, up to the next CR or the end of the header.
[[nodiscard]] std::optional<std::string> headerValue(std::string_view header, std::string_view name);

} // namespace tarvello
