// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/atomicFile.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path)
{
    struct stat st
    {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

std::size_t entriesIn(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(ReplaceFileContents, NewAndReplacedFilesWithTheirModes)
{
    test::TempDir dir;
    const fs::path file = dir.path() / "ip.txt";
    ASSERT_TRUE(utils::replaceFileContents(file, "a\n", utils::LinkRule::OwnRegularFile, 0600));
    EXPECT_EQ(test::readFile(file), "a\n");
    EXPECT_EQ(modeOf(file), 0600u);

    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(utils::replaceFileContents(file, "b\n"));
    EXPECT_EQ(test::readFile(file), "b\n");
    EXPECT_EQ(modeOf(file), 0640u);
    EXPECT_EQ(entriesIn(dir.path()), 1u); // no temporary file left beside it
}

// A link keeps pointing where it did: the write lands in its target.
TEST(ReplaceFileContents, WritesThroughASymbolicLink)
{
    test::TempDir dir;
    fs::create_directory(dir.path() / "real");
    const fs::path target = dir.path() / "real" / "table";
    test::writeFile(target, "old\n");
    fs::create_symlink(target, dir.path() / "ip.txt");

    ASSERT_TRUE(utils::replaceFileContents(dir.path() / "ip.txt", "new\n"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "ip.txt"));
    EXPECT_EQ(test::readFile(target), "new\n");
    EXPECT_EQ(entriesIn(dir.path() / "real"), 1u);
}

TEST(ReplaceFileContents, AFailedWriteLeavesNothingBehind)
{
    test::TempDir dir;
    EXPECT_FALSE(utils::replaceFileContents(dir.path() / "missing" / "ip.txt", "x"));
    // A folder in the way of the rename: the old entry stays and the temporary file goes.
    fs::create_directory(dir.path() / "table");
    test::writeFile(dir.path() / "table" / "inside", "keep");
    EXPECT_FALSE(utils::replaceFileContents(dir.path() / "table", "x"));
    EXPECT_EQ(test::readFile(dir.path() / "table" / "inside"), "keep");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

} // namespace
} // namespace ostrel
