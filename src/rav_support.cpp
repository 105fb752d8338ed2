// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "rav_support.h"

#include "cli/addressWords.h"
#include "cli/cliCommands.h"
#include "cli/cliDeviceCommands.h"
#include "cli/interruptGuard.h"
#include "cli/reportAndResume.h"
#include "cli/workFolderLock.h"
#include "ostrel/bulk/bulkRunner.h"
#include "ostrel/bulk/journalReader.h"
#include "ostrel/bulk/runJournal.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/atomicFile.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/deviceAddress.h"
#include "ostrel/common/fileAccess.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/common/resources.h"
#include "ostrel/preflight/preflightRun.h"
#include "window/deviceLines.h"
#include "window/deviceStates.h"
#include "window/firmwareReleases.h"
#include "window/infoWindows.h"
#include "window/keyChangeDialog.h"
#include "window/paneRecap.h"
#include "window/workbookLines.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <utility>

namespace ostrel::window {

// What a bulk operation takes from the window, read when it is started.
struct OperationInputs
{
    std::string release;
    std::string user;
    std::string password;
    std::string selectedIni;
    std::string selectedLbt;
    bool releasesFound = false; // pduReleases holds at least one usable release
    RunOptions runOptions;
    // config.csv: the device list its workbook gives, read before the task started.
    Lines workbookLines;
};

namespace {

// Used for opening as well as saving the settings file, so both dialogs offer the same filters.
const FileChooser kSettingsChooser{
    "Settings file", {"CSV File (*.csv)", "All types(*.*) (*)"}, "csv"};
const FileChooser kIniChooser{
    "Select conf.ini", {".ini File (*.ini)", "All types(*.*) (*)"}, "ini"};
const FileChooser kLbtChooser{
    "Select config.csv", {".csv File (*.csv)", "All types(*.*) (*)"}, "csv"};

const FileChooser kReportChooser{
    "Save run report", {"JSON report (*.json)", "CSV report (*.csv)"}, "json"};
const FileChooser kResultsChooser{
    "Save results", {"Text file (*.txt)", "All types(*.*) (*)"}, "txt"};
const FileChooser kJournalChooser{
    "Resume from journal", {"Run journal (*.jsonl)", "All types(*.*) (*)"}, "jsonl"};

// Covers a cancelled dialog and an unreadable file alike; the callers do not tell the two apart.
const char* const kOpenNote = "Note: Open cancelled, or could not read from the chosen file.\n";
const char* const kSaveNote = "Note: Save cancelled, or could not write to the chosen file.\n";

// The start of a line that a message box can show whole.
std::string shortened(const std::string& line)
{
    // A line of 200 bytes is returned as it is; one of 250 becomes its first 200 bytes plus "...",
    // 203 in all.
    constexpr std::size_t kShown = 200;
    return line.size() <= kShown ? line : line.substr(0, kShown) + "...";
}

bulk::Operation bulkOperation(UpgradeType upgradeType)
{
    switch (upgradeType) {
    case UpgradeType::ConfIni:
        return bulk::Operation::PutConf;
    case UpgradeType::ConfigCsv:
        return bulk::Operation::LbtConf;
    case UpgradeType::Upgrade:
        break;
    }
    return bulk::Operation::Upgrade;
}

// The window's operation that a journal names; unset for one the window does not run.
std::optional<UpgradeType> operationOfJournal(const std::string& name)
{
    for (UpgradeType type : {UpgradeType::Upgrade, UpgradeType::ConfIni, UpgradeType::ConfigCsv})
        if (name == bulk::driver(bulkOperation(type)).name)
            return type;
    return std::nullopt;
}

// Reads a widget, so call it on the window's thread; work for the task thread takes these strings
// as copies made beforehand.
std::string text(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

void setText(QLineEdit* edit, const std::string& value)
{
    edit->setText(QString::fromStdString(value));
}

} // namespace

RavSupport::RavSupport(Toplevel1& gui, Dialogs& dialogs, const WindowStart& start)
    : m_gui(gui), m_pane(*gui.results, *gui.resultsFilter), m_dialogs(dialogs), m_start(start),
      m_deviceStates(new DeviceStates(*gui.deviceList, *gui.runCounts, this))
{
    resetConfigFileVersion();
    connectDeviceList();
    connectTasks();
    connectFilesAndHelp();
    connectEditMenu();
}

void RavSupport::connectDeviceList()
{
    connect(m_gui.addDeviceButton, &QPushButton::clicked, this, &RavSupport::doAddDevice);
    connect(m_gui.addIp, &QLineEdit::returnPressed, this, &RavSupport::doAddDevice);
    connect(m_gui.addIp, &QLineEdit::textEdited, this, &RavSupport::addPastedAddresses);
    connect(m_gui.clearListButton, &QPushButton::clicked, this, &RavSupport::doClearList);
    connect(m_gui.removeSelectedButton, &QPushButton::clicked, this, &RavSupport::doRemoveSelected);
    if (m_gui.generateAction)
        connect(m_gui.generateAction, &QAction::triggered, this, &RavSupport::doGenerateDevices);
    connect(m_gui.deviceList, &QListWidget::itemSelectionChanged, this, [this] {
        std::set<std::string, std::less<>> selected;
        for (const QListWidgetItem* item : m_gui.deviceList->selectedItems())
            if (const auto device = parseDeviceLine(item->text().toStdString()))
                selected.insert(device->address);
        m_pane.setSelectedPdus(std::move(selected));
    });
}

void RavSupport::afterTask()
{
    m_gui.showBusy(false);
    m_deviceStates->taskEnded();
    emit taskEnded();
    // An interrupt stopped the run gently; the command line would end now, so does the window.
    if (m_taskInterrupted.exchange(false)) {
        AppendResults("Interrupted: the window closes now that the run has ended.\n");
        m_quitWhenDone = true;
    }
    if (m_quitWhenDone) {
        doQuit();
        return;
    }
    if (std::exchange(m_newOutcomes, false))
        showKeyChanges(false);
}

void RavSupport::connectTasks()
{
    // Queued: other threads only post; the window's thread does the work.
    connect(this, &RavSupport::taskThreadEnded, this, &RavSupport::afterTask, Qt::QueuedConnection);
    connect(this, &RavSupport::resultsTextPosted, this, &RavSupport::appendToPane,
            Qt::QueuedConnection);
    connect(this, &RavSupport::guiCallPosted, this, &RavSupport::runGuiCall,
            Qt::BlockingQueuedConnection);
    connect(m_gui.scanButton, &QPushButton::clicked, this, &RavSupport::doScanNetwork);
    for (auto [widget, action, type] :
         {std::tuple{m_gui.startUpgradeButton, m_gui.startUpgradeAction, UpgradeType::Upgrade},
          std::tuple{m_gui.startIniButton, m_gui.startIniAction, UpgradeType::ConfIni},
          std::tuple{m_gui.startLbtButton, m_gui.startLbtAction, UpgradeType::ConfigCsv}}) {
        connect(widget, &QPushButton::clicked, this, [this, type = type] { doStartUpgrade(type); });
        connect(action, &QAction::triggered, this, [this, type = type] { doStartUpgrade(type); });
    }
    connect(m_gui.quitAction, &QAction::triggered, this, &RavSupport::doQuit);
    connect(&m_gui, &Toplevel1::closeRequested, this, &RavSupport::doQuit);
}

void RavSupport::connectFilesAndHelp()
{
    for (auto [widget, action, type] :
         {std::tuple{m_gui.selectIniButton, m_gui.selectIniAction, UpgradeType::ConfIni},
          std::tuple{m_gui.selectLbtButton, m_gui.selectLbtAction, UpgradeType::ConfigCsv}}) {
        connect(widget, &QPushButton::clicked, this, [this, type = type] { doSelectFile(type); });
        connect(action, &QAction::triggered, this, [this, type = type] { doSelectFile(type); });
    }
    connect(m_gui.openAction, &QAction::triggered, this, &RavSupport::doOpen);
    connect(m_gui.saveAction, &QAction::triggered, this, &RavSupport::doSave);
    connect(m_gui.saveAsAction, &QAction::triggered, this, &RavSupport::doSaveAs);
    connect(m_gui.saveResultsAction, &QAction::triggered, this, &RavSupport::doSaveResults);
    connect(m_gui.documentationAction, &QAction::triggered, this, &RavSupport::doDocumentation);
    connect(m_gui.licensesAction, &QAction::triggered, this, &RavSupport::doLicenses);
    connect(m_gui.aboutAction, &QAction::triggered, this, &RavSupport::doAbout);
    connect(m_gui.runOptionsAction, &QAction::triggered, this, &RavSupport::doRunOptions);
    connect(m_gui.saveReportAction, &QAction::triggered, this, &RavSupport::doSaveReport);
    connect(m_gui.showJournalAction, &QAction::triggered, this, &RavSupport::doShowJournal);
    connect(m_gui.resumeAction, &QAction::triggered, this, &RavSupport::doResume);
    connect(m_gui.keyChangesAction, &QAction::triggered, this, &RavSupport::doKeyChanges);
    for (auto [action, type] : {std::pair{m_gui.preflightUpgradeAction, UpgradeType::Upgrade},
                                {m_gui.preflightIniAction, UpgradeType::ConfIni},
                                {m_gui.preflightLbtAction, UpgradeType::ConfigCsv}})
        connect(action, &QAction::triggered, this, [this, type = type] { doPreflight(type); });
}

void RavSupport::connectEditMenu()
{
    // One row per edit command, with a function for each of the two widget kinds. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    struct Entry
    {
        QAction* action;
        const char* event;
        void (*onEntry)(QLineEdit*);
        void (*onText)(QPlainTextEdit*);
    };
    const Entry entries[] = {
        {m_gui.cutAction, "<<Cut>>", [](QLineEdit* w) { w->cut(); },
         [](QPlainTextEdit* w) { w->cut(); }},
        {m_gui.copyAction, "<<Copy>>", [](QLineEdit* w) { w->copy(); },
         [](QPlainTextEdit* w) { w->copy(); }},
        {m_gui.pasteAction, "<<Paste>>", [](QLineEdit* w) { w->paste(); },
         [](QPlainTextEdit* w) { w->paste(); }},
    };
    // The row is captured by copy: the array is local and no longer exists when an action is
    // triggered.
    for (const Entry& e : entries)
        connect(e.action, &QAction::triggered, this, [e] {
            // With no focused widget, or one of another kind, both casts give null and nothing is
            // edited; the event line is printed all the same.
            QWidget* focused = menuEvent(e.event);
            if (auto* entry = qobject_cast<QLineEdit*>(focused))
                e.onEntry(entry);
            else if (auto* text = qobject_cast<QPlainTextEdit*>(focused))
                e.onText(text);
        });
    connect(m_gui.selectAllAction, &QAction::triggered, this,
            [] { selectAllIn(menuEvent("<<SelectAll>>")); });
}

RavSupport::~RavSupport()
{
    // The task may be waiting for this thread to read or replace the device list.
    while (m_task.running())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Joined only after the loop above has seen the task end. Joining earlier would block this
    // thread while the task waits in onGui for an answer from it, and neither could go on.
    m_task.join();
    // The hooks capture this object, so they must go before its members do, but not before the
    // join, as a running task still prints and loads through them.
    utils::set_print_Override({});
    lbt::set_print_Override({});
    utils::set_loadDeviceTable_Override({});
    utils::set_storeDeviceTable_Override({});
    // Both stop requests are held outside this object. They are withdrawn here so that a quit does
    // not carry over to bulk work started later in the same process.
    bulk::setStopDispatching(false);
    record::requestSafeStop(false);
}

// ---- Results and the window's thread ----

void RavSupport::AppendResults(const std::string& text)
{
    postResults(text, LineKind::Detail);
}

void RavSupport::postResults(const std::string& text, LineKind kind, std::string pdu)
{
    // A job's thread prints only its own PDU's lines, whether they name it or not.
    if (const record::JobRecord* job = record::current(); job && pdu.empty())
        pdu = job->address();
    std::string logged = text;
    while (!logged.empty() && (logged.back() == '\n' || logged.back() == '\r'))
        logged.pop_back();
    appLog()->info("Results: " + logged);
    // Always queued, also from the window's own thread, so that text issued earlier on a
    // worker never shows after text issued later here.
    emit resultsTextPosted(QString::fromStdString(text), QString::fromStdString(pdu),
                           static_cast<int>(kind));
}

void RavSupport::appendToPane(const QString& text, const QString& pdu, int kind)
{
    m_pane.append(text.toStdString(), pdu.toStdString(), static_cast<LineKind>(kind));
}

void RavSupport::runGuiCall(const std::function<void()>& fn)
{
    fn();
}

void RavSupport::rav_printCapture(const std::string& text)
{
    postResults(text + "\n", overrideLineKind());
}

void RavSupport::onGui(const std::function<void()>& fn)
{
    // On the window's thread the function runs directly; a blocking emit from there would wait for
    // itself. From other threads the emit returns only after the function has run, so results
    // written through references are ready on return.
    if (QThread::currentThread() == thread())
        fn();
    else
        emit guiCallPosted(fn);
}

// ---- Device list ----

void RavSupport::doAddDevice()
{
    appLog()->debug("rav_support.doAddDevice");
    addOneAddress(text(m_gui.addIp));
}

void RavSupport::addOneAddress(const std::string& address)
{
    if (address.empty()) {
        AppendResults("Invalid IP\n");
        return;
    }
    if (const auto problem = addressProblem(address)) {
        AppendResults(*problem + "\n");
        return;
    }
    m_gui.appendDeviceLine(address + kDefaultSuffix);
}

// Typing never puts a line break or a tab into the field; a paste of a column or a row
// copied from a list or a spreadsheet does, and each of its addresses is added.
void RavSupport::addPastedAddresses(const QString& edited)
{
    if (!edited.contains(QRegularExpression("[\r\n\t]")))
        return;
    m_gui.addIp->clear();
    for (const QString& item : edited.split(QRegularExpression("[\r\n\t]+"), Qt::SkipEmptyParts))
        if (const QString address = item.trimmed(); !address.isEmpty())
            addOneAddress(address.toStdString());
}

void RavSupport::doGenerateDevices()
{
    appLog()->debug("rav_support.doGenerateDevices");
    // The lines are added to those already in the list, and no check for duplicates is made here.
    for (const auto& address : generatedAddresses(text(m_gui.startIp), 19))
        m_gui.appendDeviceLine(address + kDefaultSuffix);
}

void RavSupport::doRemoveSelected()
{
    appLog()->debug("rav_support.doRemoveSelected");
    // Deleting a QListWidgetItem also takes it out of its list. selectedItems returns a separate
    // list of pointers, so the deletions do not disturb the iteration.
    qDeleteAll(m_gui.deviceList->selectedItems());
}

void RavSupport::doClearList()
{
    appLog()->debug("rav_support.doClearList");
    if (refusedWhileTaskRuns("Clear List"))
        return;
    m_gui.deviceList->clear();
}

// The task reads the list at its end to mark it; it must still be there.
bool RavSupport::refusedWhileTaskRuns(const std::string& action)
{
    if (!m_task.running())
        return false;
    AppendResults(action + " waits until the task in progress has ended: the device list is in "
                           "use.\n");
    return true;
}

// ---- Background tasks ----

void RavSupport::printProgress() const
{
    // Gives, for example, "Progress: 0 determinate". The flush lets a program reading the output
    // through a pipe see the line at once.
    std::printf("Progress: %d %s\n", m_gui.progress->value(),
                m_gui.progressMoving() ? "indeterminate" : "determinate");
    std::fflush(stdout);
}

std::string RavSupport::spawnOneThread(Work task)
{
    printProgress();
    auto started = [this] {
        std::puts("TASK: Start.");
        std::fflush(stdout);
        m_gui.showBusy(true);
        m_deviceStates->taskStarted();
    };
    auto ended = [this] { emit taskThreadEnded(); };
    if (m_task.start(std::move(task), started, ended) == TaskSlot::Start::Busy) {
        AppendResults(
            "Please wait for the in progress task to complete before starting another.\n");
        return "BUSY";
    }
    return "RUN";
}

// Called at the start of each task, replacing the hooks of the one before, so that sortDevices
// fits the current operation. Commands run by the task then print to the pane and use the window's
// list as their device table.
void RavSupport::installTaskHooks(bool sortDevices)
{
    utils::set_print_Override([this](const std::string& t) { rav_printCapture(t); });
    lbt::set_print_Override([this](const std::string& t) { rav_printCapture(t); });
    utils::set_loadDeviceTable_Override(
        [this, sortDevices] { return rav_loadDeviceTableHelper(sortDevices); });
    utils::set_storeDeviceTable_Override(
        [this](const utils::DeviceList& list) { return rav_storeDeviceTable(list); });
}

std::pair<int, utils::DeviceList> RavSupport::rav_loadDeviceTableHelper(bool doSort)
{
    Lines lines;
    onGui([&] { lines = m_gui.deviceLines(); });
    std::string command;
    {
        std::lock_guard lock(m_commandLock);
        command = m_currentCommand;
    }
    Lines notes;
    DeviceList addresses = addressesToWorkOn(lines, command, doSort, &notes);
    for (const auto& note : notes)
        appLog()->debug(note);
    if (addresses.empty()) {
        appLog()->debug("Load Device Table found no devices.");
        return {1, {}};
    }
    onGui([&] { m_pane.knowPdus(addresses); });
    return {0, addresses};
}

int RavSupport::rav_storeDeviceTable(const utils::DeviceList& list)
{
    DeviceList listedAlready;
    onGui([&] {
        // An address already listed keeps its line (and its marks) and gets no second one.
        std::set<std::string> listed;
        for (const auto& line : m_gui.deviceLines())
            if (const auto device = parseDeviceLine(line))
                listed.insert(device->address);
        for (const auto& address : list)
            if (listed.insert(address).second)
                m_gui.appendDeviceLine(address + kDefaultSuffix);
            else
                listedAlready.push_back(address);
    });
    AppendResults(fmt::format("PDUs found by Scan Network: {}\n", list.size()));
    if (!listedAlready.empty())
        AppendResults(
            fmt::format("Listed already, not added again: {}\n", fmt::join(listedAlready, ", ")));
    return 0;
}

void RavSupport::doScanNetwork()
{
    appLog()->debug("rav_support.doScanNetwork");
    const std::string start = text(m_gui.startIp);
    const std::string end = text(m_gui.endIp);
    if (start.empty() || end.empty()) {
        AppendResults("Invalid Start IP or End IP\n");
        return;
    }
    AppendResults("Scan Network: " + start + "..." + end + "\n");
    const std::string community = text(m_gui.snmpV2Com);
    spawnOneThread([this, start, end, community] {
        installTaskHooks(true);
        utils::debugEnable(false);
        cmdline::CommandWords words({"scan", start, end, community});
        (void)cmdline::scanCommand({words, cmdline::CliContext{}});
    });
}

// The workbook's list, or nothing when it cannot give one or the operator keeps the list
// that holds addresses the workbook does not. Window's thread.
std::optional<Lines> RavSupport::workbookListAgreed(const std::string& workbook)
{
    WorkbookLines rebuilt = workbookDeviceLines(workbook);
    if (!rebuilt.lines) {
        AppendResults(rebuilt.problem + "\nThe device list is kept.\n");
        return std::nullopt;
    }
    const DeviceList dropped = addressesDropped(m_gui.deviceLines(), *rebuilt.lines);
    if (dropped.empty())
        return rebuilt.lines;
    constexpr std::size_t kNamed = 12;
    std::string named = fmt::format(
        "{}",
        fmt::join(dropped.begin(),
                  dropped.begin() + static_cast<std::ptrdiff_t>(std::min(dropped.size(), kNamed)),
                  "\n"));
    if (dropped.size() > kNamed)
        named += fmt::format("\n... and {} more", dropped.size() - kNamed);
    const bool replace = m_dialogs.askOkCancel(
        &m_gui, m_gui.appName(),
        QString::fromStdString(fmt::format(
            "The workbook's cabinets replace the device list. {} listed address(es) are not in "
            "the workbook and would be dropped:\n\n{}\n\nReplace the device list?",
            dropped.size(), named)));
    if (replace)
        return rebuilt.lines;
    AppendResults("Start config.csv cancelled: the device list is kept.\n");
    return std::nullopt;
}

void RavSupport::markDevices(const std::string& command, const utils::DeviceList& failed,
                             const utils::DeviceList& passed)
{
    onGui([&] {
        // Marking keeps the lines in place; the operator's selection (and the results
        // filter that follows it) stays on them.
        std::vector<int> selected;
        for (const QListWidgetItem* item : m_gui.deviceList->selectedItems())
            selected.push_back(m_gui.deviceList->row(item));
        m_gui.setDeviceLines(markedLines(m_gui.deviceLines(), command, failed, passed));
        for (int row : selected)
            if (QListWidgetItem* item = m_gui.deviceList->item(row))
                item->setSelected(true);
    });
}

bool RavSupport::releaseChosen(const OperationInputs& in)
{
    if (!in.release.empty())
        return true;
    AppendResults(
        in.releasesFound
            ? "No firmware release is chosen: choose one under Firmware Version.\n"
            : "No firmware release to upgrade to: pduReleases holds no usable release.\n");
    return false;
}

// Said in the pane as well as in the log: no PDU is contacted, and the operator sees why.
void RavSupport::missingFile(const std::string& line)
{
    appLog()->error(line);
    AppendResults(line + "\n");
}

RavSupport::Outcome RavSupport::runOperation(UpgradeType upgradeType, const OperationInputs& in)
{
    Outcome outcome;
    // The demo stands in for the upgrade's device work.
    cmdline::CliContext context;
    context.run.simulation = m_start.demo;
    context.run.watch = m_deviceStates->watch();
    applyRunOptions(in.runOptions, context.run);
    // Through the command table, as the command line runs them: an operation this build
    // cannot run is said so, as there.
    const auto run = [&](const cmdline::CommandWords& words) {
        if (const cmdline::CommandRow* row = cmdline::commandTable().runnable(words.words[0])) {
            (void)row->run({words, context, &outcome.failed, &outcome.passed});
            m_taskInterrupted = cmdline::lastGuardInterrupted();
        } else
            AppendResults("Invalid command: " + words.words[0] +
                          " is not available in this build.\n");
    };
    if (upgradeType == UpgradeType::Upgrade) {
        if (!releaseChosen(in))
            return outcome;
        if (m_start.allowDowngrade)
            AppendResults("NOTE: Downgrade is permitted.\n");
        run({{"upgrade", in.release, in.user, in.password}, m_start.allowDowngrade});
    } else if (upgradeType == UpgradeType::ConfIni && !std::filesystem::exists(in.selectedIni)) {
        missingFile("conf.ini file does not exist: " + in.selectedIni);
    } else if (upgradeType == UpgradeType::ConfIni) {
        run({{"putconf", in.selectedIni, in.user, in.password}});
    } else if (upgradeType == UpgradeType::ConfigCsv && !std::filesystem::exists(in.selectedLbt)) {
        missingFile("config.csv file does not exist: " + in.selectedLbt);
    } else if (upgradeType == UpgradeType::ConfigCsv) {
        run({{"putlbtconf", in.selectedLbt, in.user, in.password}});
    } else {
        appLog()->error(fmt::format("Invalid upgradeType: {}", static_cast<int>(upgradeType)));
    }
    return outcome;
}

void RavSupport::runTask(UpgradeType upgradeType, const OperationInputs& inputs)
{
    const std::string command = commandWord(upgradeType);
    const bool workbook = upgradeType == UpgradeType::ConfigCsv;
    if (workbook)
        onGui([&] { m_gui.setDeviceLines(inputs.workbookLines); });
    installTaskHooks(!workbook);
    utils::debugEnable(workbook);
    Lines lines;
    onGui([&] { lines = m_gui.deviceLines(); });
    const LineCount count = countLines(lines, command);
    if (count.lines == 0) {
        AppendResults("DONE: No devices to configure.\n");
        return;
    }
    if (count.lines == count.passedCommand) {
        AppendResults("DONE: The previous configuration operations have PASSed.\n");
        return;
    }
    {
        std::lock_guard lock(m_commandLock);
        m_currentCommand = command;
    }
    Outcome outcome = runOperation(upgradeType, inputs);
    AppendResults(fmt::format("Upgrade results: {} PASS, {} FAIL, {} previously passed\n",
                              outcome.passed.size(), outcome.failed.size(), count.passedCommand));
    markDevices(command, outcome.failed, outcome.passed);
}

std::string RavSupport::commandWord(UpgradeType upgradeType)
{
    const auto number = static_cast<std::size_t>(upgradeType);
    return number < command_types.size() ? command_types[number] : "";
}

OperationInputs RavSupport::operationInputs() const
{
    std::string release = m_gui.fwVersion();
    if (release.rfind(kReleasePrefix, 0) == 0)
        release.erase(0, std::string(kReleasePrefix).size());
    return {release,
            text(m_gui.userName),
            text(m_gui.password),
            text(m_gui.selectedIni),
            text(m_gui.selectedLbt),
            m_gui.fwVersionChoice->count() > 0,
            m_runOptions,
            {}};
}

void RavSupport::doStartUpgrade(UpgradeType upgradeType)
{
    appLog()->debug(fmt::format("rav_support.doStartUpgrade({})", static_cast<int>(upgradeType)));
    AppendResults("Start " + commandWord(upgradeType) + "...\n");
    const Lines lines = m_gui.deviceLines();
    std::string shown = "Start upgrade data: ";
    for (const auto& line : lines)
        shown += line + "\n";
    std::fputs((shown + "\n").c_str(), stdout);
    std::fflush(stdout);
    OperationInputs inputs = operationInputs();
    // The workbook is read, and a list it would shorten is asked about, before the task
    // starts: a list is never lost to an unusable workbook or by one click. A start while
    // a task runs is refused as any other.
    if (upgradeType == UpgradeType::ConfigCsv && !m_task.running()) {
        auto agreed = workbookListAgreed(inputs.selectedLbt);
        if (!agreed)
            return;
        inputs.workbookLines = std::move(*agreed);
    }
    spawnOneThread([this, upgradeType, inputs] {
        runTask(upgradeType, inputs);
        keepOutcomes(true);
    });
}

// ---- Preflight ----

void RavSupport::doPreflight(UpgradeType upgradeType)
{
    appLog()->debug(fmt::format("rav_support.doPreflight({})", static_cast<int>(upgradeType)));
    AppendResults("Preflight " + commandWord(upgradeType) + "...\n");
    OperationInputs inputs = operationInputs();
    // The workbook names the PDUs of its push; the list itself stays as it is.
    if (upgradeType == UpgradeType::ConfigCsv && !m_task.running()) {
        WorkbookLines workbook = workbookDeviceLines(inputs.selectedLbt);
        if (!workbook.lines) {
            AppendResults(workbook.problem + "\n");
            return;
        }
        inputs.workbookLines = std::move(*workbook.lines);
    }
    spawnOneThread([this, upgradeType, inputs] {
        runPreflightTask(upgradeType, inputs);
        keepOutcomes(false);
    });
}

// The request of the operation, or unset after saying what it lacks.
std::optional<preflight::Request> RavSupport::preflightRequest(UpgradeType upgradeType,
                                                               const OperationInputs& in)
{
    using Operation = preflight::Request::Operation;
    switch (upgradeType) {
    case UpgradeType::Upgrade:
        if (!releaseChosen(in))
            return std::nullopt;
        return preflight::Request{.operation = Operation::Upgrade,
                                  .version = in.release,
                                  .allowDowngrade = m_start.allowDowngrade};
    case UpgradeType::ConfIni:
        if (!std::filesystem::exists(in.selectedIni)) {
            missingFile("conf.ini file does not exist: " + in.selectedIni);
            return std::nullopt;
        }
        return preflight::Request{.operation = Operation::PutConf, .file = in.selectedIni};
    case UpgradeType::ConfigCsv:
        return preflight::Request{.operation = Operation::LbtConf, .file = in.selectedLbt};
    }
    return std::nullopt;
}

// Looks at each PDU the operation would work on now and prints its plan; changes nothing,
// marks nothing.
void RavSupport::runPreflightTask(UpgradeType upgradeType, const OperationInputs& in)
{
    const bool workbook = upgradeType == UpgradeType::ConfigCsv;
    installTaskHooks(!workbook);
    utils::debugEnable(false);
    const auto request = preflightRequest(upgradeType, in);
    if (!request)
        return;
    Lines lines = in.workbookLines;
    if (!workbook)
        onGui([&] { lines = m_gui.deviceLines(); });
    const DeviceList devices = addressesToWorkOn(lines, commandWord(upgradeType), !workbook);
    if (devices.empty()) {
        AppendResults("DONE: No devices to configure.\n");
        return;
    }
    if (!cmdline::addressesUsable(devices, utils::deviceTableName()))
        return;
    const int workers = in.runOptions.workers;
    (void)preflight::runPreflight({.devices = devices,
                                   .user = in.user,
                                   .password = in.password,
                                   .request = *request,
                                   .workers = workers > 0 ? static_cast<std::size_t>(workers)
                                                          : preflight::kPreflightWorkers});
}

// ---- The run's report and journal, resuming ----

// A task's run leaves its report rows; a task that ran none leaves the last run's.
void RavSupport::keepOutcomes(bool recap)
{
    std::vector<bulk::JobOutcome> rows = bulk::takeOutcomes();
    if (recap)
        appendRecap(rows);
    if (!rows.empty())
        onGui([&] {
            m_lastOutcomes = std::move(rows);
            m_newOutcomes = true;
        });
}

// The runner writes its recap to standard error, which the window does not show; the pane
// gets the window's own, from the same rows.
void RavSupport::appendRecap(const std::vector<bulk::JobOutcome>& rows)
{
    for (const PaneRecapLine& line : paneRecap(rows))
        postResults(line.text + "\n", line.error ? LineKind::Error : LineKind::Outcome, line.pdu);
}

void RavSupport::doSaveResults()
{
    appLog()->debug("rav_support.doSaveResults");
    const auto chosen = m_dialogs.saveFile(&m_gui, kResultsChooser);
    if (!chosen) {
        AppendResults(kSaveNote);
        return;
    }
    const ResultsRecord& record = m_pane.record();
    // A new file of the operator's: a link at the chosen name is refused, not written through.
    const utils::FileWrite written =
        utils::replaceFileContents(*chosen, record.text(), utils::LinkRule::Never, 0600);
    if (!written) {
        AppendResults("Error: the results were not saved: " + written.error + "\n");
        return;
    }
    const std::string filter =
        m_pane.filtered()
            ? "; the pane shows only " + m_pane.filterName().toStdString() + ", the file every line"
            : "";
    AppendResults(
        fmt::format("Results saved to {}: {} lines{}.\n", *chosen, record.lineCount(), filter));
}

void RavSupport::doSaveReport()
{
    appLog()->debug("rav_support.doSaveReport");
    if (m_lastOutcomes.empty()) {
        AppendResults("No run has ended in this window yet: there is no report to save.\n");
        return;
    }
    const auto chosen = m_dialogs.saveFile(&m_gui, kReportChooser);
    if (!chosen) {
        AppendResults(kSaveNote);
        return;
    }
    std::string error;
    if (!bulk::reportFormatOf(*chosen))
        AppendResults("Error: the report " + *chosen + " must be named *.json or *.csv\n");
    else if (!bulk::writeReport(*chosen, m_lastOutcomes, error))
        AppendResults("Error: " + error + "\n");
    else
        AppendResults(
            fmt::format("Run report written to {} ({} PDUs)\n", *chosen, m_lastOutcomes.size()));
}

void RavSupport::doShowJournal()
{
    appLog()->debug("rav_support.doShowJournal");
    const auto row = std::find_if(m_lastOutcomes.begin(), m_lastOutcomes.end(),
                                  [](const bulk::JobOutcome& o) { return !o.journal.empty(); });
    if (row == m_lastOutcomes.end()) {
        AppendResults("The last run wrote no journal (a preflight writes none).\n");
        return;
    }
    const utils::InputText journal = utils::readInputFile(row->journal, bulk::kJournalMaxBytes);
    if (!journal.text) {
        AppendResults("Error: the journal " + row->journal + " cannot be read: " + journal.error +
                      "\n");
        return;
    }
    AppendResults("Run journal: " + row->journal + "\n");
    auto dialog = textWindowOf(m_gui, "Run Journal",
                               QString::fromStdString(row->journal + "\n\n" + *journal.text));
    m_dialogs.showModal(*dialog);
}

void RavSupport::doResume()
{
    appLog()->debug("rav_support.doResume");
    const auto chosen = m_dialogs.openFile(&m_gui, kJournalChooser);
    if (!chosen) {
        AppendResults(kOpenNote);
        return;
    }
    std::string error;
    const auto journal = bulk::readJournal(*chosen, error);
    const auto type = journal ? operationOfJournal(journal->operation) : std::nullopt;
    if (!journal || !type) {
        AppendResults("Error: the journal " + *chosen + " cannot be resumed: " +
                      (journal
                           ? "its operation " + journal->operation + " is not one the window runs"
                           : error) +
                      "\n");
        return;
    }
    const OperationInputs inputs = operationInputs();
    // The window's own choices make the request, which must be the journal's.
    record::Event parameters = {
        {"file", *type == UpgradeType::ConfIni ? inputs.selectedIni : inputs.selectedLbt}};
    if (*type == UpgradeType::Upgrade)
        parameters = {{"version", inputs.release}};
    const auto passedBefore = static_cast<std::size_t>(
        std::count_if(journal->pdus.begin(), journal->pdus.end(),
                      [](const auto& p) { return p.verdict == "passed"; }));
    AppendResults("Resume " + commandWord(*type) + " from " + *chosen + "...\n");
    const cmdline::ResumeRequest request{*chosen, journal->operation, parameters};
    spawnOneThread([this, type = *type, inputs, request, passedBefore] {
        runResumeTask(type, inputs, request, passedBefore);
        keepOutcomes(true);
    });
}

// The journal's PDUs that did not pass run again, with what their cut-off jobs found; the
// folder is held from preparing them to the end of the run, as on the command line. Their
// lines are added to the list when missing, so that they get their marks.
void RavSupport::runResumeTask(UpgradeType upgradeType, const OperationInputs& in,
                               const cmdline::ResumeRequest& request, std::size_t passedBefore)
{
    const std::string command = commandWord(upgradeType);
    installTaskHooks(false);
    utils::debugEnable(upgradeType == UpgradeType::ConfigCsv);
    const auto hold = cmdline::holdWorkFolder();
    if (!hold)
        return;
    const auto addresses = cmdline::prepareResume(request);
    if (!addresses || addresses->empty())
        return;
    utils::set_loadDeviceTable_Override([list = *addresses] {
        return std::pair<int, DeviceList>{0, list};
    });
    onGui([&] {
        m_pane.knowPdus(*addresses);
        // The resumed addresses that no line of the list holds.
        for (const auto& address : addressesDropped(*addresses, m_gui.deviceLines()))
            m_gui.appendDeviceLine(deviceLine(address, command, "ready"));
    });
    {
        std::lock_guard lock(m_commandLock);
        m_currentCommand = command;
    }
    Outcome outcome = runOperation(upgradeType, in);
    AppendResults(fmt::format("Upgrade results: {} PASS, {} FAIL, {} previously passed\n",
                              outcome.passed.size(), outcome.failed.size(), passedBefore));
    markDevices(command, outcome.failed, outcome.passed);
}

// ---- Changed keys ----

std::vector<KeyChangeSeen> RavSupport::keyChangesOfLastRun() const
{
    std::vector<KeyChangeSeen> seen;
    for (const bulk::JobOutcome& row : m_lastOutcomes) {
        if (row.failureClass != record::failureClassName(record::FailureClass::KeyChanged))
            continue;
        auto change = trust::keyChangeIn(row.failure);
        if (!change)
            change = trust::keyChangeIn(row.firstError);
        const bool listed = std::any_of(
            seen.begin(), seen.end(), [&](const auto& s) { return change && s.change == *change; });
        if (change && !listed)
            seen.push_back({*change, row.journal});
    }
    return seen;
}

void RavSupport::doKeyChanges()
{
    appLog()->debug("rav_support.doKeyChanges");
    showKeyChanges(true);
}

// After a run, only when it found changed keys; from the menu, always with an answer.
void RavSupport::showKeyChanges(bool asked)
{
    const std::vector<KeyChangeSeen> changes = keyChangesOfLastRun();
    if (changes.empty()) {
        if (asked)
            AppendResults("The last run found no changed SSH host key or TLS certificate.\n");
        return;
    }
    AppendResults(fmt::format("The SSH host key or TLS certificate of {} PDU(s) has changed; "
                              "they were refused before any password was sent.\n",
                              changes.size()));
    auto dialog = keyChangeWindow(m_gui, changes,
                                  [this](const KeyChangeSeen& seen) { return forgetKey(seen); });
    m_dialogs.showModal(*dialog);
}

// Confirmed first; the run's journal notes what was forgotten.
bool RavSupport::forgetKey(const KeyChangeSeen& seen)
{
    const trust::KeyChange& change = seen.change;
    const std::string name = trust::keyName(change.kind);
    const std::string file = trust::storeFile(change.kind);
    if (!m_dialogs.askOkCancel(
            &m_gui, m_gui.appName(),
            QString::fromStdString("Forget the recorded " + name + " of " + change.address +
                                   "?\n\nRecorded: " + change.recorded +
                                   "\nPresented: " + change.presented + "\n\nThe line for " +
                                   change.address + " is removed from " + file +
                                   "; the next connection to the PDU records the key it "
                                   "presents then.")))
        return false;
    std::string error;
    if (!trust::forgetPeer(change.kind, change.address, change.recorded, error)) {
        AppendResults("Error: the recorded " + name + " of " + change.address +
                      " was not forgotten: " + error + "\n");
        return false;
    }
    const std::string done = "Forgot the recorded " + name + " " + change.recorded + " of " +
                             change.address + " in " + file;
    appLog()->info(done);
    AppendResults(done + ".\n");
    if (seen.journal.empty())
        return true;
    // "pdu", not "address": the journal reader takes a line with an address for a step of
    // that PDU's job, which this is not.
    if (const auto journal = bulk::RunJournal::reopen(seen.journal, error))
        journal->write({{"event", "key-forgotten"},
                        {"pdu", change.address},
                        {"key", name},
                        {"fingerprint", change.recorded},
                        {"presented", change.presented}});
    else
        AppendResults("Note: the journal does not record it: " + error + "\n");
    return true;
}

// What happens depends on the state: with no task the window closes at once, the first request
// during a task asks whether to quit afterwards, and a further one goes on to askSafeStop.
void RavSupport::doQuit()
{
    appLog()->debug("rav_support.doQuit");
    printProgress();
    const bool running = m_task.withLock([](bool taskRuns) { return taskRuns; });
    if (!running) {
        std::puts("Exiting...");
        std::fflush(stdout);
        // Has to precede close(), because a closeRequested from the window would lead straight
        // back into this method.
        m_gui.allowClose();
        m_gui.close();
        return;
    }
    if (m_quitWhenDone) {
        askSafeStop();
        return;
    }
    const bool quit = m_dialogs.askOkCancel(
        &m_gui, m_gui.appName(),
        "A task is in progress. Quit when the PDUs being worked on now have finished?\n\n"
        "No further PDU is started; the window closes by itself at the end.");
    if (!quit) {
        AppendResults("The app cannot quit while a task is in progress. Please wait for the task "
                      "to complete.\n");
        return;
    }
    m_quitWhenDone = true;
    bulk::setStopDispatching(true);
    AppendResults("Quitting: no further PDU is started; the window closes when the PDUs in "
                  "progress have finished.\n");
}

// A second quit while the PDUs in progress finish: they may stop sooner, at their next
// safe point, each putting back what it switched on.
void RavSupport::askSafeStop()
{
    if (record::safeStopRequested())
        return;
    const bool stop = m_dialogs.askOkCancel(
        &m_gui, m_gui.appName(),
        "Stop the PDUs in progress at their next safe point?\n\nNone is stopped between an "
        "upload and its installation, during a reformat or before the installation that "
        "completes it; each puts back what it switched on before the window closes.");
    if (!stop)
        return;
    record::requestSafeStop(true);
    AppendResults("Quitting sooner: the PDUs in progress stop at their next safe point and put "
                  "back what they switched on.\n");
}

// ---- Settings file ----

void RavSupport::resetConfigFileVersion()
{
    std::string version = m_start.appVersion;
    // Line ends are removed because the version is stored as a value in a line-based settings
    // file.
    std::erase_if(version, [](char c) { return c == '\r' || c == '\n'; });
    m_configFileVersion = version;
    m_configFileSchema = kConfigFileSchema;
}

SettingsValues RavSupport::currentValues() const
{
    return {m_configFileVersion,
            m_configFileSchema,
            text(m_gui.userName),
            text(m_gui.password),
            m_gui.fwVersion(),
            text(m_gui.snmpV2Com),
            text(m_gui.addIp),
            text(m_gui.startIp),
            text(m_gui.endIp),
            text(m_gui.selectedIni),
            text(m_gui.selectedLbt),
            optionText(m_runOptions.canary),
            optionText(m_runOptions.maxFail),
            optionText(static_cast<std::size_t>(m_runOptions.workers))};
}

// A value the dialog could not have given leaves its option at the default, with a note.
void RavSupport::applyRunOptionValues(const SettingsValues& values)
{
    const auto value = [&](const char* key, const std::string& text, std::size_t most) {
        const auto read = optionValue(text, most);
        if (!read)
            AppendResults(fmt::format("Note: the run option {} '{}' is not a count from 0 to {}; "
                                      "it is left at its default.\n",
                                      key, text, most));
        return read.value_or(0);
    };
    m_runOptions = {value("Canary", values.canary, kMostCounted),
                    value("MaxFail", values.maxFail, kMostCounted),
                    static_cast<int>(value("Workers", values.workers,
                                           static_cast<std::size_t>(bulk::kMostWorkers)))};
}

void RavSupport::applyValues(const SettingsValues& values)
{
    m_configFileVersion = values.configFileVersion;
    m_configFileSchema = values.configFileSchema;
    setText(m_gui.userName, values.userName);
    setText(m_gui.password, values.password);
    if (!m_gui.setFwVersion(values.fwVersion))
        AppendResults("Note: the firmware release " + values.fwVersion +
                      " is not in pduReleases; no release is chosen.\n");
    setText(m_gui.snmpV2Com, values.snmpV2Com);
    setText(m_gui.addIp, values.addIp);
    setText(m_gui.startIp, values.startIp);
    setText(m_gui.endIp, values.endIp);
    setText(m_gui.selectedIni, values.selectedIni);
    setText(m_gui.selectedLbt, values.selectedLbt);
    applyRunOptionValues(values);
}

// Puts the window back to default values with an empty device list. The title is not refreshed
// here; readConfiguration does that once it has set the new name.
void RavSupport::clearConfigData(const std::string& filename)
{
    m_workingFilename = filename;
    resetConfigFileVersion();
    applyValues(SettingsValues{});
    m_gui.deviceList->clear();
}

void RavSupport::setTitleWithFilename()
{
    m_gui.setWindowTitle(m_workingFilename.empty()
                             ? m_gui.appName()
                             : QString::fromStdString(m_workingFilename) + " - " + m_gui.appName());
}

int RavSupport::readConfiguration()
{
    auto name = m_dialogs.openFile(&m_gui, kSettingsChooser);
    const utils::InputText file =
        name ? utils::readInputFile(*name, utils::kSettingsFileMaxBytes) : utils::InputText{};
    if (!file.text) {
        if (file.unfit)
            AppendResults(file.error + "\n");
        AppendResults(kOpenNote);
        return kConfigCancelled;
    }
    SettingsRead read = readSettingsText(*file.text);
    if (read.error) {
        // The window keeps what it has: a file that is not wholly understood is not half
        // loaded over the operator's inputs.
        const auto& error = *read.error;
        AppendResults(fmt::format("IGNORED LINE {}: {}\n", error.lineNumber, error.line));
        AppendResults("Errors were found in the CSV file. Please correct them.\n");
        m_dialogs.showError(
            &m_gui, "Open",
            QString::fromStdString(fmt::format(
                "{} is not a settings file of this tool, or it is damaged: line {} is neither a "
                "setting nor a device line:\n\n{}\n\nNothing was loaded.",
                *name, error.lineNumber, shortened(error.line))));
        return kConfigErrors;
    }
    clearConfigData();
    applyValues(read.file->values);
    m_gui.setDeviceLines(read.file->deviceLines);
    AppendResults("File loaded successfully.\n");
    m_workingFilename = *name;
    setTitleWithFilename();
    return kConfigDone;
}

int RavSupport::saveConfiguration(bool forceSaveAs)
{
    const bool choose = forceSaveAs || m_workingFilename.empty();
    std::optional<std::string> chosen;
    if (choose) {
        chosen = m_dialogs.saveFile(&m_gui, kSettingsChooser);
        if (!chosen) {
            AppendResults(kSaveNote);
            return kConfigCancelled;
        }
    }
    const std::string target = chosen ? *chosen : m_workingFilename;
    resetConfigFileVersion();
    const std::string content = settingsFileText(currentValues(), m_gui.deviceLines());
    std::fputs(("Writing configData:\n" + content).c_str(), stdout);
    std::fflush(stdout);
    if (const utils::FileWrite written = utils::replaceFileContents(target, content); !written) {
        if (written.errorNumber == 0) // refused by the link rule, not by the system
            AppendResults(written.error + "\n");
        if (choose) {
            AppendResults(kSaveNote);
            return kConfigCancelled;
        }
        AppendResults("Could not write file to: " + target + "\n");
        m_workingFilename.clear();
        setTitleWithFilename();
        return kConfigUnwritable;
    }
    m_workingFilename = target;
    setTitleWithFilename();
    return kConfigDone;
}

int RavSupport::doSelectFile(UpgradeType upgradeType)
{
    appLog()->debug(fmt::format("rav_support.doSelectFile({})", static_cast<int>(upgradeType)));
    const bool ini = upgradeType == UpgradeType::ConfIni;
    auto name = m_dialogs.openFile(&m_gui, ini ? kIniChooser : kLbtChooser);
    const utils::OpenedFile file =
        name ? utils::openInputFile(*name, ini ? utils::kConfIniMaxBytes : utils::kWorkbookMaxBytes)
             : utils::OpenedFile{};
    if (!file.opened()) {
        if (file.unfit)
            AppendResults(file.error + "\n");
        AppendResults(kOpenNote);
        return 1;
    }
    const std::string full = std::filesystem::absolute(*name).string();
    setText(ini ? m_gui.selectedIni : m_gui.selectedLbt, full);
    return 0;
}

void RavSupport::doOpen()
{
    appLog()->debug("rav_support.doOpen");
    if (refusedWhileTaskRuns("Open"))
        return;
    (void)readConfiguration();
}

void RavSupport::doSave()
{
    appLog()->debug("rav_support.doSave");
    (void)saveConfiguration(false);
}

void RavSupport::doSaveAs()
{
    appLog()->debug("rav_support.doSaveAs");
    (void)saveConfiguration(true);
}

// ---- Edit menu and information windows ----

QWidget* RavSupport::menuEvent(const char* name)
{
    std::printf("MENU EV %s\n", name);
    std::fflush(stdout);
    return QApplication::focusWidget();
}

void RavSupport::doDocumentation()
{
    appLog()->debug("rav_support.doDocumentation");
    // The text version is preferred when it can be read. The content is read here only as a test
    // and then thrown away; textWindow is given the name.
    const bool plain = readWholeFile(resourcePath("documentation.txt")).has_value();
    auto dialog =
        textWindow(m_gui, "Documentation", plain ? "documentation.txt" : "documentation.md");
    m_dialogs.showModal(*dialog);
}

void RavSupport::doLicenses()
{
    appLog()->debug("rav_support.doLicenses");
    auto dialog = textWindow(m_gui, "Licenses", "licenses.md");
    m_dialogs.showModal(*dialog);
}

void RavSupport::doRunOptions()
{
    appLog()->debug("rav_support.doRunOptions");
    auto dialog = runOptionsWindow(m_gui, m_runOptions);
    m_dialogs.showModal(*dialog);
    if (dialog->result() != QDialog::Accepted)
        return;
    m_runOptions = runOptionsOf(*dialog);
    AppendResults(describeRunOptions(m_runOptions) + "\n");
}

void RavSupport::doAbout()
{
    appLog()->debug("rav_support.doAbout");
    auto dialog = aboutWindow(m_gui, m_start);
    m_dialogs.showModal(*dialog);
}

} // namespace ostrel::window
