// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Test support: one simulated PDU on the upgrade path through the file-system reformat
// (3.0.0 to 3.2.0: the pre-upgrade, the reformat, the installation that completes it), the
// moments of that path as the PDU's journal shows them, and what the PDU must end with
// when the operator stops the upgrade at one of them. Used from the test's thread.
#pragma once

#include "support/endStateAudit.h"
#include "support/simFleet.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel::test {

// What a stop at the job's next safe point leaves on the PDU.
enum class StopEnd {
    Untouched,   // nothing uploaded: the PDU runs 3.0.0
    PreUpgraded, // 3.2.0 installed, the reformat and the installation after it left to do
    Completed,   // the whole path: 3.2.0 on a reformatted file system, a "Passed" verdict
};

// A moment of the path: the n-th journal entry of one event on one channel.
struct ReformatPathStep
{
    const char* name;
    const char* channel;
    const char* event;
    std::size_t occurrence; // from 1
    StopEnd stopped;        // what a stop requested once the entry is there leaves
};

// Its name in the test names.
void PrintTo(const ReformatPathStep& step, std::ostream* os);

// Every step of the path, in order: the first web login, the pre-upgrade's upload,
// installation and return, the reformat and the return from it, the final upload and
// installation.
[[nodiscard]] const std::vector<ReformatPathStep>& reformatPathSteps();

// The fleet entry of the PDU at `address`: one PDU at 3.0.0, its web API off.
[[nodiscard]] SimJson reformatPathPdu(const std::string& address, const std::string& password);

// Whether the step's entry is in the PDU's journal.
[[nodiscard]] bool stepReached(SimFleet& sim, const std::string& address,
                               const ReformatPathStep& step);
// Polls the journal until it is; false at the limit.
[[nodiscard]] bool waitForStep(SimFleet& sim, const std::string& address,
                               const ReformatPathStep& step, std::chrono::milliseconds limit);

// The disagreements between the end of the run and `expected`: the verdict in the run's
// output, the PDU's state and journal (every uploaded image installed, no installation
// after a reformat left undone, interfaces back as found) and the pending-reformat record
// in the run's working folder. Empty when everything agrees.
[[nodiscard]] std::vector<std::string> checkStoppedEnd(SimFleet& sim, EndStateAudit& audit,
                                                       const std::string& address, StopEnd expected,
                                                       const std::string& output,
                                                       const std::filesystem::path& workDir);

} // namespace ostrel::test
