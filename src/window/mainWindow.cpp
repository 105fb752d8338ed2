// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/mainWindow.h"

#include "window/resultsPane.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ostrel::window {

namespace {

const QString kLongestAddress = "255.255.255.255";
// The horizontal margin QLineEdit keeps on each side of its text, inside the frame.
constexpr int kLineEditTextPadding = 2;

// Builds the main window's widgets and menus, and gives access to the device list, the firmware
// choice and the busy state. The constructor builds the frames first and the menus after them, and
// the build methods store the widgets and actions that others need in members. Those pointers own
// nothing: the layouts and menus make the objects children of the window, which deletes them.
// Nothing is connected to the buttons and actions here; the one event handled is closing, which is
// passed on as closeRequested until it is allowed. The device lines live in the list widget
// itself, so reading them means reading its rows.
QFont fixedFont()
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

// `spoken`: the name a screen reader gives the field, its label's text.
QLineEdit* entry(const char* name, const QString& spoken, const QString& text = {})
{
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name);
    edit->setAccessibleName(spoken);
    edit->setFont(fixedFont());
    return edit;
}

// An address field never cuts off the longest IPv4 address.
QLineEdit* addressEntry(const char* name, const QString& spoken)
{
    QLineEdit* edit = entry(name, spoken);
    QStyleOptionFrame frame;
    frame.initFrom(edit);
    frame.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, edit);
    const QMargins margins = edit->textMargins();
    // One blank more, for the cursor after the last digit.
    const QSize text(edit->fontMetrics().horizontalAdvance(kLongestAddress + " ") + margins.left() +
                         margins.right() + 2 * kLineEditTextPadding,
                     edit->fontMetrics().height());
    edit->setMinimumWidth(
        edit->style()->sizeFromContents(QStyle::CT_LineEdit, &frame, text, edit).width());
    return edit;
}

QPushButton* button(const char* name, const QString& text)
{
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    return b;
}

QLabel* label(const char* name, const QString& text)
{
    auto* l = new QLabel(text);
    l->setObjectName(name);
    return l;
}

// A labelled frame around one widget and the buttons below it.
QGroupBox* labelled(const char* name, const QString& title, QWidget* content,
                    std::initializer_list<QWidget*> below)
{
    auto* box = new QGroupBox(title);
    box->setObjectName(name);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(content);
    // Without buttons the box gets no second row, as for the IP address and the results.
    if (below.size() == 0)
        return box;
    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    for (QWidget* widget : below)
        buttons->addWidget(widget);
    return box;
}

QAction* menuEntry(QMenu* menu, const char* name, const QString& text,
                   const QList<QKeySequence>& keys = {})
{
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    action->setShortcuts(keys);
    // The keys work while this window is active, and not while a modal dialog blocks it. An entry
    // with an empty key list has no shortcut.
    action->setShortcutContext(Qt::WindowShortcut);
    return action;
}

// Qt maps CTRL to the Command key on macOS, so the shortcuts follow the platform there.
QKeySequence ctrl(Qt::Key key)
{
    return QKeySequence(Qt::CTRL | key);
}

// A window key that acts with its letter in either case: Ctrl+O and Ctrl+Shift+O.
QList<QKeySequence> ctrlEitherCase(Qt::Key key)
{
    return {ctrl(key), QKeySequence(Qt::CTRL | Qt::SHIFT | key)};
}

} // namespace

// The order matters. The demo mark joins the name before the title and the About entry are made
// from it, and the demo password is filled in after buildConfigurationFrame has created the field.
Toplevel1::Toplevel1(const WindowStart& start, const std::vector<std::string>& releases,
                     QWidget* parent)
    : QMainWindow(parent), m_appName(QString::fromStdString(start.appName)),
      m_appVersion(QString::fromStdString(start.appVersion))
{
    setObjectName("Toplevel1");
    if (start.demo)
        m_appName += " <<<DEMO MODE>>>";
    setWindowTitle(m_appName);
    setMinimumSize(800, 540);
    setMaximumSize(1920, 1600);
    setGeometry(120, 120, 800, 540);

    auto* central = new QWidget;
    central->setObjectName("Central");
    auto* grid = new QGridLayout(central);
    grid->addWidget(buildConfigurationFrame(releases), 0, 0);
    grid->addWidget(buildDataFrame(), 0, 1, 1, 3);
    grid->addWidget(buildResultsFrame(), 1, 0, 1, 4);
    // The data frame covers columns 1 to 3 with a stretch of 5 each, so it is given 15 of 16
    // shares of the width against 1 for the configuration frame, as far as their minimum sizes
    // allow.
    grid->setColumnStretch(0, 1);
    for (int column = 1; column <= 3; ++column)
        grid->setColumnStretch(column, 5);
    // Extra height goes to the results in row 1.
    grid->setRowStretch(1, 1);
    setCentralWidget(central);
    statusBar()->setObjectName("StatusBar");
    statusBar()->setSizeGripEnabled(true);
    menuBar()->setObjectName("MenuBar");
    buildMenus(start.demo);
    if (start.demo)
        password->setText(QString::fromUtf8(OSTREL_DEMO_PASSWORD));
}

QWidget* Toplevel1::buildDeviceTabs()
{
    auto* tabs = new QTabWidget;
    tabs->setObjectName("DeviceTabs");
    // Both tab titles stay readable: the frame is as wide as its tabs.
    tabs->setUsesScrollButtons(false);

    auto* addTab = new QWidget;
    addTab->setObjectName("Tab_AddDevice");
    auto* addLayout = new QVBoxLayout(addTab);
    addIp = addressEntry("Text_AddIP", "IP Address");
    addDeviceButton = button("Button_AddDevice", "Add Device");
    addLayout->addWidget(labelled("Frame_IPAddress", "IP Address", addIp, {}));
    addLayout->addWidget(addDeviceButton);
    addLayout->addStretch();
    tabs->addTab(addTab, " Add Device ");

    auto* scanTab = new QWidget;
    scanTab->setObjectName("Tab_ScanNetwork");
    auto* scanLayout = new QFormLayout(scanTab);
    startIp = addressEntry("Text_StartIP", "Start IP");
    endIp = addressEntry("Text_EndIP", "End IP");
    snmpV2Com = entry("Text_SNMPv2Com", "SNMP v2c Community", "public");
    scanButton = button("Button_ScanNetwork", "Scan Network");
    scanLayout->addRow(label("Label_StartIP", "Start IP"), startIp);
    scanLayout->addRow(label("Label_EndIP", "End IP"), endIp);
    scanLayout->addRow(label("Label_SNMPv2Com", "SNMP v2c Community"), snmpV2Com);
    scanLayout->addRow(scanButton);
    tabs->addTab(scanTab, " Scan Network ");
    return tabs;
}

QWidget* Toplevel1::buildConfigurationFrame(const std::vector<std::string>& releases)
{
    auto* frame = new QGroupBox;
    frame->setObjectName("ConfigurationFrame");
    auto* grid = new QGridLayout(frame);
    grid->addWidget(buildDeviceTabs(), 0, 0, 2, 1);

    userName = entry("Text_UserName", "User Name", "admin");
    password = entry("Text_Password", "Password");
    password->setEchoMode(QLineEdit::Password);
    password->setStyleSheet("lineedit-password-character: 42"); // '*'
    auto* credentials = new QGroupBox;
    credentials->setObjectName("Frame_Credentials");
    auto* form = new QFormLayout(credentials);
    form->addRow(label("Label_UserName", "User Name"), userName);
    form->addRow(label("Label_Password", "Password"), password);
    grid->addWidget(credentials, 2, 0, 2, 1);

    fwVersionChoice = new QComboBox;
    fwVersionChoice->setObjectName("Text_FWVersion");
    fwVersionChoice->setAccessibleName("Firmware Version");
    fwVersionChoice->setFont(fixedFont());
    for (const auto& release : releases)
        fwVersionChoice->addItem(QString::fromStdString(release));
    fwVersionChoice->setCurrentIndex(fwVersionChoice->count() - 1);
    startUpgradeButton = button("Button_StartUpgrade", "Start Upgrade");
    grid->addWidget(labelled("Frame_FirmwareVersion", "Firmware Version", fwVersionChoice,
                             {startUpgradeButton}),
                    0, 1);

    selectedIni = entry("Text_SelectedINI", "Selected conf.ini");
    selectIniButton = button("Button_SelectINI", "Select conf.ini...");
    startIniButton = button("Button_StartINI", "Start conf.ini");
    grid->addWidget(labelled("Frame_SelectedINI", "Selected conf.ini", selectedIni,
                             {selectIniButton, startIniButton}),
                    1, 1);

    selectedLbt = entry("Text_SelectedLBT", "Selected config.csv");
    selectLbtButton = button("Button_SelectLBT", "Select config.csv...");
    startLbtButton = button("Button_StartLBT", "Start config.csv");
    grid->addWidget(labelled("Frame_SelectedLBT", "Selected config.csv", selectedLbt,
                             {selectLbtButton, startLbtButton}),
                    2, 1);
    grid->setRowStretch(3, 1);
    return frame;
}

QWidget* Toplevel1::buildDataFrame()
{
    auto* frame = new QGroupBox;
    frame->setObjectName("DataFrame");
    auto* grid = new QGridLayout(frame);
    deviceList = new QListWidget;
    deviceList->setObjectName("List_Data");
    deviceList->setAccessibleName("Device list");
    deviceList->setFont(fixedFont());
    // Each click toggles a line, as in a list of devices picked one by one.
    deviceList->setSelectionMode(QAbstractItemView::MultiSelection);
    grid->addWidget(deviceList, 0, 0, 1, 3);

    grid->addWidget(label("Label_Progress", "Progress:"), 1, 0);
    progress = new QProgressBar;
    progress->setObjectName("Progress");
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    grid->addWidget(progress, 1, 1, 1, 2);
    runCounts = label("Label_RunCounts", "");
    runCounts->setAccessibleName("Run progress");
    // A long count line wraps in the frame rather than widening the window.
    runCounts->setWordWrap(true);
    grid->addWidget(runCounts, 2, 0, 1, 3);

    clearListButton = button("Button_ClearList", "Clear List");
    removeSelectedButton = button("Button_RemoveSelected", "Remove Selected");
    grid->addWidget(clearListButton, 3, 0);
    grid->addWidget(removeSelectedButton, 3, 1);
    grid->setRowStretch(0, 10);
    for (int column = 0; column < 3; ++column)
        grid->setColumnStretch(column, 1);
    return frame;
}

QWidget* Toplevel1::buildResultsFrame()
{
    results = new QPlainTextEdit;
    results->setObjectName("Results");
    results->setAccessibleName("Results");
    results->setFont(fixedFont());
    results->setReadOnly(true);
    results->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    results->setTabChangesFocus(true);
    results->setLineWrapMode(QPlainTextEdit::NoWrap);
    resultsFilter = resultsFilterChoice();
    auto* frame = new QGroupBox("Results");
    frame->setObjectName("ResultsFrame");
    auto* layout = new QVBoxLayout(frame);
    auto* filterRow = new QHBoxLayout;
    QLabel* show = label("Label_ResultsFilter", "Show:");
    show->setBuddy(resultsFilter);
    filterRow->addWidget(show);
    filterRow->addWidget(resultsFilter);
    filterRow->addStretch();
    layout->addLayout(filterRow);
    layout->addWidget(results);
    return frame;
}

void Toplevel1::buildMenus(bool demo)
{
    QMenu* file = menuBar()->addMenu("&File");
    file->setObjectName("Menu_File");
    openAction = menuEntry(file, "Action_Open", "Open", ctrlEitherCase(Qt::Key_O));
    saveAction = menuEntry(file, "Action_Save", "Save", ctrlEitherCase(Qt::Key_S));
    saveAsAction = menuEntry(file, "Action_SaveAs", "Save As...");
    saveResultsAction = menuEntry(file, "Action_SaveResults", "Save Results...");
    file->addSeparator();
    quitAction = menuEntry(file, "Action_Quit", "Quit", ctrlEitherCase(Qt::Key_Q));

    QMenu* edit = menuBar()->addMenu("&Edit");
    edit->setObjectName("Menu_Edit");
    cutAction = menuEntry(edit, "Action_Cut", "Cut", {ctrl(Qt::Key_X)});
    copyAction = menuEntry(edit, "Action_Copy", "Copy", {ctrl(Qt::Key_C)});
    pasteAction = menuEntry(edit, "Action_Paste", "Paste", {ctrl(Qt::Key_V)});
    edit->addSeparator();
    selectAllAction = menuEntry(edit, "Action_SelectAll", "Select All", {ctrl(Qt::Key_A)});

    QMenu* action = menuBar()->addMenu("&Action");
    action->setObjectName("Menu_Action");
    selectIniAction =
        menuEntry(action, "Action_SelectINI", "Select conf.ini...", ctrlEitherCase(Qt::Key_I));
    selectLbtAction =
        menuEntry(action, "Action_SelectLBT", "Select config.csv...", ctrlEitherCase(Qt::Key_K));
    action->addSeparator();
    startUpgradeAction =
        menuEntry(action, "Action_StartUpgrade", "Start Upgrade", ctrlEitherCase(Qt::Key_U));
    startIniAction =
        menuEntry(action, "Action_StartINI", "Start conf.ini", ctrlEitherCase(Qt::Key_J));
    startLbtAction =
        menuEntry(action, "Action_StartLBT", "Start config.csv", ctrlEitherCase(Qt::Key_L));
    if (demo) {
        action->addSeparator();
        generateAction =
            menuEntry(action, "Action_GenerateDevices", "DEMO MODE: Generate 20 Devices");
    }

    QMenu* run = menuBar()->addMenu("&Run");
    run->setObjectName("Menu_Run");
    preflightUpgradeAction = menuEntry(run, "Action_PreflightUpgrade", "Preflight Upgrade");
    preflightIniAction = menuEntry(run, "Action_PreflightINI", "Preflight conf.ini");
    preflightLbtAction = menuEntry(run, "Action_PreflightLBT", "Preflight config.csv");
    run->addSeparator();
    runOptionsAction = menuEntry(run, "Action_RunOptions", "Run Options...");
    run->addSeparator();
    saveReportAction = menuEntry(run, "Action_SaveReport", "Save Run Report...");
    showJournalAction = menuEntry(run, "Action_ShowJournal", "Show Run Journal...");
    resumeAction = menuEntry(run, "Action_Resume", "Resume from Journal...");
    run->addSeparator();
    keyChangesAction = menuEntry(run, "Action_KeyChanges", "Changed Keys...");

    QMenu* help = menuBar()->addMenu("&Help");
    help->setObjectName("Menu_Help");
    documentationAction = menuEntry(help, "Action_Documentation", "Documentation...");
    licensesAction = menuEntry(help, "Action_Licenses", "Licenses...");
    help->addSeparator();
    aboutAction = menuEntry(help, "Action_About", "About " + m_appName + " " + m_appVersion + "...",
                            {QKeySequence(Qt::CTRL | Qt::Key_Slash),
                             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash),
                             QKeySequence(Qt::CTRL | Qt::Key_Question),
                             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Question)});
}

// Returns copies in row order, top to bottom, so later changes to the list do not reach the
// result.
std::vector<std::string> Toplevel1::deviceLines() const
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(deviceList->count()));
    for (int row = 0; row < deviceList->count(); ++row)
        lines.push_back(deviceList->item(row)->text().toStdString());
    return lines;
}

// Replaces the whole list. Clearing deletes the old items, so the selection goes too, and any
// QListWidgetItem pointer kept from before is dangling.
void Toplevel1::setDeviceLines(const std::vector<std::string>& lines)
{
    deviceList->clear();
    for (const auto& line : lines)
        appendDeviceLine(line);
}

void Toplevel1::appendDeviceLine(const std::string& line)
{
    deviceList->addItem(QString::fromStdString(line));
}

// Empty when nothing is selected, a value that setFwVersion accepts back as "no choice".
std::string Toplevel1::fwVersion() const
{
    return fwVersionChoice->currentText().toStdString();
}

// An unknown choice gives index -1, which clears the selection rather than keeping the old one,
// and returns false. An empty choice that matches no entry clears it as well but returns true, so
// the result of fwVersion can be restored even when there were no releases.
bool Toplevel1::setFwVersion(const std::string& choice)
{
    int index = fwVersionChoice->findText(QString::fromStdString(choice));
    fwVersionChoice->setCurrentIndex(index);
    return index >= 0 || choice.empty();
}

void Toplevel1::showBusy(bool busy)
{
    for (QWidget* widget :
         {static_cast<QWidget*>(scanButton), static_cast<QWidget*>(startUpgradeButton),
          static_cast<QWidget*>(startIniButton), static_cast<QWidget*>(startLbtButton),
          static_cast<QWidget*>(clearListButton)})
        widget->setEnabled(!busy);
    // Clearing the list or opening a file would take the list from under the task.
    for (QAction* action :
         {startUpgradeAction, startIniAction, startLbtAction, openAction, preflightUpgradeAction,
          preflightIniAction, preflightLbtAction, resumeAction})
        action->setEnabled(!busy);
    if (busy) {
        progress->setRange(0, 0); // moving
    } else {
        progress->setRange(0, 100);
        progress->setValue(0);
    }
}

// Read from the bar itself instead of a separate flag: the maximum is 100 when idle and 0 after
// showBusy(true). Any other code that sets the maximum to 0 would count as busy too.
bool Toplevel1::progressMoving() const
{
    return progress->maximum() == 0;
}

// Until m_closeAllowed is true, an attempt to close is refused and reported through
// closeRequested. Whoever receives that signal decides; to let the window go, the flag must be
// true before it is closed again.
void Toplevel1::closeEvent(QCloseEvent* event)
{
    if (m_closeAllowed) {
        event->accept();
        return;
    }
    event->ignore();
    emit closeRequested();
}

// Selects everything in a line edit, a plain text field or an item view such as the device list.
// False means nothing was done: the widget is of another kind, such as a button, or is null, for
// which qobject_cast also gives null.
bool selectAllIn(QWidget* widget)
{
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->selectAll();
        return true;
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
        text->selectAll();
        return true;
    }
    if (auto* list = qobject_cast<QAbstractItemView*>(widget)) {
        list->selectAll();
        return true;
    }
    return false;
}

} // namespace ostrel::window
