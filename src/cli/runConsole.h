// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// What the command line adds to the console of a run: the concise view (--concise), the
// command the recap offers for continuing a run, and the exit status that tells the kind of
// outcome (--outcome-exit). Main thread.
#pragma once

#include "cli/cliCommands.h"
#include "cli/cliOptions.h"
#include "ostrel/bulk/runReport.h"
#include "ostrel/common/consoleOutput.h"

#include <memory>
#include <string>
#include <vector>

namespace ostrel::cmdline {

// The exit statuses of --outcome-exit.
inline constexpr int kExitAllPassed = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUnreachableOnly = 3;
inline constexpr int kExitInterrupted = 4;
inline constexpr int kExitRefused = 5;

// The status --outcome-exit gives for the process's status and how its runs' entries ended:
// refused when it failed before any PDU was worked on, interrupted when the operator's
// interrupt stopped a run, unreachable-only when every PDU that did not pass was not reached,
// some-failed for any other failure.
[[nodiscard]] int outcomeExitStatus(int status, const bulk::OutcomeCounts& counts);

// Whether the words ask for --outcome-exit (also when the rest of them cannot be parsed).
[[nodiscard]] bool outcomeExitAsked(const std::vector<std::string>& args, bool debugWord);

// The concise view of --concise: its file made in the journal folder and named in the
// console's first line. Null when not asked for, when `passedBy` (the prompt, and a
// preflight, whose table is all it prints), or when journals are off (said on standard
// error); `failed` set after saying why the file cannot be made.
struct ConsoleStart
{
    std::unique_ptr<ConciseView> view;
    bool failed = false;
};
[[nodiscard]] ConsoleStart startConsole(const bulk::RunSettings& run, bool passedBy);

// The context with the command that runs the operation again on a journal's unfinished PDUs
// (`operation`: the dashed option and its values), for the recap: the same user, password
// file and job options. The password itself is never part of it.
[[nodiscard]] CliContext resumable(const CliContext& context, const CliOptions& options,
                                   bool allowDowngrade, const std::vector<std::string>& operation);

} // namespace ostrel::cmdline
