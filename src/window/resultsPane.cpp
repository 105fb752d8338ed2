// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/resultsPane.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include <utility>

namespace ostrel::window {

namespace {

using Show = ResultsFilter::Show;

// What an empty pane says under each filter.
QString placeholderOf(const ResultsFilter& filter)
{
    switch (filter.show) {
    case Show::All:
        return {};
    case Show::SelectedPdus:
        return filter.pdus.empty() ? "Select a PDU's line in the device list to see its lines."
                                   : "No line of the selected PDU so far.";
    case Show::Errors:
        break;
    }
    return "No error line so far.";
}

} // namespace

QComboBox* resultsFilterChoice()
{
    auto* choice = new QComboBox;
    choice->setObjectName("Combo_ResultsFilter");
    choice->setAccessibleName("Results filter");
    choice->addItems({"All", "Selected PDU", "Errors"});
    choice->setToolTip("Show every line, the lines of the PDUs selected in the device list, or "
                       "the error lines. Save Results writes every line.");
    return choice;
}

ResultsPane::ResultsPane(QPlainTextEdit& pane, QComboBox& choice) : m_pane(pane), m_choice(choice)
{
    m_choiceChanged =
        QObject::connect(&m_choice, &QComboBox::currentIndexChanged, &m_pane, [this](int index) {
            if (index >= 0)
                show(static_cast<Show>(index));
        });
}

// The choice outlives this object and still signals, as it is emptied on its way out.
ResultsPane::~ResultsPane()
{
    QObject::disconnect(m_choiceChanged);
}

void ResultsPane::append(const std::string& text, const std::string& pdu, LineKind kind)
{
    const std::size_t completed = m_record.append(text, pdu, kind);
    if (!filtered()) {
        insertKeepingView(QString::fromStdString(text));
        return;
    }
    std::string shown;
    for (std::size_t i = m_record.lineCount() - completed; i < m_record.lineCount(); ++i)
        if (m_record.shows(m_filter, i)) {
            shown.append(m_record.line(i).text);
            shown += '\n';
        }
    if (!shown.empty())
        insertKeepingView(QString::fromStdString(shown));
}

void ResultsPane::setSelectedPdus(std::set<std::string, std::less<>> pdus)
{
    if (pdus == m_filter.pdus)
        return;
    m_filter.pdus = std::move(pdus);
    if (m_filter.show == Show::SelectedPdus)
        refill();
}

QString ResultsPane::filterName() const
{
    return m_choice.itemText(static_cast<int>(m_filter.show));
}

void ResultsPane::show(Show show)
{
    if (show == m_filter.show)
        return;
    m_filter.show = show;
    refill();
}

void ResultsPane::refill()
{
    m_pane.setPlaceholderText(placeholderOf(m_filter));
    m_pane.setPlainText(QString::fromStdString(m_record.shownText(m_filter)));
    m_pane.verticalScrollBar()->setValue(m_pane.verticalScrollBar()->maximum());
}

void ResultsPane::insertKeepingView(const QString& text)
{
    QScrollBar* bar = m_pane.verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    const int kept = bar->value();
    QTextCursor end(m_pane.document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    bar->setValue(following ? bar->maximum() : kept);
}

} // namespace ostrel::window
