/*
 * Plays a user at the real browser dialog, started the way the program does it, through
 * BrowserChoice::startup(). The fixture prepares a settings file and a catalogue; run() installs a
 * script that is called once the dialog is shown and works its controls by number. The script has
 * to end with a button that closes the dialog, since startup() waits for it. Afterwards the tests
 * read the outcome from the settings, the quit flag and the paths the host was asked to launch.
 */
#include "shell/SetBrowserDialogWindow.h"
#include "browser/BrowserChoice.h"
#include "engine/EngineHost.h"
#include "foundation/SettingsStore.h"
#include "tests/shell/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tarvello;

namespace
{

// A catalogue made of a plain vector that the tests fill or shorten before run(). Pointers from
// at() lead into that vector and hold until it changes.
class Catalogue : public BrowserCatalogue
{
public:
    [[nodiscard]] int count() const override { return static_cast<int>(profiles.size()); }
    [[nodiscard]] const BrowserProfile* at(int i) const override
    {
        // Null for an index outside the list, negative ones included.
        return i >= 0 && i < count() ? &profiles[static_cast<size_t>(i)] : nullptr;
    }
    [[nodiscard]] int defaultHandlerPath(std::string&) const override { return 0; }
    [[nodiscard]] int configure(int, std::string_view, int) override { return 1; }
    [[nodiscard]] std::string oldHost() const override { return ""; }
    [[nodiscard]] std::string oldPortText() const override { return ""; }
    std::vector<BrowserProfile> profiles;
};

// Takes the place of the main window and keeps only the paths to launch, so no program is really
// started.
class Host : public EngineHost
{
public:
    void addLogLine(const std::string&) override {}
    void showActivity(int, int, int, int) override {}
    void setShown(bool) override {}
    void launchBrowser(const std::string& path, bool, const std::vector<std::string>&,
                       const std::function<int()>&) override
    {
        launched.push_back(path);
    }
    std::vector<std::string> launched;
};

class SetBrowserDialogWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("tarvello-setbrowser-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // A fatal failure here makes the framework skip the test body, which could do nothing
        // useful without settings.
        ASSERT_EQ(settings_.create((dir_ / "TTAR.INI").string()), 1);
        for (const char* name : {"opera", "netscape", "iexplore"})
        {
            const fs::path path = dir_ / name;
            // Files with dummy content are enough, as launching merely records the path. The byte
            // after the name is the registered sign in Latin-1, to show that the list converts
            // names correctly.
            std::ofstream(path) << "x";
            catalogue_.profiles.push_back({path.string(), std::string(name) + " \xae", BrowserKindOpera});
        }
        // With this off the dialog appears. The stored path is that of the second profile, so row
        // 1 is expected to be selected.
        settings_.setBool("BASE", "_DONTPROMPT", false);
        settings_.setInt("BASE", "_RUNBROWSER", 0);
        settings_.setString("BASE", "_BROWSERPATH", catalogue_.profiles[1].path);
    }
    void TearDown() override
    {
        // The hooks are static and outlast the test; left in place, they could call a script whose
        // captured variables are gone.
        SetBrowserDialogWindow::setShownHook({});
        SetBrowserDialogWindow::setChooseFileHook({});
        SetBrowserDialogWindows::setHttpsQuestionHook({});
        fs::remove_all(dir_);
    }

    // Runs the start-up choice with the real dialog; script plays the user once it is shown.
    void run(std::function<void(SetBrowserDialogWindow&)> script)
    {
        SetBrowserDialogWindow::setShownHook(std::move(script));
        // Factory and choice are local, so each run starts afresh and only the settings carry over
        // from one run to the next. The script is called from inside startup(), before quit_ is
        // set.
        SetBrowserDialogWindows factory(nullptr);
        BrowserChoice choice(settings_, &catalogue_, 8123, &host_, &factory);
        choice.startup();
        quit_ = choice.quitRequested();
    }

    static QListWidget* list(SetBrowserDialogWindow& d) { return static_cast<QListWidget*>(d.item(202)); }
    // Nothing checks the type, so the number must be that of a button: 1 accepts, 2 cancels.
    static void click(SetBrowserDialogWindow& d, int id) { static_cast<QPushButton*>(d.item(id))->click(); }

    fs::path dir_;
    SettingsStore settings_;
    Catalogue catalogue_;
    Host host_;
    bool quit_ = false;
};

TEST_F(SetBrowserDialogWindowTest, ListShowsTheBrowsersThenTheFixedEntriesWithTheConfiguredOneSelected)
{
    run(
        [](SetBrowserDialogWindow& d)
        {
            QListWidget* browsers = list(d);
            // Three browsers and the two fixed entries, which puts those at rows 3 and 4.
            ASSERT_EQ(browsers->count(), 5);
            EXPECT_EQ(browsers->item(0)->text(), QString::fromUtf8("opera \u00ae"));
            EXPECT_EQ(browsers->item(3)->text(), QString::fromUtf8("<Ninguno>"));
            EXPECT_EQ(browsers->item(4)->text(), QString::fromLatin1("<Navegador no conocido por Tarvello>"));
            EXPECT_EQ(d.listSelection(202), 1);
            EXPECT_FALSE(static_cast<QCheckBox*>(d.item(203))->isChecked());
            EXPECT_EQ(static_cast<QLabel*>(d.item(204))->text(), QString::fromLatin1("127.0.0.1"));
            EXPECT_EQ(static_cast<QLabel*>(d.item(205))->text(), QString::fromLatin1("8123"));
            EXPECT_EQ(d.dialogWidget()->windowTitle(), QString::fromLatin1("Tarvello"));
            EXPECT_EQ(d.logoName(), "TV256");
            click(d, 1);
        });
    EXPECT_FALSE(quit_);
    // Accepting without a change launches the configured browser.
    EXPECT_EQ(host_.launched, (std::vector<std::string>{catalogue_.profiles[1].path}));
}

TEST_F(SetBrowserDialogWindowTest, LowerSectionOpensOnlyForTheUnknownBrowser)
{
    run(
        [](SetBrowserDialogWindow& d)
        {
            QDialog* dialog = d.dialogWidget();
            const int reduced = dialog->height();
            // The separator's top is the new bottom: everything below it is outside the window.
            EXPECT_LE(reduced, d.item(210)->geometry().top() + 1);
            EXPECT_GT(d.item(206)->geometry().top(), reduced);

            // Row 4 is the unknown browser, which needs the path field, so the window grows to
            // take it in.
            list(d)->setCurrentRow(4);
            const int full = dialog->height();
            EXPECT_GT(full, reduced);
            EXPECT_GE(full, d.item(206)->geometry().bottom());
            const int width = dialog->width();

            // Going back and forth must give the very same heights, so that nothing adds up over
            // several changes, and the width must not move at all.
            list(d)->setCurrentRow(3);
            EXPECT_EQ(dialog->height(), reduced);
            list(d)->setCurrentRow(0);
            EXPECT_EQ(dialog->height(), reduced);
            list(d)->setCurrentRow(4);
            EXPECT_EQ(dialog->height(), full);
            EXPECT_EQ(dialog->width(), width);
            click(d, 2);
        });
    // Cancelling at start-up asks the program to quit and launches nothing.
    EXPECT_TRUE(quit_);
    EXPECT_TRUE(host_.launched.empty());
}

TEST_F(SetBrowserDialogWindowTest, AcceptingAMissingUnknownBrowserKeepsTheDialogOpen)
{
    const std::string real = (dir_ / "mybrowser").string();
    std::ofstream(real) << "x";
    run(
        [&](SetBrowserDialogWindow& d)
        {
            list(d)->setCurrentRow(4);
            static_cast<QLineEdit*>(d.item(206))->setText(QString::fromLatin1("/no/such/browser"));
            click(d, 1);
            EXPECT_TRUE(d.dialogWidget()->isVisible());
            EXPECT_FALSE(d.isEnding());
            // The refused path leaves the user at the button that browses for a file.
            EXPECT_EQ(d.dialogWidget()->focusWidget(), d.item(207));

            static_cast<QLineEdit*>(d.item(206))->setText(QString::fromStdString(real));
            static_cast<QCheckBox*>(d.item(203))->setChecked(true);
            click(d, 1);
            // The same button now ends the dialog, because the file exists.
            EXPECT_TRUE(d.isEnding());
        });
    EXPECT_FALSE(quit_);
    // It was 0 before; accepting stores the choice, the path and the ticked box together.
    EXPECT_STREQ(settings_.getString("BASE", "_RUNBROWSER"), "1");
    EXPECT_EQ(std::string(settings_.getString("BASE", "_BROWSERPATH")), real);
    EXPECT_STREQ(settings_.getString("BASE", "_DONTPROMPT"), "TRUE");
    EXPECT_EQ(host_.launched, (std::vector<std::string>{real}));
}

TEST_F(SetBrowserDialogWindowTest, FourEntriesShowWithoutAScrollBar)
{
    // The configured browser is the second one, so it is still in the shortened list.
    catalogue_.profiles.resize(2); // two browsers, "<Ningún>" and the unknown one
    run(
        [](SetBrowserDialogWindow& d)
        {
            QListWidget* browsers = list(d);
            ASSERT_EQ(browsers->count(), 4);
            EXPECT_FALSE(browsers->verticalScrollBar()->isVisible());
            // A hidden scroll bar alone could mean a row cut off at the bottom, so the last row
            // must also lie within the view.
            EXPECT_LE(browsers->visualItemRect(browsers->item(3)).bottom(), browsers->viewport()->height());
            click(d, 2);
        });
}

TEST_F(SetBrowserDialogWindowTest, BrowseOpensASpanishDialogOnTheProgramsOfUsrBin)
{
    bool shown = false;
    SetBrowserDialogWindow::setChooseFileHook(
        [&](QFileDialog& files)
        {
            // Without this flag the test would pass even if the dialog never opened and none of
            // these checks ran.
            shown = true;
            EXPECT_EQ(files.directory().absolutePath(), QString::fromLatin1("/usr/bin"));
            ASSERT_EQ(files.nameFilters().size(), 2);
            EXPECT_EQ(files.nameFilters()[0], QString::fromLatin1("Programas (*)"));
            EXPECT_EQ(files.nameFilters()[1], QString::fromLatin1("Todos los archivos (*)"));
            EXPECT_TRUE(files.filter().testFlag(QDir::Executable));
            EXPECT_EQ(files.labelText(QFileDialog::Accept), QString::fromLatin1("Abrir"));
            EXPECT_EQ(files.labelText(QFileDialog::Reject), QString::fromLatin1("Cancelar"));
            EXPECT_EQ(files.labelText(QFileDialog::LookIn), QString::fromLatin1("Buscar en:"));
            // The user picks the second type: every file.
            auto* types = files.findChild<QComboBox*>(QString::fromLatin1("fileTypeCombo"));
            ASSERT_NE(types, nullptr);
            types->setCurrentIndex(1);
            // Changing the index from code does not send the signals Qt keeps for a choice made by
            // the user, so they are sent by hand.
            Q_EMIT types->activated(1);
            Q_EMIT types->textActivated(types->currentText());
            EXPECT_FALSE(files.filter().testFlag(QDir::Executable));
            files.reject();
        });
    run(
        [](SetBrowserDialogWindow& d)
        {
            list(d)->setCurrentRow(4);
            static_cast<QLineEdit*>(d.item(206))->clear(); // no path typed: the programs' folder
            click(d, 207);
            // The file dialog was rejected, so the field must stay as it was.
            EXPECT_TRUE(static_cast<QLineEdit*>(d.item(206))->text().isEmpty());
            click(d, 2);
        });
    EXPECT_TRUE(shown);
}

TEST_F(SetBrowserDialogWindowTest, TheFirstStartAsksWhetherHttpsPagesGoThroughTheCache)
{
    // Removing the section also drops the choice SetUp() stored, which makes this count as a first
    // start.
    settings_.deleteSection("BASE"); // a first run
    settings_.setBool("BASE", "_HTTPSCACHE", false);
    int asked = 0;
    SetBrowserDialogWindows::setHttpsQuestionHook(
        [&](QMessageBox& box)
        {
            ++asked;
            EXPECT_NE(box.text().indexOf(QString::fromUtf8("intimidad")), -1);
            EXPECT_NE(box.text().indexOf(QString::fromLatin1("TVCA.KEY")), -1);
            ASSERT_NE(box.checkBox(), nullptr);
            EXPECT_EQ(box.checkBox()->text(), QString::fromUtf8("Acelerar también las páginas seguras (HTTPS)"));
            EXPECT_FALSE(box.checkBox()->isChecked());
            // Ticked here and stored when the only button is pressed, which the check for "TRUE"
            // below relies on.
            box.checkBox()->setChecked(true);
            ASSERT_EQ(box.buttons().size(), 1);
            EXPECT_EQ(box.buttons()[0]->text(), QString::fromLatin1("Aceptar"));
            box.buttons()[0]->click();
        });
    run([](SetBrowserDialogWindow& d) { click(d, 1); });
    EXPECT_EQ(asked, 1);
    EXPECT_STREQ(settings_.getString("BASE", "_HTTPSCACHE"), "TRUE");

    // Asked once: a later choice leaves the setting to the configuration page.
    settings_.setBool("BASE", "_DONTPROMPT", false);
    // The dialog comes a second time and the question hook is still installed, so another question
    // would raise the count to 2.
    run([](SetBrowserDialogWindow& d) { click(d, 1); });
    EXPECT_EQ(asked, 1);
    EXPECT_STREQ(settings_.getString("BASE", "_HTTPSCACHE"), "TRUE");
}

} // namespace
