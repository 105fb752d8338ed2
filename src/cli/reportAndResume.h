// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The dashed mode's run record options: --report writes the report of every PDU the
// process's bulk runs worked on, --resume continues the run of a journal. Main thread.
#pragma once

#include "cli/cliOptions.h"
#include "ostrel/common/jobRecord.h"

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

// What a front end asks to resume: the journal, and the operation with the parameters of
// its request as the journal names them ("upgrade" with {"version": "3.2.0"}, "putconf"
// with {"file": ...}); the journal must be of that operation and request.
struct ResumeRequest
{
    std::string journal;
    std::string operation;
    record::Event parameters = record::Event::object();
};
// As above, for that request.
[[nodiscard]] std::optional<std::vector<std::string>> prepareResume(const ResumeRequest& request);

} // namespace ostrel::cmdline
