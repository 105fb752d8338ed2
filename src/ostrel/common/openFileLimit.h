// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The process's open-file (descriptor) limit. Each PDU worked on at once holds the
// sockets of its sessions and the pipes of its stoppable worker processes, so a run with
// many workers needs a soft limit above the usual 1024: it is raised as far as the run
// needs, never past the hard limit, and a worker count the hard limit cannot hold is
// refused before the run starts. Every wait of the tool (net-snmp's large descriptor sets,
// poll elsewhere) takes descriptors numbered 1024 and above. POSIX only; call these at
// start-up, before the workers exist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

// What one PDU worked on at once may hold at its peak (its SSH, FTPS, SNMP and web
// sockets, a stoppable worker's pipes and process descriptor, with room to spare), and
// what the rest of the process holds (logs, journal, trust store, libraries, the window).
inline constexpr std::uint64_t kOpenFilesPerWorker = 10;
inline constexpr std::uint64_t kOpenFilesBesideWorkers = 128;
// The soft limit every start raises a lower one to (as far as the hard limit allows).
inline constexpr std::uint64_t kOpenFilesAtStart = 1024;

// The soft limit a run of `workers` at once needs, beside the descriptors open now.
[[nodiscard]] std::uint64_t openFilesNeededFor(int workers);

// Raises the soft limit to `wanted` as far as the hard limit allows; a higher soft limit
// stays. For the start of the tool and of its worker program.
void raiseOpenFileLimit(std::uint64_t wanted = kOpenFilesAtStart);

// Raises the soft limit to what `workers` at once need. When the hard limit is lower,
// changes nothing and returns the one line that says so.
[[nodiscard]] std::optional<std::string> openFileLimitFor(int workers);

} // namespace ostrel
