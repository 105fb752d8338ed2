// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The history of one PDU from the run journals in ostrel-runs (ostrel/bulk/pduHistory.h):
// the command history and the option --history, as lines for the operator or, with --json,
// one JSON document for scripts. Texts a PDU sent (error lines) are shown with control
// characters escaped. Reads files only, contacts nothing. Main thread only.
#pragma once

#include "cli/cliCommands.h"

#include <string>

namespace ostrel::cmdline {

// Prints the history of `address`: 0, also when no journal records it; 1 after a line
// saying why the address is not one PDU's.
[[nodiscard]] int showHistory(const std::string& address, bool json);

// The command: `history <IP address>`, the address asked for when missing; JSON with a
// third word --json or the option --json.
[[nodiscard]] int historyCommand(const CommandCall& call);

} // namespace ostrel::cmdline
