// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The window actions: the device list, the network scan and the three bulk operations
// as one background task at a time, the results pane, the settings file, the file
// choices and the information windows. The actions run on the window's thread; the task
// and the bulk runner's workers reach the window only through queued calls (text) and
// blocking calls that the window's thread answers (reading and replacing the device
// list), in the order in which they were issued. While it lives, the object owns the
// console output's print overrides and the device table's hooks.
#pragma once

#include "cli/reportAndResume.h"
#include "ostrel/bulk/runReport.h"
#include "ostrel/common/deviceTable.h"
#include "ostrel/preflight/preflightFindings.h"
#include "window/deviceLines.h"
#include "window/dialogs.h"
#include "window/keyChangeDialog.h"
#include "window/mainWindow.h"
#include "window/resultsPane.h"
#include "window/runOptions.h"
#include "window/settingsFile.h"
#include "window/taskSlot.h"
#include "window/windowStart.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::window {

class DeviceStates;
struct OperationInputs;

// Return values of the settings-file operations.
enum ConfigStatus {
    kConfigDone = 0,
    kConfigCancelled = 1,
    kConfigErrors = 2,
    kConfigUnwritable = 3
};

class RavSupport : public QObject
{
    Q_OBJECT

public:
    // `gui` and `dialogs` outlive this object. Installs nothing yet: the first task
    // installs the print overrides and the device table's hooks.
    RavSupport(Toplevel1& gui, Dialogs& dialogs, const WindowStart& start);
    // Lets a running task finish first (its calls into the window are answered
    // meanwhile), then removes the overrides and hooks.
    ~RavSupport() override;

    // Appends the text at the end of the results pane, from any thread, in call order;
    // logs "Results: <text>" at INFO.
    void AppendResults(const std::string& text);
    // The print override: the text and a line end.
    void rav_printCapture(const std::string& text);

    void doAddDevice();
    void doGenerateDevices();
    void doRemoveSelected();
    void doClearList();
    void doScanNetwork();
    void doStartUpgrade(UpgradeType upgradeType);
    // Looks at the PDUs the operation would work on and shows the plan of each; changes
    // nothing on them, in the trust files or in the list.
    void doPreflight(UpgradeType upgradeType);
    void doQuit();
    void askSafeStop();

    [[nodiscard]] int readConfiguration();
    [[nodiscard]] int saveConfiguration(bool forceSaveAs);
    // ConfIni or ConfigCsv: the file of that operation.
    int doSelectFile(UpgradeType upgradeType);
    void doOpen();
    void doSave();
    void doSaveAs();

    void doDocumentation();
    void doLicenses();
    void doAbout();
    // The run options' dialog; the options take effect from the next run.
    void doRunOptions();
    // The last run's report rows to a file, its journal in a text window, and a run of the
    // PDUs a journal did not finish.
    void doSaveReport();
    void doShowJournal();
    void doResume();
    // The results pane's whole record to a file the operator chooses, whatever it shows.
    void doSaveResults();
    // The changed keys the last run was refused, each with the action that forgets it.
    void doKeyChanges();
    [[nodiscard]] const RunOptions& runOptions() const { return m_runOptions; }

    [[nodiscard]] bool taskRunning() const { return m_task.running(); }
    [[nodiscard]] const std::string& workingFilename() const { return m_workingFilename; }

signals:
    // On the window's thread after a task has ended and the window is idle again.
    void taskEnded();
    // From the task's own thread, as the task ends.
    void taskThreadEnded();
    // What other threads hand to the window's thread: text for the results pane (queued,
    // in order) and a call that the sender waits for.
    // `pdu`: the job that printed it, empty for none; `kind`: a LineKind.
    void resultsTextPosted(const QString& text, const QString& pdu, int kind);
    void guiCallPosted(const std::function<void()>& fn);

private:
    using Work = std::function<void()>;
    // "RUN" or "BUSY", as the task start answers.
    std::string spawnOneThread(Work task);
    // On the window's thread once the task's thread has ended it.
    void afterTask();
    // Any thread: the text for the pane, as the job of the calling thread's (or `pdu`'s).
    void postResults(const std::string& text, LineKind kind, std::string pdu = {});
    void appendToPane(const QString& text, const QString& pdu, int kind);
    void appendRecap(const std::vector<bulk::JobOutcome>& rows);
    static void runGuiCall(const std::function<void()>& fn);
    void installTaskHooks(bool sortDevices);
    struct Outcome
    {
        utils::DeviceList failed;
        utils::DeviceList passed;
    };
    void runTask(UpgradeType upgradeType, const OperationInputs& inputs);
    Outcome runOperation(UpgradeType upgradeType, const OperationInputs& inputs);
    [[nodiscard]] OperationInputs operationInputs() const;
    // True when a release is chosen; otherwise false after saying why none is.
    bool releaseChosen(const OperationInputs& inputs);
    std::optional<preflight::Request> preflightRequest(UpgradeType upgradeType,
                                                       const OperationInputs& inputs);
    void runPreflightTask(UpgradeType upgradeType, const OperationInputs& inputs);
    void runResumeTask(UpgradeType upgradeType, const OperationInputs& inputs,
                       const cmdline::ResumeRequest& request, std::size_t passedBefore);
    // `recap`: the rows are a bulk run's, whose recap the pane shows.
    void keepOutcomes(bool recap);
    [[nodiscard]] std::vector<KeyChangeSeen> keyChangesOfLastRun() const;
    void showKeyChanges(bool asked);
    bool forgetKey(const KeyChangeSeen& seen);
    static std::string commandWord(UpgradeType upgradeType);
    std::pair<int, utils::DeviceList> rav_loadDeviceTableHelper(bool doSort);
    int rav_storeDeviceTable(const utils::DeviceList& list);
    std::optional<Lines> workbookListAgreed(const std::string& workbook);
    void missingFile(const std::string& line);
    void addOneAddress(const std::string& address);
    void addPastedAddresses(const QString& edited);
    // True, after saying so, while a task runs.
    bool refusedWhileTaskRuns(const std::string& action);
    void markDevices(const std::string& command, const utils::DeviceList& failed,
                     const utils::DeviceList& passed);
    // Runs `fn` on the window's thread and waits for it (the caller's own thread when it
    // is the window's).
    void onGui(const std::function<void()>& fn);

    SettingsValues currentValues() const;
    void applyValues(const SettingsValues& values);
    void applyRunOptionValues(const SettingsValues& values);
    void clearConfigData(const std::string& filename = {});
    void resetConfigFileVersion();
    void setTitleWithFilename();
    void connectDeviceList();
    void connectTasks();
    void connectFilesAndHelp();
    void connectEditMenu();
    // Prints "MENU EV <name>" and returns the widget with the keyboard focus (or null).
    static QWidget* menuEvent(const char* name);
    void printProgress() const;

    Toplevel1& m_gui;
    ResultsPane m_pane;
    Dialogs& m_dialogs;
    WindowStart m_start;
    TaskSlot m_task;
    mutable std::mutex m_commandLock;
    std::string m_currentCommand; // current_command_executed
    std::string m_workingFilename;
    std::string m_configFileVersion;
    std::string m_configFileSchema;
    RunOptions m_runOptions;
    DeviceStates* m_deviceStates; // each PDU's state in the list; a child of this object
    std::vector<bulk::JobOutcome> m_lastOutcomes; // the last run's report rows
    bool m_newOutcomes = false;                   // since the last task's end
    bool m_quitWhenDone = false;
    std::atomic<bool> m_taskInterrupted{false}; // set by the task, read as it ends
};

} // namespace ostrel::window
