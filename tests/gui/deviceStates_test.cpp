// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The device list's show of a run watch, without a run: the state beside each line of an
// address the run has (a line listed twice included), a mark of an earlier run for the
// others, what a PDU wrote shown as its characters, and only the data that changed set.

#include "ostrel/bulk/runWatch.h"
#include "window/deviceStates.h"

#include "support/jobEvents.h"

#include <gtest/gtest.h>

#include <QBrush>
#include <QLabel>
#include <QListWidget>
#include <QTextDocument>

namespace ostrel::window {
namespace {

using record::Event;

class DeviceStatesShown : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* line : {"127.0.0.10,'upgrade','ready'", "127.0.0.11,'upgrade','PASS'",
                                 "127.0.0.12,'upgrade','FAIL'", "127.0.0.10,'upgrade','ready'"})
            m_list.addItem(line);
        m_states.watch()->runStarted({"127.0.0.10", "127.0.0.12"}, m_monitor);
    }
    void TearDown() override { m_states.watch()->runEnded(); }

    void note(const Event& e)
    {
        m_monitor.note(e);
        m_states.watch()->note(e);
    }
    QString data(int row, int role) { return m_list.item(row)->data(role).toString(); }
    bool coloured(int row) { return m_list.item(row)->data(Qt::ForegroundRole).isValid(); }

    QListWidget m_list;
    QLabel m_counts;
    DeviceStates m_states{m_list, m_counts};
    bulk::RunMonitor m_monitor{2, 5};
};

TEST_F(DeviceStatesShown, EachLineOfARunsAddressShowsItsStateAndTheOthersTheirMark)
{
    note(test::jobEvent("127.0.0.10", "job-start"));
    note(test::jobEvent("127.0.0.10", "verdict",
                        {{"verdict", "failed"},
                         {"failureClass", "other"},
                         {"firstError", "<img src=x> \x1b[2J"},
                         {"seconds", 3.0}}));
    m_states.refresh();

    for (int row : {0, 3}) {
        EXPECT_EQ(data(row, kStateTextRole), "    3s FAIL: other") << row;
        EXPECT_EQ(data(row, kFailureClassRole), "other");
        EXPECT_EQ(data(row, kFirstErrorRole), "<img src=x> \x1b[2J");
        EXPECT_TRUE(coloured(row));
        EXPECT_EQ(data(row, Qt::AccessibleTextRole),
                  "127.0.0.10,'upgrade','ready', 3s FAIL: other");
    }
    // Shown as the characters the PDU sent, never as markup or terminal codes.
    const QString tip = data(0, Qt::ToolTipRole);
    EXPECT_FALSE(tip.contains("<img")) << tip.toStdString();
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText(), "FAIL: other after 3s\nFirst error: <img src=x> \\x1b[2J");

    // Not in the run: no state, and its PASS in colour.
    EXPECT_EQ(data(1, kStateTextRole), "");
    EXPECT_TRUE(coloured(1));
    EXPECT_EQ(data(1, Qt::AccessibleTextRole), "127.0.0.11,'upgrade','PASS'");
    // In the run again: waiting, the FAIL of its line's earlier run not in colour.
    EXPECT_EQ(data(2, kStateTextRole), "waiting");
    EXPECT_FALSE(coloured(2));
    EXPECT_EQ(m_list.item(2)->text(), "127.0.0.12,'upgrade','FAIL'");
    EXPECT_TRUE(
        m_counts.text().startsWith("2 PDUs: 1 done, 0 in flight, 1 waiting, 1 failed | ETA ~"))
        << m_counts.text().toStdString();
}

TEST_F(DeviceStatesShown, OnlyWhatChangedIsSet)
{
    note(test::jobEvent("127.0.0.12", "job-start"));
    m_states.refresh();
    int changes = 0;
    QObject::connect(m_list.model(), &QAbstractItemModel::dataChanged, [&] { ++changes; });
    m_states.refresh();
    EXPECT_EQ(changes, 0);
    note(test::jobEvent("127.0.0.12", "step", {{"step", "install"}}));
    m_states.refresh();
    EXPECT_GT(changes, 0);
    EXPECT_TRUE(data(2, kStateTextRole).endsWith(" rebooting"))
        << data(2, kStateTextRole).toStdString();
    // The lines of the address not yet started did not change.
    EXPECT_EQ(data(0, kStateTextRole), "waiting");
}

} // namespace
} // namespace ostrel::window
