#pragma once

#include <memory>
#include <string>

namespace tarvello
{

// Control ids of the dialog "SETBROWSER".
namespace SetBrowserIds
{
inline constexpr int Ok = 1;           // "Aceptar", the default button
inline constexpr int Cancel = 2;       // "Cancelar"
inline constexpr int List = 202;       // the browsers, then "<Ninguno>" and the unknown-browser entry
inline constexpr int DontPrompt = 203; // check box "No volver a mostrar este diálogo..."
inline constexpr int ProxyName = 204;  // static: the proxy name to set by hand
inline constexpr int ProxyPort = 205;  // static: the port to set by hand
inline constexpr int Path = 206;       // edit: the path of an unknown browser
inline constexpr int Browse = 207;     // "Examinar..."
inline constexpr int Notice = 208;     // static: the text of the lower section
inline constexpr int Logo = 209;       // owner-drawn button with the logo bitmap
inline constexpr int Separator = 210;  // the line; the lower section starts at its top
inline constexpr int Title = 211;      // static "Lanzar un navegador:"
} // namespace SetBrowserIds

struct DialogRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    [[nodiscard]] int width() const { return right - left; }
    [[nodiscard]] int height() const { return bottom - top; }
};

// The toolkit's side of the "SETBROWSER" dialog: its window and controls. The desktop shell
// implements it with its window framework; the headless shell with an automatic answer.
// Geometry is in screen pixels. Texts are 8-bit Latin-1, except the path edit (206) and file
// names, which are file-system bytes.
class SetBrowserDialogView
{
public:
    virtual ~SetBrowserDialogView() = default;

    [[nodiscard]] virtual DialogRect windowRect() const = 0; // the whole window, frame included
    [[nodiscard]] virtual int controlTop(int id) const = 0;
    [[nodiscard]] virtual int screenWidth() const = 0;
    [[nodiscard]] virtual int screenHeight() const = 0;
    virtual void moveWindow(const DialogRect& rect) = 0;

    virtual void setChecked(int id, bool checked) = 0;
    [[nodiscard]] virtual bool isChecked(int id) const = 0;
    virtual void setItemText(int id, const std::string& text) = 0;
    [[nodiscard]] virtual std::string itemText(int id) const = 0; // whole, whatever its length
    virtual void addListString(int id, const std::string& text) = 0;
    virtual void setListSelection(int id, int index) = 0; // -1: nothing selected
    [[nodiscard]] virtual int listSelection(int id) const = 0;
    virtual void focusControl(int id) = 0;
    // Gives the focus to the first control that takes it.
    virtual void focusFirst() = 0;
    // A modal open-file dialog owned by this one, opened in the folder of initialName, showing the
    // files that match pattern under filterName first ("" matches the executable files), every
    // file next: chosen := an existing file. false when the user cancels.
    [[nodiscard]] virtual bool chooseFile(const std::string& title, const std::string& filterName,
                                          const std::string& pattern, const std::string& initialName,
                                          std::string& chosen) = 0;

    // Runs the dialog modally (the view calls the logic's handlers while it runs); the end code.
    [[nodiscard]] virtual int runModal() = 0;
    // Ends the modal run with code (later calls are ignored).
    virtual void end(int code) = 0;
};

class SetBrowserDialog;

// Makes the toolkit's dialog for a SetBrowserDialog; the view calls the logic's handlers.
class SetBrowserDialogFactory
{
public:
    virtual ~SetBrowserDialogFactory() = default;
    // nullptr when the dialog cannot be created.
    [[nodiscard]] virtual std::unique_ptr<SetBrowserDialogView> create(SetBrowserDialog& dialog) = 0;
    // The default beep.
    virtual void beep() = 0;
    // Warning 2002 for a browser that already runs on the settings about to be changed (it would
    // not read them): true to go on. Without anyone to ask, go on.
    [[nodiscard]] virtual bool confirmBrowserRunning() { return true; }
    // At the first start, once the browser is chosen: whether HTTPS pages go through the cache
    // and the look-ahead ("_HTTPSCACHE"), shown with what that means for the user's privacy
    // (HttpsQuestion, HttpsPrivacyText); current is the setting as it is. Without anyone to ask,
    // it stays as it is.
    [[nodiscard]] virtual bool askHttpsCache(bool current) { return current; }

    // The question's words (UTF-8): the check box, and the text of the configuration page's
    // HTTPS section.
    static constexpr const char* HttpsQuestion = "Acelerar también las páginas seguras (HTTPS)";
    static constexpr const char* HttpsPrivacyText =
        "Casi todas las páginas llegan hoy cifradas (HTTPS), y Tarvello las deja pasar sin verlas: ni las guarda "
        "ni las anticipa. Con esta casilla, Tarvello abre esas conexiones con una autoridad de certificación "
        "propia, creada en este ordenador para usted (TVCA.CRT), y las páginas seguras pasan por la caché y la "
        "anticipación como las demás. Tarvello comprueba entonces él mismo el certificado de cada sitio y no "
        "muestra nunca una página cuyo certificado falla.\n\n"
        "Lo que supone para su intimidad: Tarvello ve en claro todo lo que el navegador envía y recibe por "
        "HTTPS, contraseñas incluidas, y lo guarda en la caché de este ordenador mientras funciona. Nada sale "
        "de aquí, y la clave de la autoridad (TVCA.KEY) no se muestra ni se copia nunca. Los sitios que no deben "
        "abrirse (su banco, su correo) se indican en la página de configuración (http://tarvello/CONFIG): "
        "siguen cifrados de extremo a extremo.";
};

// The browser choice dialog: what it shows and what the user's answer means. The fields are given
// at construction; after an accepted run, mode, sel, path and dontPrompt hold the user's choice.
class SetBrowserDialog
{
public:
    // listText: every display name followed by "\r"; n: the number of detected browsers; sel: the
    // index of the detected browser, -1 for none; mode: 0 a detected browser, 1 a browser given by
    // path, 2 none.
    SetBrowserDialog(std::string listText, int n, int sel, int mode, std::string path, bool dontPrompt,
                     std::string proxyName, std::string portText);

    // Runs the dialog through view: 1 accepted, 0 cancelled or closed.
    [[nodiscard]] int run(SetBrowserDialogView& view);

    // Handlers, called by the view while it runs.
    void initialise();
    void selectionChanged(int id);
    void doubleClicked(int id);
    void buttonClicked(int id);
    void closeRequested();

    int mode;
    int sel;
    std::string path;
    bool dontPrompt;

    [[nodiscard]] int count() const { return n_; }
    [[nodiscard]] int lowerHeight() const { return lowerHeight_; }

private:
    void showLower(bool show);
    void accept();
    void browse();

    std::string listText_;
    int n_;
    std::string proxyName_;
    std::string portText_;
    SetBrowserDialogView* view_ = nullptr;
    DialogRect fullRect_;
    int lowerHeight_ = 0;
};

} // namespace tarvello
