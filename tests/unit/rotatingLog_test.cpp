// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/rotatingLog.h"
#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::utils {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string records(int first, int last)
{
    std::string text;
    for (int n = first; n <= last; ++n)
        text += fmt::format("record {:02}\n", n);
    return text;
}

// One record of the test with several processes: 50 bytes, the line end included.
std::string recordOf(int process, int number)
{
    return fmt::format("process {} record {:03} {:29}\n", process, number, "");
}

mode_t modeOf(const fs::path& path)
{
    struct stat at
    {};
    EXPECT_EQ(lstat(path.c_str(), &at), 0) << path;
    return at.st_mode;
}

TEST(RotatedLogName, KeepsTheExtensionLast)
{
    EXPECT_EQ(rotatedLogName("ssh-debug.log", 1), fs::path("ssh-debug.1.log"));
    EXPECT_EQ(rotatedLogName("ostrel-upgrade-tool-log.txt", 3),
              fs::path("ostrel-upgrade-tool-log.3.txt"));
}

// Records of 10 bytes, 100 to a file: each file is full before the next begins, the newest
// records are in the current file, and the oldest beyond the kept files are gone.
TEST(RotatingLog, KeepsTheNewestRecordsWithinTheLimitAndTheMode)
{
    test::TempDir dir;
    const fs::path log = dir.path() / "test.log";
    RotatingLogFile file(log, {.maxBytes = 100, .keptFiles = 2}, 0600);
    for (int n = 1; n <= 35; ++n)
        ASSERT_TRUE(file.append(records(n, n)));
    EXPECT_EQ(readAll(log), records(31, 35));
    EXPECT_EQ(readAll(dir.path() / "test.1.log"), records(21, 30));
    EXPECT_EQ(readAll(dir.path() / "test.2.log"), records(11, 20));
    EXPECT_FALSE(fs::exists(dir.path() / "test.3.log"));
    for (const char* name : {"test.log", "test.1.log", "test.2.log"})
        EXPECT_EQ(modeOf(dir.path() / name) & 0777, 0600u) << name;
}

// Processes that append to one log at once, each with a descriptor of its own as the
// stoppable workers have: every record arrives once and whole, and no file passes its
// limit, however the rotations of the processes meet.
TEST(RotatingLog, SeveralProcessesLoseNoRecord)
{
    test::TempDir dir;
    const fs::path log = dir.path() / "shared.log";
    constexpr int kProcesses = 4;
    constexpr int kRecords = 150;
    constexpr LogRotation kRotation{.maxBytes = 1024, .keptFiles = 200};
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int n = 0; n < kRecords; ++n)
                ok = RotatingLogFile(log, kRotation, 0600).append(recordOf(p, n)) && ok;
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> seen;
    std::size_t lines = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string text = readAll(entry.path());
        EXPECT_LE(text.size(), kRotation.maxBytes) << entry.path();
        std::istringstream in(text);
        for (std::string line; std::getline(in, line); ++lines) {
            EXPECT_EQ(line.size() + 1, recordOf(0, 0).size()) << line;
            seen.insert(line);
        }
    }
    EXPECT_EQ(lines, std::size_t{kProcesses * kRecords});
    EXPECT_EQ(seen.size(), lines);
}

// A link planted where the first rotated file goes: the rotation replaces the link, and
// the file it pointed to is left as it was.
TEST(RotatingLog, ANamePlantedForARotatedFileIsReplacedNotWrittenThrough)
{
    test::TempDir dir;
    const fs::path log = dir.path() / "test.log";
    const fs::path victim = dir.path() / "victim";
    std::ofstream(victim) << "not a log\n";
    fs::create_symlink(victim, dir.path() / "test.1.log");
    RotatingLogFile file(log, {.maxBytes = 100, .keptFiles = 2}, 0600);
    for (int n = 1; n <= 15; ++n)
        ASSERT_TRUE(file.append(records(n, n)));
    EXPECT_EQ(readAll(victim), "not a log\n");
    EXPECT_TRUE(S_ISREG(modeOf(dir.path() / "test.1.log")));
    EXPECT_EQ(readAll(dir.path() / "test.1.log"), records(1, 10));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "test.2.log"));
}

} // namespace
} // namespace ostrel::utils
