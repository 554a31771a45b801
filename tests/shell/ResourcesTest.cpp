/*
 * Checks that icons, bitmaps, strings and menu texts load by name or number, and that the Latin-1
 * texts come out as the right Spanish.
 */
#include "resources/MenuTtar.h"
#include "resources/StringTable.h"
#include "shell/ShellResources.h"
#include "tests/shell/QtTestEnvironment.h"

#include <gtest/gtest.h>

using namespace tarvello;

namespace
{

TEST(Resources, IconsAndBitmapsAreBuiltIn)
{
    for (const char* name : {"TTAR", "T_NONE", "T_IN", "T_OUT", "T_INOUT"})
    {
        const QIcon icon = loadIcon(name);
        // A pixmap is asked for because an icon object alone does not prove that there is a
        // picture in it.
        EXPECT_FALSE(icon.pixmap(32, 32).isNull()) << name;
    }
    for (const char* name : {"TV16", "TV256"})
    {
        EXPECT_FALSE(loadBitmap(name).isNull()) << name;
    }
    EXPECT_TRUE(loadBitmap("NOPE").isNull());
}

TEST(Resources, StringsAndMenuTextsAreLatin1)
{
    EXPECT_EQ(fromLatin1(loadString(StringNoBrowser)), QString::fromUtf8("<Ninguno>"));
    const QString warning = fromLatin1(loadString(StringBrowserRunning));
    EXPECT_TRUE(warning.startsWith(QString::fromUtf8("\u00a1Ya hay un navegador activo!\n")));
    EXPECT_TRUE(warning.endsWith(QString::fromUtf8("\n\u00bfEst\u00e1 seguro de que quiere seguir?")));
    // An unknown number gives an empty text.
    EXPECT_EQ(loadString(9999), "");
    // Taken by position, so reordering either table changes what is compared.
    EXPECT_EQ(fromLatin1(MenuTtar[1].text), QString::fromUtf8("&Edici\u00f3n"));
    EXPECT_EQ(fromLatin1(MenuActions[7].text), QString::fromUtf8("Poner la estad\u00edstica a &cero"));
}

} // namespace
