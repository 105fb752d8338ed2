// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/upgrade/ciSearchFilename.h"
#include "ostrel/upgrade/upgradePlan.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel::upgrade {
namespace {

// EXPECT records a failure that names the text and lets the test go on, so an unparsable version
// reads as release 0 rather than as an empty optional. The fallback is built on each call, because
// value_or evaluates its argument first; "0" therefore has to stay parsable.
ReleaseVersion v(const char* text)
{
    auto parsed = ReleaseVersion::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(*ReleaseVersion::parse("0"));
}

TEST(ReleaseVersion, OrdersNumberByNumberWithMissingNumbersAsZero)
{
    // Each pair is compared number by number, not as text: 2.3.27 is above 2.3.3 because 27 > 3,
    // and 10 is above 9.99.99 on the first number alone. The last row uses 2^64 - 1, the largest
    // unsigned 64-bit value, which still has to parse and order correctly.
    struct Case
    {
        const char* a;
        const char* b;
        int order; // -1 a below b, 0 equal, 1 above
    } cases[] = {
        {"3.1", "3.1.0", 0},     {"3.1.0.0", "3.1", 0},  {"03.01.000", "3.1", 0},
        {"2.3.27", "2.3.3", 1},  {"3.10.0", "3.9.1", 1}, {"3.9.1", "3.9.1.2", -1},
        {"2.2.0", "2.3.27", -1}, {"3.2.0", "3.1.1", 1},  {"10", "9.99.99", 1},
        {"0.0.1", "0", 1},       {"3.1.1", "3.1.1", 0},  {"1.2.18446744073709551615", "1.2.0", 1},
    };
    for (const auto& c : cases) {
        const auto order = v(c.a) <=> v(c.b);
        // The result of <=> can be compared with literal 0 but not printed or matched with an int,
        // so it is folded into -1, 0 or 1 first.
        const int got = order < 0 ? -1 : order > 0 ? 1 : 0;
        EXPECT_EQ(got, c.order) << c.a << " vs " << c.b;
    }
}

TEST(ReleaseVersion, AcceptsOnlyDottedNumbersAndNormalisesThem)
{
    // Leading zeros go from each number, but the count of numbers stays: "03.2.00" keeps three and
    // "3.1" is not padded to "3.1.0", although both spellings compare equal.
    EXPECT_EQ(v("03.2.00").normalised(), "3.2.0");
    EXPECT_EQ(v("3.1").normalised(), "3.1");
    EXPECT_EQ(v("2.3.27").normalised(), "2.3.27");
    // Signs, blanks, suffixes, empty numbers and path characters all make the parse fail as a
    // whole; no leading part is accepted. The last entry starts with twenty nines, which is above
    // 2^64 - 1, so overflow has to be refused instead of wrapping to a small number.
    for (const char* bad :
         {"", ".", "3.", ".3", "3..1", "3.2.0-rc1", "v3.2.0", " 3.2.0", "3.2.0 ", "3,2,0", "-1.0",
          "+1.0", "3.2.x", "../3.2.0", "3.2/0", "99999999999999999999.0"})
        EXPECT_FALSE(ReleaseVersion::parse(bad).has_value()) << '"' << bad << '"';
}

TEST(UpgradePlan, FollowsTheReleaseHistoryOfEveryChainMember)
{
    using D = UpgradePlan::Decision;
    using K = PlanStep::Kind;
    // A reformat installs nothing, so its version is empty; the comparison of whole step lists
    // relies on that.
    const PlanStep reformat{K::Reformat, PassRole::Final, ""};
    auto pass = [](PassRole role, const char* version) { return PlanStep{K::Pass, role, version}; };
    // The target is installed twice, once before the reformat and once after it. The rows below
    // place the boundary: 3.0.0 to 3.2.0 takes this route, while 3.1.1 to 3.2.0 needs a single
    // pass. A start at 2.2.0 gets 2.3.27 in front, but 2.3.27 itself does not.
    const std::vector<PlanStep> viaReformat{pass(PassRole::PreUpgrade, "3.2.0"), reformat,
                                            pass(PassRole::Final, "3.2.0")};
    const std::vector<PlanStep> reformatThenInstall{reformat, pass(PassRole::Final, "3.2.0")};
    struct Case
    {
        std::vector<const char*> chain; // PDU 1 first
        const char* requested;
        bool allowDowngrade;
        D decision;
        std::vector<PlanStep> steps;
        // Being last with a default lets rows without a leftover reformat omit it.
        bool reformatPending = false;
    } cases[] = {
        {{"2.2.0"},
         "3.2.0",
         false,
         D::Upgrade,
         {pass(PassRole::Intermediate, "2.3.27"), pass(PassRole::PreUpgrade, "3.2.0"), reformat,
          pass(PassRole::Final, "3.2.0")}},
        {{"2.3.27"}, "3.2.0", false, D::Upgrade, viaReformat},
        {{"3.0.0"}, "3.2.0", false, D::Upgrade, viaReformat},
        {{"2.2.0"},
         "3.1.1",
         false,
         D::Upgrade,
         {pass(PassRole::Intermediate, "2.3.27"), pass(PassRole::PreUpgrade, "3.1.1"), reformat,
          pass(PassRole::Final, "3.1.1")}},
        {{"3.1.1"}, "3.2.0", false, D::Upgrade, {pass(PassRole::Final, "3.2.0")}},
        {{"2.2.0"}, "2.3.30", false, D::Upgrade, {pass(PassRole::Final, "2.3.30")}},
        {{"2.2.0"}, "2.3.27", false, D::Upgrade, {pass(PassRole::Final, "2.3.27")}},
        {{"3.2.0"}, "3.2.0", false, D::NotNecessary, {}},
        {{"3.2"}, "3.2.0", false, D::NotNecessary, {}},
        {{"3.2.0"}, "3.1.1", false, D::RefusedDowngrade, {}},
        {{"3.2.0"}, "3.1.1", true, D::Upgrade, {pass(PassRole::Final, "3.1.1")}},
        // A downgrade never goes through the reformat: the comparisons use the running release.
        {{"3.2.0"}, "2.2.0", true, D::Upgrade, {pass(PassRole::Final, "2.2.0")}},
        // The requested text is installed as the operator wrote it.
        {{"3.1.1"}, "3.02.0", false, D::Upgrade, {pass(PassRole::Final, "3.02.0")}},
        // A chain needs something while any member does, and takes the oldest member's path.
        {{"3.2.0", "3.1.1"}, "3.2.0", false, D::Upgrade, {pass(PassRole::Final, "3.2.0")}},
        {{"3.1.1", "3.2.0"}, "3.2.0", false, D::Upgrade, {pass(PassRole::Final, "3.2.0")}},
        {{"3.2.0", "2.3.27"}, "3.2.0", false, D::Upgrade, viaReformat},
        {{"3.2.0", "3.2", "3.2.0.0"}, "3.2.0", false, D::NotNecessary, {}},
        // One installation reaches every member: a newer one makes it a downgrade.
        {{"3.1.1", "3.3.0"}, "3.2.0", false, D::RefusedDowngrade, {}},
        {{"3.1.1", "3.3.0"}, "3.2.0", true, D::Upgrade, {pass(PassRole::Final, "3.2.0")}},
        // A reformat left over from an earlier run is done first, also at the target.
        {{"3.2.0"}, "3.2.0", false, D::Upgrade, reformatThenInstall, true},
        {{"3.2.0", "3.2.0"}, "3.2.0", false, D::Upgrade, reformatThenInstall, true},
        {{"3.2.0"}, "3.3.0", false, D::Upgrade, {reformat, pass(PassRole::Final, "3.3.0")}, true},
        {{"3.2.0"}, "3.1.1", false, D::RefusedDowngrade, {}, true},
        // ...but not where the path has its own reformat or leaves the new file system.
        {{"2.3.27"}, "3.2.0", false, D::Upgrade, viaReformat, true},
        {{"2.3.27"}, "2.3.30", false, D::Upgrade, {pass(PassRole::Final, "2.3.30")}, true},
        {{"3.2.0"}, "3.0.0", true, D::Upgrade, {pass(PassRole::Final, "3.0.0")}, true},
    };
    for (const auto& c : cases) {
        ChainReleases chain;
        for (const char* running : c.chain)
            chain.running.push_back(v(running));
        chain.reformatPending = c.reformatPending;
        // The request goes in twice: parsed for the comparisons and as text for the steps. That is
        // how "3.02.0" can compare as 3.2.0 and still appear unchanged in the final pass.
        const UpgradePlan plan = planUpgrade(chain, v(c.requested), c.requested, c.allowDowngrade);
        // All rows share one test body, so this text is what tells a failing row apart, for
        // example a chain followed by " -> 3.2.0 pending".
        const std::string trace =
            ::testing::PrintToString(std::vector<std::string>(c.chain.begin(), c.chain.end())) +
            " -> " + c.requested + (c.reformatPending ? " pending" : "");
        EXPECT_EQ(plan.decision, c.decision) << trace;
        EXPECT_EQ(plan.steps, c.steps) << trace;
    }
}

// Where both texts parse, "3.2" and "3.2.0" are the same release. A suffix such as "-beta" does
// not parse, so the text decides: it equals itself but not "3.2.0". An empty text matches no real
// release in the same way.
TEST(UpgradePlan, SameReleaseComparesVersionsAndFallsBackToText)
{
    EXPECT_TRUE(sameRelease("3.2", "3.2.0"));
    EXPECT_FALSE(sameRelease("3.1.1", "3.2.0"));
    EXPECT_TRUE(sameRelease("3.2.0-beta", "3.2.0-beta"));
    EXPECT_FALSE(sameRelease("3.2.0-beta", "3.2.0"));
    EXPECT_FALSE(sameRelease("", "3.2.0"));
}

// After a reboot: a member on the pass's target or still on its release is as planned; any
// other release (older or not) is not, and neither is a release for a member the plan did
// not know.
TEST(UpgradePlan, NamesTheFirstMemberOnAReleaseThePlanDidNotExpect)
{
    using Found = std::vector<std::optional<std::string>>;
    using Expected = std::vector<std::string>;
    const std::optional<std::string> none;
    struct Case
    {
        const char* name;
        Found found;
        Expected expected;
        std::optional<std::string> target;
        std::optional<UnexpectedRelease> unexpected;
    } cases[] = {
        {"reached", {"3.2.0", "3.2"}, {"3.1.1", "3.1.1"}, "3.2.0", std::nullopt},
        {"still on its release", {"3.1.1", "3.2.0"}, {"3.1.1", "3.1.1"}, "3.2.0", std::nullopt},
        {"came back older", {"3.0.0"}, {"3.1.1"}, "3.2.0", UnexpectedRelease{1, "3.0.0"}},
        {"second member elsewhere",
         {"3.2.0", "3.1.5"},
         {"3.1.1", "3.1.1"},
         "3.2.0",
         UnexpectedRelease{2, "3.1.5"}},
        {"unread members say nothing",
         {std::nullopt, "3.1.1"},
         {"3.1.1", "3.1.1"},
         "3.2.0",
         std::nullopt},
        {"a member the plan did not know",
         {"3.2.0", "3.1.1"},
         {"3.1.1"},
         "3.2.0",
         UnexpectedRelease{2, "3.1.1"}},
        {"after a reformat, as before", {"3.2.0"}, {"3.2.0"}, none, std::nullopt},
        {"after a reformat, older", {"3.0.0"}, {"3.2.0"}, none, UnexpectedRelease{1, "3.0.0"}},
        {"a text that is no release",
         {"3.2.0-rc"},
         {"3.1.1"},
         "3.2.0",
         UnexpectedRelease{1, "3.2.0-rc"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unexpectedRelease(c.found, c.expected, c.target), c.unexpected) << c.name;
}

// Runs each test inside its own temporary directory, so that relative paths such as
// pduReleases/... resolve there. The working directory belongs to the whole process, so these
// tests must not share a process with threads that depend on it.
class CiSearchFilename : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must be saved before the change below, or TearDown would return to the temporary
        // directory.
        m_cwd = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
    }
    // Runs before the fixture's members are destroyed, so the process has left the directory by
    // the time m_dir goes.
    void TearDown() override { std::filesystem::current_path(m_cwd); }
    // Creates the missing parent directories first, since opening a file does not. The temporary
    // stream closes at the end of its statement, so the file is complete on return.
    static void touch(const std::filesystem::path& file)
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "image";
    }

    test::TempDir m_dir;
    std::filesystem::path m_cwd;
};

TEST_F(CiSearchFilename, FindsEveryComponentIgnoringLetterCase)
{
    touch("PDUreleases/3.2.0/quorvex.fw");
    // Both the top directory and the file differ in case from the built path; the result carries
    // the names found on disk and stays relative.
    EXPECT_EQ(ciSearchFilename(firmwareImagePath("3.2.0")), "PDUreleases/3.2.0/quorvex.fw");
    EXPECT_EQ(firmwareImagePath("3.2.0"), "pduReleases/3.2.0/QUORVEX.FW");
}

// Needs a case-sensitive file system, because the three files differ in letter case alone.
TEST_F(CiSearchFilename, PrefersTheExactNameThenTheFirstInNameOrder)
{
    touch("pduReleases/3.2.0/Quorvex.fw");
    touch("pduReleases/3.2.0/QUORVEX.FW");
    touch("pduReleases/3.2.0/quorvex.FW");
    EXPECT_EQ(ciSearchFilename(firmwareImagePath("3.2.0")), "pduReleases/3.2.0/QUORVEX.FW");
    std::filesystem::remove("pduReleases/3.2.0/QUORVEX.FW");
    // Of the two names left, "Quorvex.fw" sorts first because 'Q' (0x51) is below 'q' (0x71),
    // which makes the choice independent of directory listing order.
    EXPECT_EQ(ciSearchFilename(firmwareImagePath("3.2.0")), "pduReleases/3.2.0/Quorvex.fw");
}

TEST_F(CiSearchFilename, KeepsThePathAsBuiltWhenAComponentIsMissing)
{
    touch("pduReleases/3.1.1/QUORVEX.FW");
    // The first directory would match pduReleases, but 3.2.0 is missing, so the input comes back
    // whole and not half corrected. The next check does the same with just the file missing.
    EXPECT_EQ(ciSearchFilename("pdureleases/3.2.0/quorvex.fw"), "pdureleases/3.2.0/quorvex.fw");
    EXPECT_EQ(ciSearchFilename("pdureleases/3.1.1/other.fw"), "pdureleases/3.1.1/other.fw");
    // Absolute paths keep their root.
    const auto absolute = m_dir.path() / "PDURELEASES/3.1.1/quorvex.fw";
    EXPECT_EQ(ciSearchFilename(absolute), m_dir.path() / "pduReleases/3.1.1/QUORVEX.FW");
}

} // namespace
} // namespace ostrel::upgrade
