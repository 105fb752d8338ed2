// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Start-up and the application's identity: console handling, the optional
// operator-supplied SSH library, the application log, the start banner and the choice
// between the window and the command line. Runs once, on the main thread.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

// The program entry after the worker hand-off: returns the process's exit status.
int programEntry(int argc, char** argv);

} // namespace ostrel
