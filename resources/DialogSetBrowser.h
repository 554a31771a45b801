#pragma once

// The dialog "SETBROWSER": title "Tarvello", font "MS Sans Serif" 10 point, client area 270 x 172
// dialog units; each control at its place in dialog units (origin at the client area's top left).
// Texts are 8-bit Latin-1.

namespace tarvello
{

enum class ControlType
{
    OwnerDrawButton,
    Label,      // static, left aligned
    LabelRight, // static, right aligned
    List,       // list box with border, notifying; a vertical scroll bar only when its rows do not fit
    CheckBox,   // automatic check box
    DefaultButton,
    Button,
    Separator,     // disabled group box used as a line
    LowerCaseEdit, // edit with border, scrolling horizontally, typing in lower case
};

struct ControlResource
{
    int id; // -1: a static that is never addressed
    ControlType type;
    int x, y, width, height;
    const char* text;
};

struct DialogResource
{
    const char* name;
    const char* title;
    const char* fontFamily;
    int fontPoints;
    int width, height;
    const ControlResource* controls;
    int count;
};

inline constexpr ControlResource SetBrowserControls[] = {
    {209, ControlType::OwnerDrawButton, 2, 1, 64, 80, ""},
    {211, ControlType::Label, 70, 2, 139, 8, "Lanzar un navegador:"},
    {202, ControlType::List, 70, 12, 196, 48, ""},
    {203, ControlType::CheckBox, 70, 63, 199, 12, "No volver a mostrar este di\xe1logo la pr\xf3xima vez"},
    {1, ControlType::DefaultButton, 98, 80, 48, 12, "Aceptar"},
    {2, ControlType::Button, 194, 80, 48, 12, "Cancelar"},
    {210, ControlType::Separator, 5, 97, 261, 4, ""},
    {208, ControlType::Label, 5, 105, 200, 24,
     "Tarvello lanzar\xe1 un navegador no reconocido sin poderlo configurar autom\xe1ticamente. Usted deber\xe1 "
     "configurarlo manualmente como sigue:"},
    {-1, ControlType::LabelRight, 88, 130, 101, 8, "Servidor proxy HTTP:"},
    {204, ControlType::Label, 192, 130, 70, 8, ""},
    {-1, ControlType::LabelRight, 95, 140, 93, 8, "Puerto del proxy HTTP:"},
    {205, ControlType::Label, 191, 140, 28, 8, ""},
    {-1, ControlType::Label, 4, 146, 55, 8, "Navegador:"},
    {206, ControlType::LowerCaseEdit, 3, 155, 205, 12, ""},
    {207, ControlType::Button, 211, 155, 56, 12, "Examinar..."},
};

inline constexpr DialogResource SetBrowserDialogResource = {
    "SETBROWSER",
    "Tarvello",
    "MS Sans Serif",
    10,
    270,
    172,
    SetBrowserControls,
    static_cast<int>(sizeof SetBrowserControls / sizeof SetBrowserControls[0]),
};

} // namespace tarvello
