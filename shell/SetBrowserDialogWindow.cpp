#include "shell/SetBrowserDialogWindow.h"

#include "resources/StringTable.h"
#include "shell/MainWindow.h"
#include "shell/ShellResources.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>

namespace tarvello
{

namespace
{

std::function<void(SetBrowserDialogWindow&)>& shownHook()
{
    static std::function<void(SetBrowserDialogWindow&)> hook;
    return hook;
}

std::function<void(QFileDialog&)>& chooseFileHook()
{
    static std::function<void(QFileDialog&)> hook;
    return hook;
}

std::function<void(QMessageBox&)>& httpsQuestionHook()
{
    static std::function<void(QMessageBox&)> hook;
    return hook;
}

QRect screenRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry() : QRect(0, 0, 640, 480);
}

} // namespace

SetBrowserDialogWindow::SetBrowserDialogWindow(QWidget* owner, SetBrowserDialog& logic)
    : LogoDialog(owner, SetBrowserDialogResource), logic_(logic)
{
}

void SetBrowserDialogWindow::setShownHook(std::function<void(SetBrowserDialogWindow&)> hook)
{
    shownHook() = std::move(hook);
}

bool SetBrowserDialogWindow::onDialogInit(intptr_t wParam, intptr_t lParam, intptr_t& result)
{
    // A dialog of fixed size: its height changes only with the lower section.
    if (QDialog* dialog = dialogWidget())
    {
        dialog->setFixedSize(dialog->size());
    }
    logic_.initialise();
    LogoDialog::onDialogInit(wParam, lParam, result);
    result = 0; // the logic has placed the focus
    if (shownHook())
    {
        QTimer::singleShot(0, dialogWidget(),
                           [this]
                           {
                               if (shownHook())
                               {
                                   shownHook()(*this);
                               }
                           });
    }
    return true;
}

bool SetBrowserDialogWindow::onCloseRequested(intptr_t, intptr_t, intptr_t&)
{
    logic_.closeRequested();
    return true;
}

bool SetBrowserDialogWindow::buttonClicked(int id)
{
    logic_.buttonClicked(id);
    return true;
}

bool SetBrowserDialogWindow::selectionChanged(int id)
{
    logic_.selectionChanged(id);
    return true;
}

bool SetBrowserDialogWindow::doubleClicked(int id)
{
    logic_.doubleClicked(id);
    return true;
}

DialogRect SetBrowserDialogWindow::windowRect() const
{
    // The client area stands for the window: the frame is the window manager's and is not known
    // before the dialog is first shown, while the sizes must agree before and after.
    const QDialog* dialog = dialogWidget();
    if (dialog == nullptr)
    {
        return {};
    }
    const QRect client = dialog->geometry();
    return {client.left(), client.top(), client.left() + client.width(), client.top() + client.height()};
}

int SetBrowserDialogWindow::controlTop(int id) const
{
    const QWidget* control = item(id);
    const QDialog* dialog = dialogWidget();
    if (control == nullptr || dialog == nullptr)
    {
        return 0;
    }
    return dialog->geometry().top() + control->geometry().top();
}

int SetBrowserDialogWindow::screenWidth() const
{
    return screenRect().width();
}

int SetBrowserDialogWindow::screenHeight() const
{
    return screenRect().height();
}

void SetBrowserDialogWindow::moveWindow(const DialogRect& rect)
{
    QDialog* dialog = dialogWidget();
    if (dialog == nullptr)
    {
        return;
    }
    dialog->setFixedSize(std::max(1, rect.width()), std::max(1, rect.height()));
    if (dialog->geometry().topLeft() != QPoint(rect.left, rect.top))
    {
        const QPoint frameOffset = dialog->geometry().topLeft() - dialog->frameGeometry().topLeft();
        dialog->move(QPoint(rect.left, rect.top) - frameOffset);
    }
}

void SetBrowserDialogWindow::setChecked(int id, bool checked)
{
    if (auto* box = qobject_cast<QCheckBox*>(item(id)))
    {
        box->setChecked(checked);
    }
}

bool SetBrowserDialogWindow::isChecked(int id) const
{
    const auto* box = qobject_cast<const QCheckBox*>(item(id));
    return box != nullptr && box->isChecked();
}

void SetBrowserDialogWindow::setItemText(int id, const std::string& text)
{
    QWidget* control = item(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
    {
        edit->setText(fromFileName(text));
    }
    else if (auto* label = qobject_cast<QLabel*>(control))
    {
        label->setText(fromLatin1(text));
    }
}

std::string SetBrowserDialogWindow::itemText(int id) const
{
    return getItemText(id);
}

void SetBrowserDialogWindow::addListString(int id, const std::string& text)
{
    if (auto* list = qobject_cast<QListWidget*>(item(id)))
    {
        list->addItem(fromLatin1(text));
    }
}

void SetBrowserDialogWindow::setListSelection(int id, int index)
{
    if (auto* list = qobject_cast<QListWidget*>(item(id)))
    {
        // Selecting from the program is not a user's selection: no notification.
        const QSignalBlocker blocker(list);
        list->setCurrentRow(index);
        if (index < 0)
        {
            list->clearSelection();
        }
    }
}

int SetBrowserDialogWindow::listSelection(int id) const
{
    const auto* list = qobject_cast<const QListWidget*>(item(id));
    if (list == nullptr || list->selectedItems().isEmpty())
    {
        return -1;
    }
    return list->currentRow();
}

void SetBrowserDialogWindow::focusControl(int id)
{
    if (QWidget* control = item(id))
    {
        control->setFocus();
    }
}

void SetBrowserDialogWindow::focusFirst()
{
    focusControl(SetBrowserIds::List);
}

bool SetBrowserDialogWindow::chooseFile(const std::string& title, const std::string& filterName,
                                        const std::string& pattern, const std::string& initialName, std::string& chosen)
{
    const QFileInfo info(fromFileName(initialName));
    // The toolkit's own dialog, whose words are set here: the program carries no translations.
    QFileDialog dialog(dialogWidget(), fromLatin1(title), info.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::LookIn, QString::fromUtf8("Buscar en:"));
    dialog.setLabelText(QFileDialog::FileName, QString::fromUtf8("Nombre:"));
    dialog.setLabelText(QFileDialog::FileType, QString::fromUtf8("Tipo:"));
    dialog.setLabelText(QFileDialog::Accept, QString::fromUtf8("Abrir"));
    dialog.setLabelText(QFileDialog::Reject, QString::fromUtf8("Cancelar"));
    const QString first = QString::fromLatin1("%1 (%2)").arg(
        fromLatin1(filterName), pattern.empty() ? QString::fromLatin1("*") : fromLatin1(pattern));
    const QString every = QString::fromUtf8("Todos los archivos (*)");
    dialog.setNameFilters({first, every});
    // An empty pattern: the executable files (and the folders, to move about).
    const QDir::Filters programs = QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot;
    const QDir::Filters all = QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot;
    dialog.setFilter(pattern.empty() ? programs : all);
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, first, programs, all, &pattern](const QString& selected)
                     { dialog.setFilter(selected == first && pattern.empty() ? programs : all); });
    if (chooseFileHook())
    {
        QTimer::singleShot(0, &dialog,
                           [&dialog]
                           {
                               if (chooseFileHook())
                               {
                                   chooseFileHook()(dialog);
                               }
                           });
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    {
        return false;
    }
    chosen = toFileName(dialog.selectedFiles().front());
    return true;
}

void SetBrowserDialogWindow::setChooseFileHook(std::function<void(QFileDialog&)> hook)
{
    chooseFileHook() = std::move(hook);
}

std::unique_ptr<SetBrowserDialogView> SetBrowserDialogWindows::create(SetBrowserDialog& dialog)
{
    return std::make_unique<SetBrowserDialogWindow>(owner_, dialog);
}

void SetBrowserDialogWindows::beep()
{
    QApplication::beep();
}

bool SetBrowserDialogWindows::confirmBrowserRunning()
{
    return QMessageBox::warning(owner_, QString::fromLatin1(MainWindow::Title),
                                fromLatin1(loadString(StringBrowserRunning)),
                                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void SetBrowserDialogWindows::setHttpsQuestionHook(std::function<void(QMessageBox&)> hook)
{
    httpsQuestionHook() = std::move(hook);
}

bool SetBrowserDialogWindows::askHttpsCache(bool current)
{
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(MainWindow::Title),
                    QString::fromUtf8(SetBrowserDialogFactory::HttpsPrivacyText), QMessageBox::NoButton, owner_);
    box.addButton(QString::fromLatin1("Aceptar"), QMessageBox::AcceptRole);
    auto* check = new QCheckBox(QString::fromUtf8(SetBrowserDialogFactory::HttpsQuestion), &box);
    check->setChecked(current);
    box.setCheckBox(check);
    if (httpsQuestionHook())
    {
        QTimer::singleShot(0, &box,
                           [&box]
                           {
                               if (httpsQuestionHook())
                               {
                                   httpsQuestionHook()(box);
                               }
                           });
    }
    box.exec();
    return check->isChecked();
}

} // namespace tarvello
