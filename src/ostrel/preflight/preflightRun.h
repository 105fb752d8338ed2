// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// A preflight of a bulk operation: every address of the list is looked at read-only
// (preflightProbe.h) and planned (preflightPlan.h); a table of the findings and plans
// follows on the console, and one report row per entry goes to the run report
// (runReport.h), verdict "planned" or "failed". The trust files stay as they are. Called
// on one thread; the probes run on workers of their own.
#pragma once

#include "ostrel/common/deviceTable.h"
#include "ostrel/preflight/preflightFindings.h"

#include <cstddef>
#include <string>

namespace ostrel::preflight {

// PDUs looked at once. A preflight changes nothing and reboots nothing, so it is not held
// to the five of a bulk run, whose limit bounds the PDUs in work at once; each probe is a
// few short sessions to its own PDU, and twenty keep the tool's sockets and threads
// modest while a fleet of a hundred is read in the time of five slow PDUs.
inline constexpr std::size_t kPreflightWorkers = 20;

struct PreflightRun
{
    const utils::DeviceList& devices;
    std::string user;
    std::string password;
    Request request;
    std::size_t workers = kPreflightWorkers;
};

// 0 when every entry could be planned, else 1.
[[nodiscard]] int runPreflight(const PreflightRun& run);

} // namespace ostrel::preflight
