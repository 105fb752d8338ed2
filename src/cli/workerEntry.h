// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The worker side of the program: what a stoppable worker process runs (worker.h), in
// the tool itself or in the worker program ostrel-upgrade-worker, which is the same code
// without the window's libraries. A worker process is started for every guarded device
// command and readiness probe, so with many PDUs at once its start-up is much of the
// tool's work: the worker program loads half the libraries the tool does and starts in
// about half the time.
#pragma once

#include <filesystem>

namespace ostrel {

inline constexpr const char* kWorkerProgramName = "ostrel-upgrade-worker";

// Runs the worker when the arguments start one (exitStatus its status) and returns true;
// false, having done nothing, for any other start.
[[nodiscard]] bool runWorkerIfRequested(int argc, char** argv, int& exitStatus);

// The worker program to use for a tool at `executable`: beside it (a build tree), else
// <prefix>/lib/ostrel-upgrade-tool/ for a tool in <prefix>/bin; empty when neither is an
// executable file (the tool's workers are then the tool itself).
[[nodiscard]] std::filesystem::path workerProgramFor(const std::filesystem::path& executable);

// Makes the stoppable workers of this process run the worker program, when there is one.
void useWorkerProgram();

// The tool a worker program at `workerProgram` works for, the inverse of
// workerProgramFor: <prefix>/bin/ostrel-upgrade-tool for one in
// <prefix>/lib/ostrel-upgrade-tool, else the tool beside it.
[[nodiscard]] std::filesystem::path toolProgramFor(const std::filesystem::path& workerProgram);

} // namespace ostrel
