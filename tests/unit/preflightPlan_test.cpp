// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/preflight/preflightPlan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ostrel::preflight {
namespace {

// One planning case: the firmware read from the chain, the request, the state of the working
// folder, and the plan expected from them. A refused plan carries its reason in the text and 0
// reboots.
struct PlanCase
{
    const char* name;
    std::vector<std::string> chain;
    std::string requested;
    bool pending;
    std::set<std::string> images;
    bool planned;
    std::string text;
    int reboots;
};

TEST(PreflightPlan, UpgradePlansFromTheChainAndTheWorkingFolder)
{
    const std::set<std::string> both = {"2.3.27", "3.2.0"};
    // In the first case 3.1.1 is listed first, but 2.2.0 is older and sends the whole chain
    // through 2.3.27 and the reformat, at 4 reboots. A pending reformat costs reboots even when
    // the chain already runs the requested release.
    const PlanCase cases[] = {
        {"oldest member decides",
         {"3.1.1", "2.2.0"},
         "3.2.0",
         false,
         both,
         true,
         "through 2.3.27 and the reformat",
         4},
        {"pending reformat first",
         {"3.2.0"},
         "3.2.0",
         true,
         both,
         true,
         "the pending reformat, then direct",
         2},
        {"missing image",
         {"3.1.1"},
         "3.2.0",
         false,
         {"2.3.27"},
         false,
         "no firmware image for 3.2.0 in pduReleases",
         0},
        {"firmware that is no release",
         {"3.1.1-beta"},
         "3.2.0",
         false,
         both,
         false,
         "the firmware 3.1.1-beta of PDU 1 is not a release number",
         0},
        {"nothing read",
         {},
         "3.2.0",
         false,
         both,
         false,
         "the firmware versions could not be read",
         0},
        {"request that is no release",
         {"3.1.1"},
         "latest",
         false,
         both,
         false,
         "the requested firmware version latest is not a release number",
         0},
    };
    for (const PlanCase& c : cases) {
        PduFindings found{.address = "127.0.0.10", .chainFirmware = c.chain};
        // These callbacks stand in for the disk, so no record file or image folder is needed. They
        // capture c by reference, which holds because they are used only within this pass.
        const LocalFiles files{
            .reformatPending = [&](const std::string&) { return c.pending; },
            .imagePresent = [&](const std::string& release) { return c.images.contains(release); }};
        const Plan plan = planFor(found, {.version = c.requested}, files);
        EXPECT_EQ(plan.planned, c.planned) << c.name;
        EXPECT_EQ(plan.text, c.text) << c.name;
        EXPECT_EQ(plan.reboots, c.reboots) << c.name;
        // The pause is 60 seconds per reboot, so 4 reboots give 240 and a refused plan gives 0.
        EXPECT_EQ(plan.pauseSeconds, 60LL * c.reboots) << c.name;
    }
}

TEST(PreflightPlan, ChainReleasesTakeOnlyNumberedLinesInOrder)
{
    // The marker "no answer" separates a text that could not be split at all from a good answer
    // that lists no releases, which gives an empty vector.
    const auto releases = [](const std::string& text) {
        const auto answer = splitCliAnswer(text);
        return answer ? chainReleases(*answer) : std::vector<std::string>{"no answer"};
    };
    EXPECT_EQ(releases("sys ver\r\nSUCCESS\r\nPDU 1: 3.2.0\r\nPDU 2: 3.1.1\r\nQUORVEX>"),
              (std::vector<std::string>{"3.2.0", "3.1.1"}));
    // A list that starts at PDU 2 yields nothing: the numbering has to begin at 1, or a release
    // could be credited to the wrong PDU.
    EXPECT_TRUE(releases("sys ver\r\nSUCCESS\r\nPDU 2: 3.2.0\r\nQUORVEX>").empty());
    EXPECT_TRUE(releases("sys ver\r\nSUCCESS\r\nPDU 1: \r\nQUORVEX>").empty());
    EXPECT_EQ(releases("QUORVEX>"), std::vector<std::string>{"no answer"});
}

} // namespace
} // namespace ostrel::preflight
