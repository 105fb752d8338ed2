// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/upgrade/imageManifest.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace ostrel::upgrade {
namespace {

namespace fs = std::filesystem;

// SHA-256 of "abc" and of "abd".
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kAbd = "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9";

// Two blanks mark text mode, a blank and a star binary mode. Upper-case digits come back in lower
// case, a name may contain a blank, empty lines are skipped, and the last line needs no line end.
TEST(ImageManifest, ReadsBothFormsOfSha256sumLines)
{
    const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    const ManifestParse parsed =
        parseManifest(kAbc + "  QUORVEX.FW\n" + upper + " *other file.bin\r\n\n" + kAbd + "  last");
    ASSERT_TRUE(parsed.entries) << parsed.problem;
    EXPECT_EQ(*parsed.entries,
              (std::vector<ManifestEntry>{
                  {kAbc, "QUORVEX.FW"}, {kAbc, "other file.bin"}, {kAbd, "last"}}));
    // An empty list is a value without entries, whereas a malformed one gives no value.
    EXPECT_EQ(parseManifest("").entries, std::vector<ManifestEntry>{});
}

TEST(ImageManifest, NamesTheFirstMalformedLine)
{
    const std::string digest = kAbc;
    for (const std::string& bad : {
             digest.substr(1) + "  QUORVEX.FW",       // 63 digits
             digest + "0  QUORVEX.FW",                // 65 digits
             "g" + digest.substr(1) + "  QUORVEX.FW", // not hex
             digest + " QUORVEX.FW",                  // one blank, no mode
             digest + "\tQUORVEX.FW",                 // tab
             digest + "  ",                           // no name
             "SHA256 (QUORVEX.FW) = " + digest,       // BSD tag form
             "# " + digest + "  QUORVEX.FW",          // no comments in the list
         }) {
        // The bad line is the third because the empty line before it counts too. One bad line
        // voids the whole list, although the first line is fine.
        const ManifestParse parsed = parseManifest(digest + "  fine\n\n" + bad + "\n");
        EXPECT_FALSE(parsed.entries) << bad;
        EXPECT_NE(parsed.problem.find("line 3"), std::string::npos) << parsed.problem;
    }
}

// A release folder in a working directory of its own.
class ReleaseFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_old = fs::current_path();
        fs::current_path(m_dir.path());
        fs::create_directories("pduReleases/3.2.0");
    }
    void TearDown() override { fs::current_path(m_old); }
    static void image(const std::string& text, const std::string& name = "QUORVEX.FW")
    {
        test::writeFile(fs::path("pduReleases/3.2.0") / name, text);
    }
    static void manifest(const std::string& text, const std::string& name = "SHA256SUMS")
    {
        test::writeFile(fs::path("pduReleases/3.2.0") / name, text);
    }

    test::TempDir m_dir;
    fs::path m_old;
};

TEST_F(ReleaseFolder, JudgesTheImageByItsList)
{
    struct Case
    {
        const char* name;
        std::string list;    // empty: no SHA256SUMS
        bool required;       // --require-manifest
        const char* refusal; // a part of the refusal line; null: accepted
    };
    const Case cases[] = {
        {"listed and matching", kAbc + "  QUORVEX.FW\n", false, nullptr},
        {"listed in binary mode", kAbc + " *QUORVEX.FW\n", true, nullptr},
        {"names differ in letter case only", kAbc + "  Quorvex.fw\n", false, nullptr},
        {"other digest", kAbd + "  QUORVEX.FW\n", false, "does not match"},
        {"matches one line, not the other", kAbc + "  QUORVEX.FW\n" + kAbd + "  QUORVEX.FW\n",
         false, "does not match"},
        {"not listed", kAbc + "  OTHER.FW\n", false, "is not listed in"},
        {"empty list", "\n", false, "is not listed in"},
        {"malformed", kAbc + "  QUORVEX.FW\nbad\n", false, "malformed: line 2"},
        {"no list", "", false, nullptr},
        {"no list but one required", "", true, "is missing"},
    };
    for (const Case& c : cases) {
        image("abc");
        fs::remove("pduReleases/3.2.0/SHA256SUMS");
        if (!c.list.empty())
            manifest(c.list);
        const std::optional<std::string> refusal = imageRejection("3.2.0", c.required);
        if (!c.refusal) {
            EXPECT_FALSE(refusal) << c.name << ": " << *refusal;
            continue;
        }
        ASSERT_TRUE(refusal) << c.name;
        EXPECT_NE(refusal->find(c.refusal), std::string::npos) << c.name << ": " << *refusal;
        EXPECT_NE(refusal->find("pduReleases/3.2.0/"), std::string::npos) << *refusal;
    }
}

TEST_F(ReleaseFolder, FindsTheListWhateverItsLetterCase)
{
    image("abc", "quorvex.fw");
    manifest(kAbd + "  QUORVEX.FW\n", "sha256sums");
    const std::optional<std::string> refusal = imageRejection("3.2.0", false);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("pduReleases/3.2.0/quorvex.fw does not match"), std::string::npos)
        << *refusal;
}

// The digest is kept while the file stays as it was, and taken again once it changes.
TEST_F(ReleaseFolder, AReplacedImageIsReadAgain)
{
    image("abc");
    manifest(kAbc + "  QUORVEX.FW\n");
    EXPECT_EQ(imageDigest("pduReleases/3.2.0/QUORVEX.FW"), kAbc);
    EXPECT_FALSE(imageRejection("3.2.0", false));
    image("abd"); // same size: only the time tells
    fs::last_write_time("pduReleases/3.2.0/QUORVEX.FW",
                        fs::last_write_time("pduReleases/3.2.0/QUORVEX.FW") +
                            std::chrono::seconds(2));
    EXPECT_EQ(imageDigest("pduReleases/3.2.0/QUORVEX.FW"), kAbd);
    EXPECT_TRUE(imageRejection("3.2.0", false));
    EXPECT_FALSE(imageDigest("pduReleases/3.2.0/MISSING.FW"));
}

} // namespace
} // namespace ostrel::upgrade
