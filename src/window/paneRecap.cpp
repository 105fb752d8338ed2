// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/paneRecap.h"

#include "ostrel/bulk/runRecap.h"

#include <algorithm>

namespace ostrel::window {

std::vector<PaneRecapLine> paneRecap(const std::vector<bulk::JobOutcome>& rows)
{
    if (rows.empty())
        return {};
    const auto withJournal = std::find_if(rows.begin(), rows.end(),
                                          [](const auto& row) { return !row.journal.empty(); });
    const std::string journal = withJournal == rows.end() ? "" : withJournal->journal;
    const std::set<std::string> current = bulk::alreadyCurrentIn(rows);
    const std::vector<std::string> lines =
        bulk::recapLines({.rows = rows, .alreadyCurrent = current, .journal = journal});
    std::vector<PaneRecapLine> recap(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        recap[i].text = lines[i];
    // The reasons follow "Recap:", one per PDU that did not pass, in the rows' order.
    std::size_t next = 1;
    for (const bulk::JobOutcome& row : rows)
        if (row.verdict != "passed" && next < recap.size()) {
            recap[next].pdu = row.address;
            recap[next++].error = true;
        }
    const bool unfinished = next > 1;
    if (unfinished && !journal.empty())
        recap.push_back({"  To run the PDUs that did not pass again: Run > Resume from Journal... "
                         "and choose " +
                         journal});
    return recap;
}

} // namespace ostrel::window
