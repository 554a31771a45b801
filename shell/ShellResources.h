#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <string>

namespace tarvello
{

// Loads the resources built into the program (call once, before the first window).
void initShellResources();

// The icon of resource name ("TTAR", "T_NONE", "T_IN", "T_OUT", "T_INOUT").
[[nodiscard]] QIcon loadIcon(const std::string& name);
// The bitmap of resource name ("TV16", "TV256") at its own size.
[[nodiscard]] QPixmap loadBitmap(const std::string& name);

// The system's texts are 8-bit Latin-1; the toolkit's are Unicode.
[[nodiscard]] QString fromLatin1(const std::string& text);
[[nodiscard]] std::string toLatin1(const QString& text);
// File names are the file system's bytes.
[[nodiscard]] QString fromFileName(const std::string& path);
[[nodiscard]] std::string toFileName(const QString& path);

// The application directory followed by name.
[[nodiscard]] std::string applicationFile(const std::string& name);

} // namespace tarvello
