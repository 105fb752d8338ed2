// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/resources.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The folder files/ beside the executable wins; else the installed data folder found
// from <prefix>/bin; with neither the executable's folder stays (and reads fail).
TEST(Resources, FilesBesideTheExecutableFirstThenTheInstalledDataFolder)
{
    struct Case
    {
        bool beside;
        bool installed;
        const char* expected; // below the prefix
    };
    const Case cases[] = {
        {true, true, "bin"},
        {false, true, "share/ostrel-upgrade-tool"},
        {true, false, "bin"},
        {false, false, "bin"},
    };
    for (const auto& c : cases) {
        test::TempDir prefix;
        fs::create_directories(prefix.path() / "bin");
        if (c.beside)
            fs::create_directories(prefix.path() / "bin" / "files");
        if (c.installed)
            fs::create_directories(prefix.path() / "share" / "ostrel-upgrade-tool" / "files");
        EXPECT_EQ(resourceDirectoryFor(prefix.path() / "bin"), prefix.path() / c.expected)
            << c.beside << c.installed;
    }
}

} // namespace
} // namespace ostrel
