// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The main window without devices: its widgets and menus, the device list actions, the
// read-only results pane, the settings file, the file choices, the Help windows and Quit.

#include "gui/windowFixture.h"

#include "ostrel/common/resources.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTextDocumentFragment>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// Drives the window through its buttons, entries and menu actions and checks what the operator
// gets: texts, device lines, results, window title and saved files. Each test opens the window
// with open(); release folders are made before that, because the window takes its firmware choices
// when it is built. Answers to file choosers are queued in m_dialogs before the action that asks
// for them, and checks on a modal window run in its onModal callback. The helper below makes one
// release folder under the current directory.
void release(const std::string& name)
{
    fs::create_directories(fs::path("pduReleases") / name);
    // The temporary stream is closed at the end of this statement, so the image is on disk before
    // the window looks for it.
    std::ofstream(fs::path("pduReleases") / name / "QUORVEX.FW") << "image";
}

using MainWindow = WindowTest;

TEST_F(MainWindow, EveryWidgetIsFoundByNameWithItsTextAndStartValue)
{
    // The order of creation is not the expected order. Compared as text, 3.10.0 would come before
    // 3.9.1; the choices below have it last, which takes a comparison number by number. The folder
    // "notes" holds an image too, but its name is no version and it must not be offered.
    for (const char* name : {"3.10.0", "3.9.1", "3.9.1.2", "notes"})
        release(name);
    open();
    EXPECT_EQ(m_gui->windowTitle(), "Ostrel Upgrade Tool");
    EXPECT_EQ(m_gui->size(), QSize(800, 540));
    EXPECT_EQ(m_gui->minimumSize(), QSize(800, 540));
    EXPECT_EQ(m_gui->maximumSize(), QSize(1920, 1600));

    struct Text
    {
        const char* name;
        const char* text;
    };
    // The first element names Text so that the type of the braced list can be deduced; the others
    // are converted to it.
    for (const auto& [name, text] : {Text{"Button_AddDevice", "Add Device"},
                                     {"Button_ScanNetwork", "Scan Network"},
                                     {"Button_StartUpgrade", "Start Upgrade"},
                                     {"Button_SelectINI", "Select conf.ini..."},
                                     {"Button_StartINI", "Start conf.ini"},
                                     {"Button_SelectLBT", "Select config.csv..."},
                                     {"Button_StartLBT", "Start config.csv"},
                                     {"Button_ClearList", "Clear List"},
                                     {"Button_RemoveSelected", "Remove Selected"}})
        EXPECT_EQ(widget<QPushButton>(name)->text().toStdString(), text) << name;
    for (const auto& [name, text] : {Text{"Text_AddIP", ""},
                                     {"Text_StartIP", ""},
                                     {"Text_EndIP", ""},
                                     {"Text_SNMPv2Com", "public"},
                                     {"Text_UserName", "admin"},
                                     {"Text_Password", ""},
                                     {"Text_SelectedINI", ""},
                                     {"Text_SelectedLBT", ""}})
        EXPECT_EQ(widget<QLineEdit>(name)->text().toStdString(), text) << name;
    EXPECT_EQ(widget<QLineEdit>("Text_Password")->echoMode(), QLineEdit::Password);

    auto* releases = widget<QComboBox>("Text_FWVersion");
    QStringList choices;
    for (int i = 0; i < releases->count(); ++i)
        choices << releases->itemText(i);
    EXPECT_EQ(choices, (QStringList{"PDU: 3.9.1", "PDU: 3.9.1.2", "PDU: 3.10.0"}));
    // The last choice is the one preselected, so with the choices in rising order this is the
    // highest release.
    EXPECT_EQ(releases->currentText(), "PDU: 3.10.0");

    auto* bar = widget<QProgressBar>("Progress");
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(m_gui->progressMoving());
    EXPECT_TRUE(widget<QPlainTextEdit>("Results")->isReadOnly());
    EXPECT_EQ(widget<QListWidget>("List_Data")->selectionMode(), QAbstractItemView::MultiSelection);

    // Every widget of ours can be found by its name.
    for (QWidget* w : m_gui->findChildren<QWidget*>()) {
        // The casts match subclasses too: a QPushButton counts as a QAbstractButton and a
        // QListWidget as a QAbstractItemView. Plain QWidget containers match none of them and may
        // stay unnamed. A new kind of widget is checked only once it is added here.
        const bool ours = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                          qobject_cast<QLineEdit*>(w) || qobject_cast<QGroupBox*>(w) ||
                          qobject_cast<QAbstractItemView*>(w) || qobject_cast<QTabWidget*>(w) ||
                          qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QProgressBar*>(w) ||
                          qobject_cast<QComboBox*>(w);
        // The drop-down's own list is a popup window of Qt's.
        const bool qts = w->objectName().startsWith("qt_") || w->window() != m_gui.get();
        // Qt gives its own inner widgets names that begin with "qt_", so those are left out as
        // well.
        if (ours && !qts) {
            EXPECT_FALSE(w->objectName().isEmpty()) << w->metaObject()->className();
        }
    }
}

TEST_F(MainWindow, MenusHoldTheirEntriesInOrderWithTheirKeys)
{
    open(startOptions(true));
    EXPECT_EQ(m_gui->windowTitle(), "Ostrel Upgrade Tool <<<DEMO MODE>>>");
    std::vector<std::string> shown;
    for (QAction* menu : m_gui->menuBar()->actions()) {
        std::string line = menu->text().toStdString() + ":";
        for (QAction* entry : menu->menu()->actions())
            line += entry->isSeparator()
                        ? " -"
                        : " " + entry->text().toStdString() +
                              (entry->shortcut().isEmpty()
                                   ? ""
                                   : "[" + entry->shortcut().toString().toStdString() + "]");
        shown.push_back(line);
    }
    EXPECT_EQ(shown,
              (std::vector<std::string>{
                  "&File: Open[Ctrl+O] Save[Ctrl+S] Save As... Save Results... - Quit[Ctrl+Q]",
                  "&Edit: Cut[Ctrl+X] Copy[Ctrl+C] Paste[Ctrl+V] - Select All[Ctrl+A]",
                  "&Action: Select conf.ini...[Ctrl+I] Select config.csv...[Ctrl+K] - "
                  "Start Upgrade[Ctrl+U] Start conf.ini[Ctrl+J] Start config.csv[Ctrl+L] - "
                  "DEMO MODE: Generate 20 Devices",
                  "&Run: Preflight Upgrade Preflight conf.ini Preflight config.csv - Run "
                  "Options... - Save Run Report... Show Run Journal... Resume from "
                  "Journal... - Changed Keys...",
                  "&Help: Documentation... Licenses... - About Ostrel Upgrade Tool <<<DEMO "
                  "MODE>>> 0.1.0...[Ctrl+/]"}));
    EXPECT_EQ(m_gui->aboutAction->shortcuts().size(), 4);
}

TEST_F(MainWindow, ResultsPaneTakesTheGrowthOfTheWindow)
{
    open();
    const QSize results = m_gui->results->size();
    const QSize list = m_gui->deviceList->size();
    m_gui->resize(1200, 900);
    // Layout work that Qt has posted must run before the new sizes are read.
    QApplication::processEvents();
    // From its opening height of 540 the window grows by 360. The results pane must take more than
    // 300 of that and the device list less than a quarter of the pane's share: if the pane gains
    // 340, the list may gain at most 84.
    const int resultsGrowth = m_gui->results->height() - results.height();
    EXPECT_GT(resultsGrowth, 300);
    EXPECT_LT(m_gui->deviceList->height() - list.height(), resultsGrowth / 4);
    EXPECT_GT(m_gui->deviceList->width(), list.width());
}

TEST_F(MainWindow, AddGenerateRemoveAndClearDevices)
{
    open(startOptions(true));
    click("Button_AddDevice");
    EXPECT_TRUE(resultsHave("Invalid IP\n"));
    EXPECT_TRUE(lines().empty());
    // A text that is no numeric address is accepted, while the empty entry above was refused.
    type("Text_AddIP", "abc");
    click("Button_AddDevice");
    EXPECT_EQ(lines(), (std::vector<std::string>{"abc,'upgrade','ready'"}));

    type("Text_StartIP", "127.0.0.250");
    m_gui->generateAction->trigger();
    auto all = lines();
    ASSERT_EQ(all.size(), 20u);
    EXPECT_EQ(all[1], "127.0.0.250,'upgrade','ready'");
    EXPECT_EQ(all.back(), "127.0.1.12,'upgrade','ready'");
    type("Text_StartIP", "not an address");
    m_gui->generateAction->trigger();
    EXPECT_EQ(lines().size(), 20u);

    // Each click toggles a line.
    auto* list = m_gui->deviceList;
    for (int row : {0, 2, 5, 2})
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    EXPECT_EQ(list->selectedItems().size(), 2);
    click("Button_RemoveSelected");
    all = lines();
    ASSERT_EQ(all.size(), 18u);
    EXPECT_EQ(all[0], "127.0.0.250,'upgrade','ready'");
    EXPECT_EQ(all[1], "127.0.0.251,'upgrade','ready'");
    EXPECT_EQ(all[2], "127.0.0.252,'upgrade','ready'");
    EXPECT_EQ(all[3], "127.0.0.253,'upgrade','ready'");
    EXPECT_EQ(all[4], "127.0.0.255,'upgrade','ready'");
    click("Button_ClearList");
    EXPECT_TRUE(lines().empty());
}

// An address the system's resolver would read as another one, or a word no address or
// host name holds, is not added; the results pane says why. Host names are added.
TEST_F(MainWindow, DeviceEntryRefusesWhatIsNotAnAddressAndSaysWhy)
{
    open();
    struct Case
    {
        const char* typed;
        const char* said;
    };
    const Case refused[] = {
        {"127.0.0.011", "\"127.0.0.011\" is not an IPv4 address in dotted-decimal form (a.b.c.d, "
                        "each 0 to 255, no leading zeros)\n"},
        {"0x7f.1", "\"0x7f.1\" is not an IPv4 address in dotted-decimal form"},
        {"127.0.0.2,127.0.0.3",
         "\"127.0.0.2,127.0.0.3\" is not a host name or an IPv4 address: it holds ','\n"},
        {"pdu 7", "\"pdu 7\" is not a host name or an IPv4 address: it holds a blank\n"},
    };
    for (const auto& c : refused) {
        type("Text_AddIP", c.typed);
        click("Button_AddDevice");
        EXPECT_TRUE(resultsHave(c.said)) << results();
    }
    EXPECT_TRUE(lines().empty());
    type("Text_AddIP", "pdu-7.rack");
    click("Button_AddDevice");
    EXPECT_EQ(lines(), (std::vector<std::string>{"pdu-7.rack,'upgrade','ready'"}));
}

TEST_F(MainWindow, ResultsPaneIgnoresTypingAndSelectsAllWithCtrlA)
{
    open();
    // The refused empty address puts a message in the pane, so there is text that typing could
    // damage.
    click("Button_AddDevice");
    const std::string before = results();
    auto* pane = m_gui->results;
    pane->setFocus();
    QTest::keyClicks(pane, "typed");
    QTest::keyClick(pane, Qt::Key_Backspace);
    EXPECT_EQ(results(), before);
    QTest::keyClick(pane, Qt::Key_A, Qt::ControlModifier);
    // selection().toPlainText() gives line ends as "\n", as in the pane's own text; selectedText()
    // would give Unicode paragraph separators, and the comparison would fail.
    EXPECT_EQ(pane->textCursor().selection().toPlainText().toStdString(), before);
    // The Edit menu acts on the focused widget too.
    auto* entry = widget<QLineEdit>("Text_StartIP");
    entry->setText("127.0.0.1");
    // The focus must move before the menu action is triggered, or the action would apply to the
    // results pane, which still has it.
    entry->setFocus();
    m_gui->selectAllAction->trigger();
    EXPECT_EQ(entry->selectedText(), "127.0.0.1");
    m_gui->cutAction->trigger();
    EXPECT_EQ(entry->text(), "");
    // The cut left the address on the clipboard. The cursor stands behind the first paste, so the
    // second one is appended.
    m_gui->pasteAction->trigger();
    m_gui->pasteAction->trigger();
    EXPECT_EQ(entry->text(), "127.0.0.1127.0.0.1");
}

TEST_F(MainWindow, SettingsSavedAndReopenedComeBackWithoutThePassword)
{
    release("3.2.0");
    release("3.3.0");
    open();
    type("Text_UserName", "operator");
    type("Text_Password", "typed-secret");
    type("Text_AddIP", "127.0.0.10");
    click("Button_AddDevice");
    type("Text_StartIP", "127.0.0.20");
    type("Text_EndIP", "127.0.0.30");
    // The value holds a comma and quotes and is stored unescaped. On reading, the key ends at the
    // first comma after "'#" and the value at the last quote of the line, so
    // '#SNMPv2Com','site,'b'' gives back site,'b'.
    type("Text_SNMPv2Com", "site,'b'");
    m_gui->setFwVersion("PDU: 3.2.0");
    // The results PASS and FAIL are saved as shown, but reading rebuilds each device line with the
    // status ready, as the check after reopening expects.
    m_gui->setDeviceLines({"127.0.0.10,'upgrade','PASS'", "127.0.0.11,'conf.ini','FAIL'"});
    const std::string file = (m_dir.path() / "site.csv").string();

    m_dialogs.saveAnswers = {file};
    m_gui->saveAsAction->trigger();
    const std::string saved = readFile(file);
    // The whole text is compared, so the order of configFileElements is part of the file format.
    // Empty values still get their line, and there is no Password line.
    EXPECT_EQ(saved, "'#ConfigFileVersion','0.1.0'\n'#ConfigFileSchema','1'\n"
                     "'#UserName','operator'\n'#FWVersion','PDU: 3.2.0'\n"
                     "'#SNMPv2Com','site,'b''\n'#AddIP','127.0.0.10'\n'#StartIP','127.0.0.20'\n"
                     "'#EndIP','127.0.0.30'\n'#SelectedINI',''\n'#SelectedLBT',''\n"
                     "127.0.0.10,'upgrade','PASS'\n127.0.0.11,'conf.ini','FAIL'\n");
    EXPECT_EQ(m_gui->windowTitle().toStdString(), file + " - Ostrel Upgrade Tool");

    // The values are changed before the file is opened, so the checks below cannot pass on what
    // was left in the window.
    type("Text_UserName", "someone else");
    m_gui->setFwVersion("PDU: 3.3.0");
    click("Button_ClearList");
    m_dialogs.openAnswers = {file};
    m_gui->openAction->trigger();
    EXPECT_TRUE(resultsHave("File loaded successfully.\n"));
    EXPECT_EQ(widget<QLineEdit>("Text_UserName")->text(), "operator");
    // The file has no Password line, so the value read is empty, and it replaces the typed
    // password still in the field.
    EXPECT_EQ(widget<QLineEdit>("Text_Password")->text(), "");
    EXPECT_EQ(widget<QLineEdit>("Text_SNMPv2Com")->text(), "site,'b'");
    EXPECT_EQ(m_gui->fwVersion(), "PDU: 3.2.0");
    EXPECT_EQ(lines(), (std::vector<std::string>{"127.0.0.10,'upgrade','ready'",
                                                 "127.0.0.11,'conf.ini','ready'"}));
    EXPECT_EQ(m_gui->windowTitle().toStdString(), file + " - Ostrel Upgrade Tool");

    // A plain save writes to the working file without asking.
    type("Text_Password", "typed-again");
    m_gui->saveAction->trigger();
    // One chooser was for Save As and one for Open; the plain save must not add a third.
    EXPECT_EQ(m_dialogs.choosers.size(), 2u);
    EXPECT_EQ(readFile(file).find("typed-again"), std::string::npos);
}

TEST_F(MainWindow, AFileHoldingAPasswordFillsTheFieldAndIsNotWrittenBack)
{
    open();
    const fs::path file = m_dir.path() / "hand.csv";
    // Password is marked as not written in configFileElements but is still a known key, so this
    // line is read and not refused. The other settings are absent and come back empty.
    writeFile(file, "'#UserName','ops'\n'#Password','from-file'\n");
    m_dialogs.openAnswers = {file.string()};
    m_gui->openAction->trigger();
    EXPECT_EQ(widget<QLineEdit>("Text_Password")->text(), "from-file");
    // Without a FWVersion line no release is chosen.
    EXPECT_EQ(m_gui->fwVersion(), "");
    // The opened file has become the working file, so this save replaces the text written by hand,
    // password line included.
    m_gui->saveAction->trigger();
    EXPECT_EQ(readFile(file).find("from-file"), std::string::npos) << readFile(file);
}

TEST_F(MainWindow, AMalformedFileIsRefusedWithOneMessageAndChangesNothing)
{
    open();
    type("Text_UserName", "kept");
    type("Text_AddIP", "127.0.0.10");
    click("Button_AddDevice");
    const fs::path file = m_dir.path() / "foreign.csv";
    writeFile(file, "'#UserName','other'\n127.0.0.99,'upgrade','ready'\nName,Address\n");
    m_dialogs.openAnswers = {file.string()};
    m_gui->openAction->trigger();
    ASSERT_EQ(m_dialogs.errors.size(), 1u);
    EXPECT_NE(m_dialogs.errors[0].find("line 3"), std::string::npos) << m_dialogs.errors[0];
    EXPECT_NE(m_dialogs.errors[0].find("Name,Address"), std::string::npos);
    EXPECT_TRUE(resultsHave("IGNORED LINE 3: Name,Address\n"
                            "Errors were found in the CSV file. Please correct them.\n"));
    EXPECT_EQ(widget<QLineEdit>("Text_UserName")->text(), "kept");
    EXPECT_EQ(lines(), (std::vector<std::string>{"127.0.0.10,'upgrade','ready'"}));
    EXPECT_EQ(m_gui->windowTitle(), "Ostrel Upgrade Tool");
    // A refused file must not become the working file, or the next plain save would overwrite it.
    EXPECT_TRUE(m_support->workingFilename().empty());

    // Cancelled choices change nothing either.
    m_gui->openAction->trigger();
    EXPECT_TRUE(resultsHave("Note: Open cancelled, or could not read from the chosen file.\n"));
    // There is no working file, so the plain save has to ask for a name, and no answer is queued
    // for it.
    m_gui->saveAction->trigger();
    EXPECT_TRUE(resultsHave("Note: Save cancelled, or could not write to the chosen file.\n"));
}

TEST_F(MainWindow, AWorkingFileThatCannotBeWrittenIsForgotten)
{
    open();
    const fs::path folder = m_dir.path() / "site";
    fs::create_directories(folder);
    m_dialogs.saveAnswers = {(folder / "site.csv").string()};
    m_gui->saveAsAction->trigger();
    // A file cannot be created in a folder that is gone, whatever rights the user has, so the save
    // fails for root as well.
    fs::remove_all(folder);
    m_gui->saveAction->trigger();
    EXPECT_TRUE(resultsHave("Could not write file to: " + (folder / "site.csv").string() + "\n"));
    EXPECT_EQ(m_gui->windowTitle(), "Ostrel Upgrade Tool");
    EXPECT_TRUE(m_support->workingFilename().empty());
}

TEST_F(MainWindow, ChosenConfigurationFilesAreShownWithTheirFullNames)
{
    open();
    writeFile(m_dir.path() / "conf.ini", "[a]\n");
    writeFile(m_dir.path() / "config.csv", "x\n");
    // The first two answers are relative names, yet the fields must show full paths. The third is
    // a cancelled choice, used by the last click.
    m_dialogs.openAnswers = {"conf.ini", "config.csv", std::nullopt};
    click("Button_SelectINI");
    m_gui->selectLbtAction->trigger();
    EXPECT_EQ(widget<QLineEdit>("Text_SelectedINI")->text().toStdString(),
              (m_dir.path() / "conf.ini").string());
    EXPECT_EQ(widget<QLineEdit>("Text_SelectedLBT")->text().toStdString(),
              (m_dir.path() / "config.csv").string());
    click("Button_SelectINI");
    // A cancelled choice keeps the file chosen earlier and does not clear the field.
    EXPECT_EQ(widget<QLineEdit>("Text_SelectedINI")->text().toStdString(),
              (m_dir.path() / "conf.ini").string());
    EXPECT_TRUE(resultsHave("Note: Open cancelled"));
}

TEST_F(MainWindow, HelpWindowsShowTheShippedTextsAndTheAboutBox)
{
    open(startOptions(true));
    std::vector<std::string> titles;
    std::vector<std::string> texts;
    m_dialogs.onModal = [&](QDialog& dialog) {
        titles.push_back(dialog.windowTitle().toStdString());
        EXPECT_TRUE(dialog.isModal());
        for (auto* text : dialog.findChildren<QPlainTextEdit*>()) {
            EXPECT_TRUE(text->isReadOnly());
            texts.push_back(text->toPlainText().toStdString());
        }
        if (dialog.objectName() == "AboutWindow") {
            for (const char* image : {"logo_quorvex1.bmp", "fixture.png", "product.png"})
                EXPECT_NE(dialog.findChild<QLabel*>(image), nullptr) << image;
        }
    };
    m_gui->documentationAction->trigger();
    m_gui->licensesAction->trigger();
    m_gui->aboutAction->trigger();
    ASSERT_EQ(titles.size(), 3u);
    EXPECT_EQ(titles[0], "Documentation - Ostrel Upgrade Tool <<<DEMO MODE>>> 0.1.0");
    EXPECT_EQ(titles[1], "Licenses - Ostrel Upgrade Tool <<<DEMO MODE>>> 0.1.0");
    EXPECT_EQ(titles[2], "About Ostrel Upgrade Tool <<<DEMO MODE>>> 0.1.0");
    ASSERT_EQ(texts.size(), 4u);
    // No documentation.txt ships, so the Markdown text is shown as it is.
    EXPECT_EQ(texts[0], *readWholeFile(resourcePath("documentation.md")));
    EXPECT_NE(texts[0].find("\n## The window\n"), std::string::npos);
    EXPECT_EQ(texts[1], *readWholeFile(resourcePath("licenses.md")));
    EXPECT_EQ(texts[2], "Copyright (c) 2026 Test\nOstrel Upgrade Tool");
    EXPECT_EQ(texts[3], "Licence notice for the test.");
}

TEST_F(MainWindow, TextWindowIgnoresTypingTabsToOkAndKeysOpenTheHelpWindows)
{
    open();
    // Keyboard focus follows the active window, so the keys sent below mean nothing until this one
    // is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_gui.get()));
    std::vector<std::string> shown;
    m_dialogs.onModal = [&](QDialog& dialog) {
        shown.push_back(dialog.objectName().toStdString());
        // The About window is only recorded; the typing checks need the text pane, which is looked
        // up by name below.
        if (dialog.objectName() != "TextWindow")
            return;
        // The offscreen platform does not hand activation to a new window by itself.
        QApplication::setActiveWindow(&dialog);
        // A failed ASSERT returns from this lambda only, not from the test, and it needs the
        // lambda to return void.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        auto* text = dialog.findChild<QPlainTextEdit*>("TextWindow_Text");
        const QString before = text->toPlainText();
        text->setFocus();
        QTest::keyClicks(text, "abc");
        QTest::keyClick(text, Qt::Key_Delete);
        EXPECT_EQ(text->toPlainText(), before);
        // Tab has to leave the text pane and not be taken as input, so that OK can be reached from
        // the keyboard.
        QTest::keyClick(text, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), dialog.findChild<QPushButton*>("Button_OK"))
            << QApplication::focusWidget()->objectName().toStdString();
    };
    m_gui->licensesAction->trigger();
    // The key is sent to the main window after the licences window has closed, so this also shows
    // that its shortcuts work again.
    QTest::keyClick(m_gui.get(), Qt::Key_Slash, Qt::ControlModifier);
    EXPECT_EQ(shown, (std::vector<std::string>{"TextWindow", "AboutWindow"}));
}

TEST_F(MainWindow, QuitWhenIdleClosesTheWindow)
{
    open();
    // No task is running, so Quit must close the window without asking anything.
    m_gui->quitAction->trigger();
    EXPECT_FALSE(m_gui->isVisible());
    EXPECT_TRUE(m_dialogs.questions.empty());
}

TEST_F(MainWindow, StartWithoutDevicesEndsAtOnceAndTheWindowIsIdleAgain)
{
    open();
    click("Button_StartUpgrade");
    // The message comes from a task on another thread, so it is waited for and not read at once.
    ASSERT_TRUE(waitUntil([&] { return resultsHave("DONE: No devices to configure.\n"); }))
        << results();
    // The idle state is waited for separately, because the message can appear before the task has
    // ended and the bar has stopped.
    ASSERT_TRUE(waitUntil([&] { return !m_gui->progressMoving(); }));
    EXPECT_TRUE(m_gui->startUpgradeButton->isEnabled());
    // rfind with position 0 matches only at the very start, so this must be the first line in the
    // pane.
    EXPECT_EQ(results().rfind("Start upgrade...\n", 0), 0u) << results();
}

// Screen readers name every field, the device list and the results pane by their labels.
TEST_F(MainWindow, EveryFieldTheDeviceListAndThePaneHaveAccessibleNames)
{
    open();
    std::vector<QWidget*> named;
    for (QWidget* w : m_gui->findChildren<QWidget*>())
        if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
             qobject_cast<QAbstractItemView*>(w) || qobject_cast<QPlainTextEdit*>(w)) &&
            w->window() == m_gui.get() && !w->objectName().startsWith("qt_") && w->parentWidget() &&
            !qobject_cast<QComboBox*>(w->parentWidget()))
            named.push_back(w);
    EXPECT_GE(named.size(), 11u);
    for (QWidget* w : named)
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    EXPECT_EQ(m_gui->deviceList->accessibleName(), "Device list");
    EXPECT_EQ(m_gui->results->accessibleName(), "Results");
    EXPECT_EQ(widget<QLineEdit>("Text_StartIP")->accessibleName(), "Start IP");
    EXPECT_EQ(widget<QComboBox>("Combo_ResultsFilter")->accessibleName(), "Results filter");
    EXPECT_EQ(widget<QLabel>("Label_RunCounts")->accessibleName(), "Run progress");
}

// The Scan tab's fields (and the Add tab's) are wide enough for 255.255.255.255.
TEST_F(MainWindow, AddressFieldsShowAWholeAddress)
{
    open();
    auto* tabs = widget<QTabWidget>("DeviceTabs");
    for (int tab : {1, 0}) {
        tabs->setCurrentIndex(tab);
        QApplication::processEvents();
        for (const char* name : tab == 1 ? std::vector<const char*>{"Text_StartIP", "Text_EndIP"}
                                         : std::vector<const char*>{"Text_AddIP"}) {
            auto* edit = widget<QLineEdit>(name);
            QStyleOptionFrame frame;
            frame.initFrom(edit);
            frame.lineWidth =
                edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, edit);
            const QRect area =
                edit->style()->subElementRect(QStyle::SE_LineEditContents, &frame, edit);
            EXPECT_GE(area.width() - 4, edit->fontMetrics().horizontalAdvance("255.255.255.255"))
                << name << " is " << edit->width() << " wide";
        }
    }
}

// Return in the address field adds it; a paste of several lines adds each address, and
// refuses the ones that are not addresses with their reasons.
TEST_F(MainWindow, ReturnAndAPasteOfSeveralLinesAddDevices)
{
    open();
    type("Text_AddIP", "127.0.0.20");
    QTest::keyClick(m_gui->addIp, Qt::Key_Return);
    QGuiApplication::clipboard()->setText("127.0.0.21\n 127.0.0.22\r\n\n127.0.0.011\tpdu-3\n");
    m_gui->addIp->clear();
    m_gui->addIp->setFocus();
    m_gui->pasteAction->trigger();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "127.0.0.20,'upgrade','ready'", "127.0.0.21,'upgrade','ready'",
                           "127.0.0.22,'upgrade','ready'", "pdu-3,'upgrade','ready'"}));
    EXPECT_TRUE(resultsHave("\"127.0.0.011\" is not an IPv4 address")) << results();
    EXPECT_EQ(m_gui->addIp->text(), "");
}

// The window keys act with their letters in either case, and Ctrl+Shift+/ (which a
// keyboard reports as Ctrl+Shift+?) opens the About window.
TEST_F(MainWindow, CtrlShiftKeysActAsTheirCtrlKeys)
{
    open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_gui.get()));
    std::vector<std::string> shown;
    m_dialogs.onModal = [&](QDialog& dialog) {
        shown.push_back(dialog.objectName().toStdString());
    };
    QTest::keyClick(m_gui.get(), Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(m_gui.get(), Qt::Key_Slash, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shown, (std::vector<std::string>{"AboutWindow", "AboutWindow"}));
    QTest::keyClick(m_gui.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(m_gui.get(), Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(m_dialogs.choosers, (std::vector<std::string>{"Settings file", "Select conf.ini"}));
    for (QAction* action :
         {m_gui->openAction, m_gui->saveAction, m_gui->quitAction, m_gui->selectIniAction,
          m_gui->selectLbtAction, m_gui->startUpgradeAction, m_gui->startIniAction,
          m_gui->startLbtAction})
        EXPECT_EQ(action->shortcuts().size(), 2) << action->text().toStdString();
}

// Starting the workbook push never loses the list to a workbook that cannot give one, nor
// to one click when the workbook would drop listed addresses.
TEST_F(MainWindow, KeepingTheListWhenTheWorkbookCannotReplaceIt)
{
    open();
    const std::vector<std::string> listed = {"127.0.0.50,'upgrade','PASS'",
                                             "127.0.0.12,'upgrade','ready'"};
    m_gui->setDeviceLines(listed);
    fs::create_directories(m_dir.path() / "folder.csv");
    writeFile(m_dir.path() / "config.csv",
              "Site workbook,,,,\nCabinet Number,,,,127.0.0.12\nCABINET TYPE,,,,A\n"
              "System Management,System Information,System Name,string,rack-12\n");
    struct Case
    {
        std::string workbook;
        std::string said;
    };
    const Case cases[] = {
        {"", "No config.csv is chosen: choose the workbook with Select config.csv... first.\n"},
        {(m_dir.path() / "missing.csv").string(),
         "config.csv file does not exist: " + (m_dir.path() / "missing.csv").string() + "\n"},
        {(m_dir.path() / "folder.csv").string(), "config.csv file cannot be read: "},
        {(m_dir.path() / "config.csv").string(),
         "Start config.csv cancelled: the device list is kept.\n"},
    };
    for (const Case& c : cases) {
        type("Text_SelectedLBT", QString::fromStdString(c.workbook));
        click("Button_StartLBT");
        EXPECT_TRUE(resultsHave(c.said)) << c.workbook << "\n" << results();
        EXPECT_EQ(lines(), listed) << c.workbook;
        EXPECT_FALSE(m_support->taskRunning());
    }
    EXPECT_TRUE(resultsHave("The device list is kept.\n"));
    // Only the workbook that would drop 127.0.0.50 asked, naming it; the answer was Cancel.
    ASSERT_EQ(m_dialogs.questions.size(), 1u);
    EXPECT_NE(m_dialogs.questions[0].find("127.0.0.50"), std::string::npos);
    EXPECT_EQ(m_dialogs.questions[0].find("127.0.0.12"), std::string::npos);
}

// With releases in pduReleases but none chosen, the upgrade says that, not that there is
// no release.
TEST_F(MainWindow, UpgradeWithoutAChosenReleaseSaysNoneIsChosen)
{
    release("3.2.0");
    open();
    m_gui->setFwVersion("PDU: 9.9.9");
    type("Text_AddIP", "127.0.0.10");
    click("Button_AddDevice");
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitUntil([&] { return !m_support->taskRunning() && !m_gui->progressMoving(); }));
    EXPECT_TRUE(resultsHave("No firmware release is chosen: choose one under Firmware Version.\n"
                            "Upgrade results: 0 PASS, 0 FAIL, 0 previously passed\n"))
        << results();
    EXPECT_FALSE(resultsHave("holds no usable release"));
}

// The settings and devices of a settings file as a reader that knows only the original
// settings reads it: the two patterns searched in each line, a later value of a key in
// place of an earlier one, any other line an error (unset).
struct OldRead
{
    std::map<std::string, std::string> settings;
    std::vector<std::string> devices;
};
std::optional<OldRead> readAsBefore(const std::string& text)
{
    static const std::set<std::string> keys = {"ConfigFileVersion",
                                               "ConfigFileSchema",
                                               "UserName",
                                               "Password",
                                               "FWVersion",
                                               "SNMPv2Com",
                                               "AddIP",
                                               "StartIP",
                                               "EndIP",
                                               "SelectedINI",
                                               "SelectedLBT"};
    static const std::regex setting(R"('#([^,]*)','(.*)')");
    static const std::regex device(
        R"(([^,].*)(,'(upgrade|conf.ini|config.csv)','(ready|PASS|FAIL)'))");
    OldRead read;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, setting)) {
            if (!keys.contains(m[1]))
                return std::nullopt;
            read.settings[m[1]] = m[2];
        } else if (std::regex_search(line, m, device)) {
            read.devices.push_back(m[1]);
        } else {
            return std::nullopt;
        }
    }
    return read;
}

// The run options chosen in their dialog go into the settings file as lines that a reader
// of the original settings passes over, and come back when the file is opened.
TEST_F(MainWindow, RunOptionsAreSavedAsLinesAnOlderReaderPassesOver)
{
    open();
    m_dialogs.onModal = [](QDialog& dialog) {
        for (auto [name, value] :
             {std::pair{"Spin_Canary", 2}, {"Spin_MaxFail", 3}, {"Spin_Workers", 8}}) {
            auto* box = dialog.findChild<QSpinBox*>(name);
            ASSERT_NE(box, nullptr) << name;
            EXPECT_FALSE(box->accessibleName().isEmpty()) << name;
            box->setValue(value);
        }
    };
    m_gui->runOptionsAction->trigger();
    EXPECT_TRUE(resultsHave("Run options: canary 2, failure limit 3, PDUs at once 8\n"));
    type("Text_Password", "typed-secret");
    type("Text_SelectedLBT", "/site/config.csv");
    type("Text_AddIP", "127.0.0.10");
    click("Button_AddDevice");
    const fs::path file = m_dir.path() / "site.csv";
    m_dialogs.saveAnswers = {file.string()};
    m_gui->saveAsAction->trigger();
    const std::string saved = readFile(file);
    EXPECT_NE(saved.find("'#SelectedINI',''\n'#SelectedLBT','#Canary','2'\n"
                         "'#SelectedLBT','#MaxFail','3'\n'#SelectedLBT','#Workers','8'\n"
                         "'#SelectedLBT','/site/config.csv'\n127.0.0.10,'upgrade','ready'\n"),
              std::string::npos)
        << saved;
    EXPECT_EQ(saved.find("typed-secret"), std::string::npos);

    const auto old = readAsBefore(saved);
    ASSERT_TRUE(old.has_value()) << saved;
    EXPECT_EQ(old->settings.at("SelectedLBT"), "/site/config.csv");
    EXPECT_EQ(old->settings.at("ConfigFileSchema"), "1");
    EXPECT_EQ(old->devices, (std::vector<std::string>{"127.0.0.10"}));

    // Cancel leaves the options; opening the file brings back what it holds.
    m_dialogs.onModal = [](QDialog& dialog) {
        dialog.findChild<QSpinBox*>("Spin_Canary")->setValue(0);
        dialog.reject();
    };
    m_gui->runOptionsAction->trigger();
    EXPECT_EQ(m_support->runOptions(), (window::RunOptions{2, 3, 8}));
    writeFile(m_dir.path() / "plain.csv", "'#UserName','ops'\n");
    m_dialogs.openAnswers = {(m_dir.path() / "plain.csv").string(), file.string()};
    m_gui->openAction->trigger();
    EXPECT_EQ(m_support->runOptions(), window::RunOptions{});
    m_gui->openAction->trigger();
    EXPECT_EQ(m_support->runOptions(), (window::RunOptions{2, 3, 8}));
    EXPECT_EQ(widget<QLineEdit>("Text_SelectedLBT")->text(), "/site/config.csv");

    // An addition this window does not know is passed over; a value out of range is said.
    writeFile(file, "'#SelectedLBT','#Later','x'\n'#SelectedLBT','#Workers','257'\n"
                    "'#SelectedLBT','b.csv'\n");
    m_dialogs.openAnswers = {file.string()};
    m_gui->openAction->trigger();
    EXPECT_TRUE(resultsHave("File loaded successfully.\n")) << results();
    EXPECT_TRUE(resultsHave("Note: the run option Workers '257' is not a count from 0 to 256"));
    EXPECT_EQ(m_support->runOptions(), window::RunOptions{});
    EXPECT_EQ(widget<QLineEdit>("Text_SelectedLBT")->text(), "b.csv");
}

} // namespace
} // namespace ostrel::test
