// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The addresses the operator hands the command line, checked before anything is done
// with them (ostrel/common/deviceAddress.h says why): the words of --addr, in which a
// comma separates addresses, and the device table a command is about to work on. The
// refusals go through the console output, so that in window mode the results pane shows
// them as well. Main thread only.
#pragma once

#include "cli/cliCommands.h"

#include <optional>
#include <string>

namespace ostrel::cmdline {

// The --addr words (or those of `option`), each word that holds commas replaced by the items
// between them, with one line on standard error for each such word. Unset after a line
// naming each word that has an empty item.
[[nodiscard]] std::optional<Words> splitAddrWords(const Words& words,
                                                  const std::string& option = "--addr");

// True when every entry may be used as an address; otherwise false after one line
// "Error: <source>: <why>" for each entry that may not (addressProblem).
[[nodiscard]] bool addressesUsable(const DeviceList& addresses, const std::string& source);

} // namespace ostrel::cmdline
