// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/workerEntry.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

void place(const fs::path& path, mode_t mode)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Beside the tool first (a build tree), then the installed layout; a file that cannot be
// run, or a folder of that name, is passed over, and without one the tool is its own
// worker. The worker program finds the tool it works for the other way round.
TEST(WorkerProgram, BesideTheToolFirstThenTheInstalledLibFolder)
{
    test::TempDir dir;
    const fs::path tool = dir.path() / "prefix" / "bin" / "ostrel-upgrade-tool";
    const fs::path beside = tool.parent_path() / kWorkerProgramName;
    const fs::path installed =
        dir.path() / "prefix" / "lib" / "ostrel-upgrade-tool" / kWorkerProgramName;
    place(tool, 0755);
    EXPECT_EQ(workerProgramFor(tool), fs::path());

    place(installed, 0644);
    EXPECT_EQ(workerProgramFor(tool), fs::path()) << "not executable";
    ASSERT_EQ(::chmod(installed.c_str(), 0755), 0);
    EXPECT_EQ(workerProgramFor(tool), installed);

    fs::create_directories(beside);
    EXPECT_EQ(workerProgramFor(tool), installed) << "a folder is no program";
    fs::remove(beside);
    place(beside, 0755);
    EXPECT_EQ(workerProgramFor(tool), beside);
    EXPECT_EQ(workerProgramFor(fs::path()), fs::path());

    // And back: the tool whose shipped files and libraries the worker program uses.
    EXPECT_EQ(toolProgramFor(installed), tool);
    EXPECT_EQ(toolProgramFor(beside), tool);
}

} // namespace
} // namespace ostrel
