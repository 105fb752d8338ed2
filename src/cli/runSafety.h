// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The dashed mode's safety options: --canary and --max-fail, which limit every bulk run
// of the call, and --preflight, which reads and plans instead of running. Main thread.
#pragma once

#include "cli/cliOptions.h"
#include "ostrel/bulk/runSettings.h"

namespace ostrel::cmdline {

// Checks the limits' values and takes them into `limits`, for the runs of this call. False
// after saying on the console what is wrong.
[[nodiscard]] bool takeRunLimits(const CliOptions& options, bulk::RunLimits& limits);

// Whether the options ask for a preflight that can run; says why not on the console.
[[nodiscard]] bool preflightUsable(const CliOptions& options);

// The preflight of the one operation the options give, on --addr or the device table,
// looking at as many PDUs at once as the settings' worker count asks (else its own):
// 0 when every PDU could be planned, else 1.
[[nodiscard]] int runPreflight(const CliOptions& options, bool allowDowngrade,
                               const bulk::RunSettings& settings);

} // namespace ostrel::cmdline
