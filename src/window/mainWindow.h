// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The main window: the device entry tabs, credentials, firmware release, conf.ini and
// config.csv choice, the device list, the progress bar, the results pane and the menus.
// It only builds and lays out the widgets and holds their values; the window actions
// (RavSupport) connect to its buttons and menu entries. Every widget and menu entry has
// an object name. Window's thread only.
#pragma once

#include "window/windowStart.h"

#include <QMainWindow>

#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace ostrel::window {

class Toplevel1 : public QMainWindow
{
    Q_OBJECT

public:
    // `releases` are the firmware release choices, lowest first; the last is chosen.
    Toplevel1(const WindowStart& start, const std::vector<std::string>& releases,
              QWidget* parent = nullptr);

    // APP_NAME: the application name, in demo mode followed by " <<<DEMO MODE>>>".
    [[nodiscard]] const QString& appName() const { return m_appName; }
    [[nodiscard]] const QString& appVersion() const { return m_appVersion; }

    // The device list lines, in order.
    [[nodiscard]] std::vector<std::string> deviceLines() const;
    void setDeviceLines(const std::vector<std::string>& lines);
    void appendDeviceLine(const std::string& line);

    // The shown firmware choice ("PDU: 3.2.0"); empty when none is chosen. Setting a
    // text that is not a choice leaves the choice empty and returns false.
    [[nodiscard]] std::string fwVersion() const;
    bool setFwVersion(const std::string& choice);

    // Busy: the buttons and menu entries that start a task are disabled and the bar moves.
    void showBusy(bool busy);
    [[nodiscard]] bool progressMoving() const;

    // The widgets, for the window actions.
    QLineEdit* addIp = nullptr;
    QLineEdit* startIp = nullptr;
    QLineEdit* endIp = nullptr;
    QLineEdit* snmpV2Com = nullptr;
    QLineEdit* userName = nullptr;
    QLineEdit* password = nullptr;
    QComboBox* fwVersionChoice = nullptr;
    QLineEdit* selectedIni = nullptr;
    QLineEdit* selectedLbt = nullptr;
    QListWidget* deviceList = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* runCounts = nullptr; // under the bar: the counts of the last run
    QPlainTextEdit* results = nullptr;
    QComboBox* resultsFilter = nullptr; // what the results pane shows

    QPushButton* addDeviceButton = nullptr;
    QPushButton* scanButton = nullptr;
    QPushButton* startUpgradeButton = nullptr;
    QPushButton* selectIniButton = nullptr;
    QPushButton* startIniButton = nullptr;
    QPushButton* selectLbtButton = nullptr;
    QPushButton* startLbtButton = nullptr;
    QPushButton* clearListButton = nullptr;
    QPushButton* removeSelectedButton = nullptr;

    QAction* openAction = nullptr;
    QAction* saveAction = nullptr;
    QAction* saveAsAction = nullptr;
    QAction* saveResultsAction = nullptr;
    QAction* quitAction = nullptr;
    QAction* cutAction = nullptr;
    QAction* copyAction = nullptr;
    QAction* pasteAction = nullptr;
    QAction* selectAllAction = nullptr;
    QAction* selectIniAction = nullptr;
    QAction* selectLbtAction = nullptr;
    QAction* startUpgradeAction = nullptr;
    QAction* startIniAction = nullptr;
    QAction* startLbtAction = nullptr;
    QAction* generateAction = nullptr; // demo mode only
    // The Run menu: the rails and records of a run.
    QAction* preflightUpgradeAction = nullptr;
    QAction* preflightIniAction = nullptr;
    QAction* preflightLbtAction = nullptr;
    QAction* runOptionsAction = nullptr;
    QAction* saveReportAction = nullptr;
    QAction* showJournalAction = nullptr;
    QAction* resumeAction = nullptr;
    QAction* keyChangesAction = nullptr;
    QAction* documentationAction = nullptr;
    QAction* licensesAction = nullptr;
    QAction* aboutAction = nullptr;

    // Lets the next close through (after Quit decided).
    void allowClose() { m_closeAllowed = true; }

signals:
    // The window manager's close: the window stays until the Quit action says so.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildConfigurationFrame(const std::vector<std::string>& releases);
    QWidget* buildDeviceTabs();
    QWidget* buildDataFrame();
    QWidget* buildResultsFrame();
    void buildMenus(bool demo);

    QString m_appName;
    QString m_appVersion;
    bool m_closeAllowed = false;
};

// The select-all rule of the Edit menu on one widget: an entry, a text pane, a list;
// false when the widget is none of these.
bool selectAllIn(QWidget* widget);

} // namespace ostrel::window
