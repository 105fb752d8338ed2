// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/workFolderLock.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::cmdline {
namespace {

namespace fs = std::filesystem;

// A second lock of the folder is refused, naming the holder; the lock file keeps the
// holder's process id only while the lock lives.
TEST(FolderLock, OneHolderAtATimeNamedInTheRefusal)
{
    test::TempDir dir;
    const fs::path file = dir.path() / kWorkFolderLockFile;
    std::string problem;
    {
        std::optional<FolderLock> first = FolderLock::take(dir.path(), problem);
        ASSERT_TRUE(first) << problem;
        EXPECT_EQ(test::readFile(file), std::to_string(getpid()) + "\n");
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);

        EXPECT_FALSE(FolderLock::take(dir.path(), problem));
        EXPECT_EQ(problem, "Error: another run of the tool is working in this folder (process " +
                               std::to_string(getpid()) + "); try again once it has ended");
    }
    EXPECT_EQ(test::readFile(file), "");
    EXPECT_TRUE(FolderLock::take(dir.path(), problem)) << problem;
}

// A link or a special file planted in the lock file's place is neither followed nor opened.
TEST(FolderLock, RefusesALinkOrASpecialFile)
{
    test::TempDir dir;
    const fs::path file = dir.path() / kWorkFolderLockFile;
    const fs::path target = dir.path() / "target";
    test::writeFile(target, "kept");
    fs::create_symlink(target, file);
    std::string problem;
    EXPECT_FALSE(FolderLock::take(dir.path(), problem));
    EXPECT_EQ(problem, "Error: the working folder cannot be locked: " + file.string() +
                           " is not a regular file");
    EXPECT_EQ(test::readFile(target), "kept");

    fs::remove(file);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(FolderLock::take(dir.path(), problem));
    EXPECT_NE(problem.find("is not a regular file"), std::string::npos) << problem;
}

// Holds of one process share its lock, which ends with the last of them.
TEST(WorkFolderHold, NestedHoldsShareTheLock)
{
    test::TempDir dir;
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    std::string problem;
    {
        auto outer = holdWorkFolder();
        ASSERT_TRUE(outer);
        {
            auto inner = holdWorkFolder();
            EXPECT_TRUE(inner);
        }
        EXPECT_FALSE(FolderLock::take(".", problem)); // still held by the outer hold
    }
    EXPECT_TRUE(FolderLock::take(".", problem)) << problem;
    fs::current_path(old);
}

} // namespace
} // namespace ostrel::cmdline
