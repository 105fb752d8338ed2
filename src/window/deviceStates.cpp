// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/deviceStates.h"

#include "ostrel/common/text.h"
#include "ostrel/common/timing.h"
#include "window/deviceLines.h"

#include <fmt/format.h>

#include <QBrush>
#include <QColor>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextDocument>

#include <algorithm>
#include <chrono>

namespace ostrel::window {

namespace {

using namespace std::chrono_literals;
using bulk::PduPhase;

// A person reads the states; more often than this is of no use to them.
constexpr timing::Duration kRefreshEvery = 250ms;
constexpr long kShortestRefreshMs = 20;
// A PDU's first error can be any length; the tooltip shows its start.
constexpr std::size_t kLongestShownError = 400;

// Where the state column starts: after the longest IPv4 line, or after a longer line.
const QString kWidestLine = "255.255.255.255,'config.csv','FAIL'  ";
// Room for the widest state the column shows, so that an item keeps its size.
constexpr int kStateColumnChars = 48;

// The line's colour and tint: dark enough on the tint for normal text, and on white.
struct MarkColours
{
    QColor text;
    QColor tint;
};
const MarkColours kPassColours{{0x1b, 0x5e, 0x20}, {0xe3, 0xf2, 0xe4}};
const MarkColours kFailColours{{0xa3, 0x16, 0x16}, {0xfb, 0xe4, 0xe4}};

QString shown(const std::string& outside)
{
    std::string escaped = text::withControlsEscaped(outside);
    if (escaped.size() > kLongestShownError)
        escaped = escaped.substr(0, kLongestShownError) + "...";
    return QString::fromStdString(escaped);
}

QString seconds(double value)
{
    return QString::fromStdString(fmt::format("{:>6}", bulk::durationText(value)));
}

StateShown finishedShown(const bulk::PduState& state)
{
    const QString took = seconds(state.seconds);
    if (state.phase == PduPhase::Passed)
        return {took + " PASS", "PASS in " + took.trimmed(), Mark::Pass};
    const QString failure = "FAIL: " + shown(state.failureClass);
    return {took + " " + failure,
            failure + " after " + took.trimmed() + "\nFirst error: " + shown(state.firstError),
            Mark::Fail};
}

Mark markOfWord(const std::string& status)
{
    return status == "PASS" ? Mark::Pass : status == "FAIL" ? Mark::Fail : Mark::None;
}

int stateColumnX(const QFontMetrics& metrics, const QString& line)
{
    return std::max(metrics.horizontalAdvance(kWidestLine), metrics.horizontalAdvance(line + "  "));
}

// Draws the item as the list would, then its state in a second column.
class StateColumnDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const QString state = index.data(kStateTextRole).toString();
        if (state.isEmpty())
            return;
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        QRect column = option.rect;
        column.setLeft(option.rect.left() + stateColumnX(item.fontMetrics, item.text));
        painter->save();
        painter->setFont(item.font);
        painter->setPen(item.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(column, Qt::AlignLeft | Qt::AlignVCenter,
                          item.fontMetrics.elidedText(state, Qt::ElideRight, column.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const int state = item.fontMetrics.horizontalAdvance(QString(kStateColumnChars, '0'));
        size.setWidth(std::max(size.width(), stateColumnX(item.fontMetrics, item.text) + state));
        return size;
    }
};

void setIfChanged(QListWidgetItem& item, int role, const QVariant& value)
{
    if (item.data(role) != value)
        item.setData(role, value);
}

} // namespace

StateShown stateShown(const bulk::PduState* state, const std::string& lineStatus)
{
    if (!state)
        return {{}, {}, markOfWord(lineStatus)};
    switch (state->phase) {
    case PduPhase::Waiting:
        return {"waiting", "Waiting to start"};
    case PduPhase::InFlight: {
        const QString took = seconds(state->seconds);
        const QString step = shown(state->step);
        return {took + " " + step, "In flight for " + took.trimmed() + ": " + step};
    }
    case PduPhase::NotRun:
        return {"not run", "Not run: " + (state->reason.empty() ? QString("the run was stopping")
                                                                : shown(state->reason))};
    case PduPhase::Passed:
    case PduPhase::Failed:
        break;
    }
    return finishedShown(*state);
}

QString countsText(const bulk::ProgressSnapshot& progress, bool running)
{
    constexpr std::size_t kWholeLine = 1000;
    bulk::ProgressSnapshot counts = progress;
    counts.steps.clear();
    std::string line = bulk::progressText(counts, kWholeLine, false);
    if (!running)
        line.erase(line.rfind(" | ETA "));
    return QString::fromStdString(line);
}

DeviceStates::DeviceStates(QListWidget& list, QLabel& counts, QObject* parent)
    : QObject(parent), m_list(list), m_counts(counts)
{
    m_list.setItemDelegate(new StateColumnDelegate(&m_list));
    m_poll.setInterval(
        static_cast<int>(std::max(timing::scaledMillis(kRefreshEvery), kShortestRefreshMs)));
    connect(&m_poll, &QTimer::timeout, this, &DeviceStates::refresh);
    // Lines put in by the task (its marks) or by the operator get their state and colour.
    m_soon.setSingleShot(true);
    m_soon.setInterval(0);
    connect(&m_soon, &QTimer::timeout, this, &DeviceStates::refresh);
    connect(m_list.model(), &QAbstractItemModel::rowsInserted, &m_soon,
            static_cast<void (QTimer::*)()>(&QTimer::start));
}

void DeviceStates::taskStarted()
{
    m_poll.start();
}

void DeviceStates::taskEnded()
{
    m_poll.stop();
    refresh();
}

void DeviceStates::refresh()
{
    const bulk::RunWatchSnapshot snapshot = m_watch->snapshot();
    for (int row = 0; row < m_list.count(); ++row)
        show(*m_list.item(row), snapshot);
    const QString counts = snapshot.started ? countsText(snapshot.progress, snapshot.running) : "";
    if (m_counts.text() != counts)
        m_counts.setText(counts);
}

const DeviceStates::LineRead& DeviceStates::read(const QString& line)
{
    // The lines of a list, at most twice over (the task replaces them when it marks them).
    if (m_lines.size() > 2 * m_list.count() + 64)
        m_lines.clear();
    auto found = m_lines.find(line);
    if (found != m_lines.end())
        return *found;
    LineRead read;
    if (const auto device = parseDeviceLine(line.toStdString()))
        read = {device->address, device->status};
    return *m_lines.insert(line, read);
}

void DeviceStates::show(QListWidgetItem& item, const bulk::RunWatchSnapshot& snapshot)
{
    const QString line = item.text();
    const LineRead& device = read(line);
    const auto state = snapshot.pdus.find(device.address);
    const bulk::PduState* pdu =
        device.address.empty() || state == snapshot.pdus.end() ? nullptr : &state->second;
    const StateShown shownState = stateShown(pdu, device.status);
    const bool failed = pdu && pdu->phase == PduPhase::Failed;
    setIfChanged(item, kStateTextRole, shownState.text);
    setIfChanged(item, kFailureClassRole,
                 failed ? QString::fromStdString(pdu->failureClass) : QVariant());
    setIfChanged(item, kFirstErrorRole,
                 failed ? QString::fromStdString(pdu->firstError) : QVariant());
    // Rich text a PDU wrote into its error must show as the characters it is.
    setIfChanged(item, Qt::ToolTipRole,
                 shownState.details.isEmpty()
                     ? QVariant()
                     : Qt::convertFromPlainText(shownState.details, Qt::WhiteSpacePre));
    setIfChanged(item, Qt::AccessibleTextRole,
                 shownState.text.isEmpty() ? line : line + ", " + shownState.text.trimmed());
    setIfChanged(item, Qt::AccessibleDescriptionRole, shownState.details);
    const MarkColours* colours = shownState.mark == Mark::Pass   ? &kPassColours
                                 : shownState.mark == Mark::Fail ? &kFailColours
                                                                 : nullptr;
    setIfChanged(item, Qt::ForegroundRole, colours ? QBrush(colours->text) : QVariant());
    setIfChanged(item, Qt::BackgroundRole, colours ? QBrush(colours->tint) : QVariant());
}

} // namespace ostrel::window
