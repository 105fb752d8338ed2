// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The window's firmware release choices, read from a pduReleases folder.

#include "window/firmwareReleases.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ostrel::window {
namespace {

namespace fs = std::filesystem;

// Checks how the subfolders of pduReleases become the window's choices, and which log line a
// rejected one gets. This helper builds one release folder; a null image leaves it without a file.
void folder(const fs::path& root, const std::string& name, const char* image)
{
    fs::create_directories(root / name);
    if (image)
        std::ofstream(root / name / image) << "image";
}

TEST(FirmwareReleases, ReleasesInNumericOrderAndTheOthersNamedInTheLog)
{
    test::TempDir dir;
    const fs::path root = dir.path() / "pduReleases";
    folder(root, "3.10.0", "QUORVEX.FW");
    folder(root, "3.9.1", "QUORVEX.FW");
    folder(root, "3.9.1.2", "QUORVEX.FW");
    folder(root, "3..4", "QUORVEX.FW");
    folder(root, "notes", nullptr);
    // On a file system that tells letter case apart, this name is not the expected one, so the
    // release is refused.
    folder(root, "3.11.0", "quorvex.fw");
    folder(root, "3.12.0", nullptr);
    fs::create_directories(root / "3.13.0" / "QUORVEX.FW"); // a folder, not an image

    ReleaseChoices releases = firmwareReleaseChoices(root);
    // Parts compare as numbers: 3.9.1 comes before 3.10.0, which text order would reverse, and
    // before its own extension 3.9.1.2. The empty part in "3..4" is accepted.
    EXPECT_EQ(releases.choices,
              (std::vector<std::string>{"PDU: 3..4", "PDU: 3.9.1", "PDU: 3.9.1.2", "PDU: 3.10.0"}));
    // Directory order is unspecified. Sorted, "Ignoring directory" precedes "Ignoring invalid",
    // which puts the line about notes last.
    std::sort(releases.errors.begin(), releases.errors.end());
    ASSERT_EQ(releases.errors.size(), 4u);
    for (const char* name : {"3.11.0", "3.12.0", "3.13.0"})
        EXPECT_NE(std::find(releases.errors.begin(), releases.errors.end(),
                            std::string("pduReleases: Ignoring directory ") + name +
                                " that has an inacessible QUORVEX.FW file: the file is either "
                                "missing, or is stored on a case-comparing file system and the "
                                "filename is not exactly QUORVEX.FW.)"),
                  releases.errors.end())
            << name;
    EXPECT_EQ(releases.errors.back(), "pduReleases: Ignoring invalid firmware version: notes");
}

// A missing folder is not an error: there is nothing to choose and nothing to log.
TEST(FirmwareReleases, AMissingFolderGivesNoChoice)
{
    test::TempDir dir;
    ReleaseChoices releases = firmwareReleaseChoices(dir.path() / "pduReleases");
    EXPECT_TRUE(releases.choices.empty());
    EXPECT_TRUE(releases.errors.empty());
}

} // namespace
} // namespace ostrel::window
