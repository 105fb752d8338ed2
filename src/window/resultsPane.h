// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The results pane over its record: every text given to the pane goes into the record
// (resultsRecord.h) and, when the filter shows it, into the pane. The operator's view stays
// where it is while scrolled up and follows the end while at the end. The filter choice
// (All, Selected PDU, Errors) shows the whole record, the lines of the PDUs selected in the
// device list, or the error lines. Window's thread only.
#pragma once

#include "window/resultsRecord.h"

#include <QMetaObject>
#include <QString>

#include <set>
#include <string>
#include <vector>

class QComboBox;
class QPlainTextEdit;

namespace ostrel::window {

// The filter choice above the pane, its entries in the order of ResultsFilter::Show.
[[nodiscard]] QComboBox* resultsFilterChoice();

class ResultsPane
{
public:
    // Both widgets outlive this object; the choice's changes switch the filter.
    ResultsPane(QPlainTextEdit& pane, QComboBox& choice);
    ~ResultsPane();
    ResultsPane(const ResultsPane&) = delete;
    ResultsPane& operator=(const ResultsPane&) = delete;

    // `text` as the pane is given it, `pdu` the job whose thread printed it (or empty).
    void append(const std::string& text, const std::string& pdu, LineKind kind);
    void setSelectedPdus(std::set<std::string, std::less<>> pdus);
    // The PDUs of a run about to start (ResultsRecord::knowPdus).
    void knowPdus(const std::vector<std::string>& pdus) { m_record.knowPdus(pdus); }

    [[nodiscard]] const ResultsRecord& record() const { return m_record; }
    [[nodiscard]] bool filtered() const { return m_filter.show != ResultsFilter::Show::All; }
    // The choice's text of the filter in use ("Errors").
    [[nodiscard]] QString filterName() const;

private:
    void show(ResultsFilter::Show show);
    // The pane holds what the filter shows of the whole record again, its view at the end.
    void refill();
    void insertKeepingView(const QString& text);

    QPlainTextEdit& m_pane;
    QComboBox& m_choice;
    ResultsRecord m_record;
    ResultsFilter m_filter;
    QMetaObject::Connection m_choiceChanged;
};

} // namespace ostrel::window
