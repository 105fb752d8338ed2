// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The PDUs of a run as the operator writes them, for --addr, --exclude, --list-targets and
// the add command: each word is a form of ostrel/common/targetSet.h or "@file", a list file
// of one form a line (blank lines and # comments allowed, no further list files). The words
// are expanded once, before anything runs, and every refusal is one line that names the
// word, or the file and its line, and why. Main thread only.
#pragma once

#include "cli/cliCommands.h"
#include "cli/cliOptions.h"
#include "ostrel/common/targetSet.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::cmdline {

// Larger sets of addresses (a scan's range, the targets of --addr or add) are worked on
// only when the operator confirms them at a terminal: a typing slip in an address can
// otherwise send the tool to millions of hosts.
inline constexpr std::uint64_t kLargestUnconfirmedSet = 65536;

// The most targets taken at all, confirmed or not: what ip.txt can hold (16 MiB, an
// address of up to 15 characters and its line end a line).
inline constexpr std::uint64_t kMostTargets = std::uint64_t{1} << 20;

// How the confirmation speaks of the set: "range holds" and "Scan them all?" for a scan.
struct LargeSetWording
{
    std::string holds;     // "range holds": "The range holds 65537 addresses."
    std::string refusal;   // off a terminal, after "...more than 65536; "
    std::string question;  // "Scan them all?"
    std::string abandoned; // the line after any answer but y or Y
};

// True when the operator answers y or Y at a terminal to the question about `count`
// addresses; false after a line saying why not.
[[nodiscard]] bool largeSetConfirmed(std::uint64_t count, const LargeSetWording& wording);

// The set of the words less the excluded words; unset after a line for each word or list
// file line that is refused, or after one line when no address is left. An exclusion that takes out
// nothing gets a note on standard error, as it may be a slip in the address of a PDU meant to be
// left alone.
[[nodiscard]] std::optional<TargetSet> expandTargets(const Words& words, const Words& excluded,
                                                     const std::string& source);

// Whether the words hold a block, a range or a list file, which only expandTargets reads.
[[nodiscard]] bool asksForExpansion(const Words& words);

// The set's addresses when it is small enough, confirmed at a terminal when it is large;
// unset after a line saying why not.
[[nodiscard]] std::optional<DeviceList>
takeTargetSet(const TargetSet& set, const std::string& source, const LargeSetWording& wording);

// The addresses of the add command's word, a block, a range or a list file among them;
// unset after saying why the word cannot be used.
[[nodiscard]] std::optional<DeviceList> addTargets(const std::string& word);

// --addr and --exclude as the run takes them: the --addr words split at commas and, when
// they hold a block, a range, a list file or when --exclude is given, replaced by the
// addresses of their set (ascending, each once, then the host names). Plain addresses alone
// stay as given, in their order. False after saying why the words cannot be used.
[[nodiscard]] bool takeTargetOptions(CliOptions& options);

// --list-targets: the expanded set of --addr less --exclude, one address a line; nothing
// is contacted and nothing is written. 0, or 1 after saying why the words cannot be used.
[[nodiscard]] int listTargets(const CliOptions& options);

// The added options that contact nothing and need no credentials, without a batch command:
// --list-targets, else --history, run here and their status ends the call; unset when
// neither is given, with a batch command (whose history command takes --json from the
// call's context) or when the help is wanted.
[[nodiscard]] std::optional<int> runInspectionOptions(const CliOptions& options);

} // namespace ostrel::cmdline
