// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The recap a bulk run prints after its summary: why each PDU that did not pass failed (the
// report's failure class and the first error line) or was not run, the counts of what the
// run did, the journal, and the command that continues the run. Pure functions.
#pragma once

#include "ostrel/bulk/runReport.h"

#include <set>
#include <string>
#include <vector>

namespace ostrel::bulk {

struct RecapInput
{
    const std::vector<JobOutcome>& rows;
    const std::set<std::string>& alreadyCurrent; // passed PDUs whose plan found nothing to do
    std::string journal{};                       // the run journal's path, empty without one
    std::string resumeCommand{};                 // without "--resume <journal>"; empty: none
    std::string resumeNote{};                    // a line after the command, empty: none
};

// "Recap:", then one line per row that did not pass, in the rows' order (a front end that
// ties each to its PDU relies on that), then the counts, the journal and the resume lines.
[[nodiscard]] std::vector<std::string> recapLines(const RecapInput& input);

// The addresses of the rows marked already current, as RecapInput takes them.
[[nodiscard]] std::set<std::string> alreadyCurrentIn(const std::vector<JobOutcome>& rows);

// The word as a POSIX shell reads it back: alone when it holds only safe characters, else in
// single quotes.
[[nodiscard]] std::string shellWord(const std::string& word);

} // namespace ostrel::bulk
