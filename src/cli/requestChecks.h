// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The checks of a command's request before any PDU is contacted: everything the run needs
// of this computer (a release it can name, the files it reads, the places it writes) is
// looked at once, so that a slip fails the whole command with one line per problem rather
// than each PDU after its login. Reads the files and folders named, writes nothing; safe
// from any thread.
#pragma once

#include "cli/cliOptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::cmdline {

struct NamedFile
{
    std::string label; // as the problem line names it: "the conf.ini file", "ip.txt"
    std::string path;
    std::uintmax_t maxBytes = 0; // the most a file that is read may hold
};

struct RunRequest
{
    std::optional<std::string> release; // the upgrade's requested release
    std::vector<NamedFile> reads;       // regular files the run reads
    std::vector<NamedFile> writes;      // files the run creates, replaces or appends to
    std::vector<std::string> addresses; // the addresses given for ip.txt
};

// One line per problem that refuses the request; empty when it may run.
[[nodiscard]] std::vector<std::string> requestProblems(const RunRequest& request);

// The request of the dashed operations, with --addr or --resume, the result files and the
// report.
[[nodiscard]] RunRequest dashedRequest(const CliOptions& options);

// The releases whose image pduReleases holds, lowest first.
[[nodiscard]] std::vector<std::string> releasesHeld();

// The line said before an upgrade to a release whose image pduReleases lacks, naming the
// releases it holds; unset when the image is there or the release is no release number.
// The run goes on: a PDU already at the release passes without the image.
[[nodiscard]] std::optional<std::string> missingImageNotice(const std::string& release);

} // namespace ostrel::cmdline
