// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The recap of a bulk run as the window shows it at the run's end: the command line's recap
// (why each PDU that did not pass failed, the counts, the journal) from the run's report
// rows, with the way to run the unfinished PDUs again from the window's own menu in place of
// a shell command. Pure function.
#pragma once

#include "ostrel/bulk/runReport.h"

#include <string>
#include <vector>

namespace ostrel::window {

struct PaneRecapLine
{
    std::string text;
    std::string pdu{};  // the PDU the line is about, empty for the run's lines
    bool error = false; // the reason of a PDU that did not pass
};

// Empty when there are no rows.
[[nodiscard]] std::vector<PaneRecapLine> paneRecap(const std::vector<bulk::JobOutcome>& rows);

} // namespace ostrel::window
