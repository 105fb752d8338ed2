// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/requestChecks.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace ostrel::cmdline {
namespace {

namespace fs = std::filesystem;

class RequestChecks : public testing::Test
{
protected:
    void SetUp() override
    {
        m_old = fs::current_path();
        fs::current_path(m_dir.path());
    }
    void TearDown() override { fs::current_path(m_old); }

    static void image(const std::string& release, const char* name = "QUORVEX.FW")
    {
        fs::create_directories("pduReleases/" + release);
        test::writeFile("pduReleases/" + release + "/" + name, "image");
    }

    test::TempDir m_dir;
    fs::path m_old;
};

// The releases are those with an image, in release order (3.10.0 after 3.2.0), whatever the
// letter case of the image's name.
TEST_F(RequestChecks, AMissingImageNamesTheReleasesHeldInReleaseOrder)
{
    image("3.10.0");
    image("3.2.0", "quorvex.fw");
    fs::create_directories("pduReleases/2.3.27"); // no image
    image("notes");
    EXPECT_EQ(releasesHeld(), (std::vector<std::string>{"3.2.0", "3.10.0"}));
    EXPECT_EQ(missingImageNotice("2.3.27"),
              "Firmware image for 2.3.27 not found in pduReleases; it holds: 3.2.0, 3.10.0");
    EXPECT_EQ(missingImageNotice("3.2.0"), std::nullopt);
    EXPECT_EQ(missingImageNotice("../3.2.0"), std::nullopt); // refused as a problem instead
    EXPECT_EQ(
        requestProblems(RunRequest{.release = "3.2.x", .reads = {}, .writes = {}, .addresses = {}}),
        (std::vector<std::string>{"Error: the requested firmware version \"3.2.x\" is not "
                                  "a release number such as 3.2.0"}));

    fs::remove_all("pduReleases");
    EXPECT_EQ(missingImageNotice("3.2.0"),
              "Firmware image for 3.2.0 not found in pduReleases; it holds no release");
}

// A named pipe in a file's place is refused without waiting for a writer.
TEST_F(RequestChecks, FilesAreReadAndWrittenOnlyAsRegularFiles)
{
    ASSERT_EQ(mkfifo("conf.ini", 0600), 0);
    fs::create_directory("report.json");
    const RunRequest request{
        .release = std::nullopt,
        .reads = {{"the conf.ini file", "conf.ini", 1024}},
        .writes = {{"the report report.json", "report.json"}, {"the passed file p.txt", "p.txt"}},
        .addresses = {}};
    EXPECT_EQ(requestProblems(request),
              (std::vector<std::string>{
                  "Error: the conf.ini file cannot be read: conf.ini is a FIFO, not a regular file",
                  "Error: the report report.json cannot be written: it is a folder"}));
}

} // namespace
} // namespace ostrel::cmdline
