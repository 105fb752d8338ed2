// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The dashed mode's run record options: --report writes the report of every PDU the
// process's bulk runs worked on, --resume continues the run of a journal. Main thread.
#pragma once

#include "cli/cliOptions.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::cmdline {

// Whether the report's name is usable; says why not on the console.
[[nodiscard]] bool reportNameUsable(const std::string& path);

// Writes the report of the bulk runs so far. False after saying why on the console.
[[nodiscard]] bool writeRunReport(const std::string& path);

// For --resume: checks that the journal is of the operation and request the options give,
// prepares what its unfinished jobs left (the web API state they found, a reformat still
// due) and returns the addresses to run again, in the run's order. Unset after one line
// on the console saying why the journal is refused; empty when every PDU of it passed.
[[nodiscard]] std::optional<std::vector<std::string>> prepareResume(const CliOptions& options);

} // namespace ostrel::cmdline
