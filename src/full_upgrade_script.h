// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The command-line interface: options, the prompt loop, batch commands, dashed mode.
// Runs on the main thread.
#pragma once

#include "cli/cliCommands.h"

namespace ostrel {

// The whole command-line interface. Ends the process itself with the command's status.
[[noreturn]] void cli(int argc, char** argv);

using cmdline::help;
using cmdline::Run_one_command;
using cmdline::version;

} // namespace ostrel
