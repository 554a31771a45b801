#pragma once

#include <string>

namespace tarvello
{

// The application's string table. Texts are 8-bit Windows Latin-1, like every text of the
// system; the desktop shell converts them when it shows them.
inline constexpr int StringNoBrowser = 1001;      // the list entry "no browser"
inline constexpr int StringUnknownBrowser = 1002; // the list entry of a browser given by path
inline constexpr int StringBrowserRunning = 2002; // the start-up warning

// The text of string id (at most 255 bytes), "" for an id the table does not hold.
[[nodiscard]] inline std::string loadString(int id)
{
    switch (id)
    {
    case StringNoBrowser:
        return "<Ninguno>";
    case StringUnknownBrowser:
        return "<Navegador no conocido por Tarvello>";
    case StringBrowserRunning:
        return "\xa1Ya hay un navegador activo!\n"
               "El lanzamiento de Tarvello debe imperativamente preceder el lanzamiento del navegador.\n"
               "\xbf"
               "Est\xe1 seguro de que quiere seguir?";
    default:
        return "";
    }
}

} // namespace tarvello
