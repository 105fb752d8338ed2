// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Each PDU's state beside its line in the window's device list, and the run's counts
// beside the progress bar. The lines keep their text: the state is item data (the roles
// below), drawn by the list's delegate as a second column after the line, with the details
// in the item's tooltip and accessible text; a PASS or FAIL is also coloured, always with
// its word beside it. The run fills a bulk::RunWatch from its job threads; the window's
// thread reads it on a timer while a task runs and sets only the item data that changed,
// so that a run of many PDUs sends the window no event per job event and the job threads
// never wait for the window. Window's thread only (stateShown and countsText: any thread).
#pragma once

#include "ostrel/bulk/runWatch.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>

class QLabel;
class QListWidget;
class QListWidgetItem;

namespace ostrel::window {

// Item data of a device line besides its text.
enum DeviceStateRole {
    kStateTextRole = Qt::UserRole + 1, // the second column ("    42s rebooting")
    kFailureClassRole,                 // failed: the report row's failure class
    kFirstErrorRole,                   // failed: the report row's first error (or failure)
};

enum class Mark { None, Pass, Fail };

// What a line shows of its PDU.
struct StateShown
{
    QString text;    // the second column; empty: nothing
    QString details; // the tooltip's text (plain)
    Mark mark = Mark::None;
};

// The line's show of `state`, its PDU's in the last run (null: the run had no entry of it);
// without one, the line's own status word ("PASS", "FAIL", "ready") gives the mark.
[[nodiscard]] StateShown stateShown(const bulk::PduState* state, const std::string& lineStatus);

// The progress line's counts without the steps: "12 PDUs: 3 done, 5 in flight, 3 waiting,
// 1 failed | ETA ~1m20s" while `running`, the counts alone after the run.
[[nodiscard]] QString countsText(const bulk::ProgressSnapshot& progress, bool running);

class DeviceStates : public QObject
{
    Q_OBJECT

public:
    // Shows the states in `list` (its delegate is replaced) and the counts in `counts`;
    // both outlive this object.
    DeviceStates(QListWidget& list, QLabel& counts, QObject* parent = nullptr);

    // The watch that the window's runs fill.
    [[nodiscard]] const std::shared_ptr<bulk::RunWatch>& watch() const { return m_watch; }
    // While a task runs, the list follows the watch a few times a second; at its end once
    // more, over the lines as the task has marked them.
    void taskStarted();
    void taskEnded();
    // Every line and the counts as the watch has them now.
    void refresh();

private:
    struct LineRead
    {
        std::string address; // empty: no device line
        std::string status;
    };
    void show(QListWidgetItem& item, const bulk::RunWatchSnapshot& snapshot);
    const LineRead& read(const QString& line);

    QListWidget& m_list;
    QLabel& m_counts;
    std::shared_ptr<bulk::RunWatch> m_watch = std::make_shared<bulk::RunWatch>();
    QTimer m_poll;
    QTimer m_soon;                    // one refresh once the lines put in at once are all there
    QHash<QString, LineRead> m_lines; // the lines read so far
};

} // namespace ostrel::window
