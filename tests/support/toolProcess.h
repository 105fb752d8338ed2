// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The tool itself as a process of a test, in command-line mode. For the test executables
// that are given the tool's path (OSTREL_TOOL_PATH).
#pragma once

#include "support/processRunner.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::test {

// "--nogui" and `args` in `dir`, the pauses scaled by `timeScale`, ended after `timeout`.
inline ProcessResult runTool(const std::filesystem::path& dir, std::vector<std::string> args,
                             const std::string& timeScale = "0.05",
                             std::chrono::seconds timeout = std::chrono::seconds(180))
{
    args.insert(args.begin(), {OSTREL_TOOL_PATH, "--nogui"});
    ProcessOptions o;
    o.workDir = dir;
    o.env["OSTREL_TIME_SCALE"] = timeScale;
    o.timeout = timeout;
    return runProcess(args, o);
}

} // namespace ostrel::test
