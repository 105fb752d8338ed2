// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The options that change how a bulk run goes, as one value: built once from the command
// line (or the window's choices) and handed down through the command, the bulk driver and
// the runner to the per-device job. A default value is a run as the tool makes it without
// any added option. Plain data; copied freely.
#pragma once

#include "ostrel/bulk/runLimits.h"
#include "ostrel/clients/channelSettings.h"

#include <memory>
#include <optional>
#include <string>

namespace ostrel::bulk {

class RunWatch;

// What the per-device jobs read.
struct JobSettings
{
    // The upgrade refuses a release folder without its image list (SHA256SUMS).
    bool requireManifest = false;
    // namecfg leaves on an outlet it would switch off while it draws more than this many
    // amperes (or its current cannot be read), and fails the PDU. Absent: none is kept on.
    std::optional<double> protectAboveAmps;
    // What the job's channels take from the run (--connect-timeout).
    ChannelSettings channels{};
};

struct RunSettings
{
    // PDUs worked on at once by the upgrade, putconf and namecfg, 1 to kMostWorkers; 0 is
    // each driver's own. The workbook push keeps its one worker whatever is asked.
    int workers = 0;
    RunLimits limits{};
    // The entries a stopping run did not start are added to the run's failed list after
    // the summary (which itself counts and lists only the failed ones), so that a
    // failed-results file names every PDU still to do.
    bool notRunAsFailed = false;
    // The demo's stand-in for the upgrade: its workers leave the devices alone and fail
    // and pass in turn (simulatedStatus).
    bool simulation = false;
    JobSettings job{};
    // The concise console: each PDU's milestones on standard output (the command line
    // installs the view that sends the rest to the run's file), the recap there too.
    bool concise = false;
    // A progress line on standard error while the run goes. The command line shows it
    // unless asked not to; the window has its own progress bar.
    bool progress = false;
    // The process's exit status tells the kind of outcome (read by the command line).
    bool outcomeExit = false;
    // The command that continues this run, less its "--resume <journal>": the recap adds
    // the journal and prints it when some PDU did not pass, with the note (how to give the
    // password, which the command never holds) after it. Empty: no such line.
    std::string resumeCommand{};
    std::string resumeNote{};
    // Filled by the run with each PDU's state and the counts, for a front end that shows
    // them while the run goes (runWatch.h); none by default. Shared by the copies.
    std::shared_ptr<RunWatch> watch{};
};

} // namespace ostrel::bulk
