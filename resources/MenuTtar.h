#pragma once

// The menu "TTAR": popups and items in display order; an item with id 0 is a separator. Texts are
// 8-bit Latin-1 with "&" before the mnemonic letter.

namespace tarvello
{

namespace MenuIds
{
inline constexpr int Quit = 101;          // "&Salir"
inline constexpr int About = 102;         // "&Acerca de..."
inline constexpr int Configure = 103;     // page "config?"
inline constexpr int CopyLog = 104;       // the log list to the clipboard
inline constexpr int ClearLog = 105;      // empty the log list
inline constexpr int StopAheads = 106;    // stop the anticipations in progress
inline constexpr int ResetStats = 107;    // statistics to zero
inline constexpr int ListQueue = 108;     // the prefetcher's queue listing
inline constexpr int AheadPage = 109;     // page "ahead?"
inline constexpr int AliasPage = 110;     // page "alias?"
inline constexpr int EmailPage = 111;     // page "email?"
inline constexpr int ControlPanel = 112;  // page "jstv.htm"; default item of the first popup
inline constexpr int ChangeBrowser = 113; // the browser choice dialog
inline constexpr int ShowWindow = 114;    // the window brought up (the tray's way to it)
inline constexpr int WorkOffline = 115;   // the offline mode, checked while it is on
} // namespace MenuIds

struct MenuItemResource
{
    int id; // 0: separator
    const char* text;
};

struct MenuPopupResource
{
    const char* text;
    const MenuItemResource* items;
    int count;
};

inline constexpr MenuItemResource MenuFile[] = {
    {MenuIds::ShowWindow, "&Mostrar la ventana"},
    {MenuIds::ControlPanel, "&Panel de control..."},
    {MenuIds::StopAheads, "Parar las &anticipaciones en curso"},
    {MenuIds::WorkOffline, "Trabajar sin &conexi\xf3n"},
    {0, ""},
    {MenuIds::ChangeBrowser, "&Cambiar el navegador..."},
    {0, ""},
    {MenuIds::Quit, "&Salir"},
};
inline constexpr MenuItemResource MenuEdit[] = {
    {MenuIds::CopyLog, "Co&piar la lista del cuaderno"},
    {MenuIds::ClearLog, "&Borrar la lista del cuaderno"},
};
inline constexpr MenuItemResource MenuActions[] = {
    {MenuIds::Configure, "&Configurar..."},
    {0, ""},
    {MenuIds::AheadPage, "A&nticipaciones..."},
    {MenuIds::AliasPage, "Accesos directos..."},
    {MenuIds::EmailPage, "Direcciones E&mail..."},
    {0, ""},
    {MenuIds::StopAheads, "Parar las an&ticipaciones en curso"},
    {MenuIds::ResetStats, "Poner la estad\xed"
                          "stica a &cero"},
    {MenuIds::ListQueue, "&Listar la cola de espera"},
};
inline constexpr MenuItemResource MenuHelp[] = {
    {MenuIds::About, "&Acerca de..."},
};

inline constexpr MenuPopupResource MenuTtar[] = {
    {"&Fichero", MenuFile, static_cast<int>(sizeof MenuFile / sizeof MenuFile[0])},
    {"&Edici\xf3n", MenuEdit, static_cast<int>(sizeof MenuEdit / sizeof MenuEdit[0])},
    {"&Acciones", MenuActions, static_cast<int>(sizeof MenuActions / sizeof MenuActions[0])},
    {"&Ayuda", MenuHelp, static_cast<int>(sizeof MenuHelp / sizeof MenuHelp[0])},
};

} // namespace tarvello
