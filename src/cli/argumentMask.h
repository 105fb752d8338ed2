// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Hiding secrets given on the command line from other processes: ps and /proc/PID/cmdline
// read the process's own argument strings, so those strings are overwritten in place.
// Main thread only, once the arguments have been copied and parsed.
#pragma once

#include <cstddef>
#include <vector>

namespace ostrel {

// A secret in the argument strings: argv[index] from `offset` to its end.
struct ArgumentSecret
{
    int index = 0;
    std::size_t offset = 0;
};

inline constexpr const char* kMaskedSecret = "********";

// Replaces each secret with "********". The arguments keep their order and number; when
// the strings lie one after the other (as the kernel passes them) later arguments move
// and argv's pointers follow them, the spare bytes at the end becoming zeros. Where that
// leaves no room (a secret shorter than the mask), each secret's own characters become
// '*' instead. Out-of-range secrets are passed over.
void maskArguments(int argc, char** argv, const std::vector<ArgumentSecret>& secrets);

} // namespace ostrel
