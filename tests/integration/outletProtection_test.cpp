// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// --protect-loaded-outlets through the real program and a simulated PDU whose outlets
// carry loads: an outlet drawing more than the limit stays on and fails the PDU, the
// others are switched off as asked, and the verdict agrees with what the PDU ended up with.

#include "support/endStateAudit.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kAddress = "127.0.0.10";

struct ProtectionCase
{
    const char* name;
    Args option;                     // the protection option, if any
    std::vector<std::string> states; // outlets 1 to 4 afterwards (state and startup state)
    bool passed;
    std::vector<std::string> lines; // each printed once
};

void PrintTo(const ProtectionCase& c, std::ostream* os)
{
    *os << c.name;
}

// Outlet 1 draws 2.5 A, outlet 2 0.3 A, outlet 3 0.05 A; outlet 4 is off already.
SimJson loadedPdu()
{
    SimJson outlets = SimJson::array();
    for (double amps : {2.5, 0.3, 0.05})
        outlets.push_back({{"state", "on"}, {"startupState", "on"}, {"current", amps}});
    outlets.push_back({{"state", "off"}, {"startupState", "on"}, {"current", 1.0}});
    return {{"address", kAddress}, {"chain", {{{"outlets", outlets}}}}};
}

class OutletProtection : public ::testing::TestWithParam<ProtectionCase>
{};

TEST_P(OutletProtection, LoadedOutletsStayOnAndFailThePdu)
{
    const ProtectionCase& c = GetParam();
    SimFleetOptions simOptions;
    simOptions.fleet = SimJson::array({loadedPdu()});
    simOptions.timeScale = "0.02";
    SimFleet sim(simOptions);
    TempDir dir;
    writeFile(dir.path() / "names.csv", "NAME,rack-a\n");
    EndStateAudit audit(sim, {kAddress});

    Args argv{OSTREL_TOOL_PATH, "--nogui", "--addr", kAddress, "--nameconfig", "names.csv",
              "All_Off",        "--user",  "admin",  "--pass", "admin"};
    argv.insert(argv.end(), c.option.begin(), c.option.end());
    ProcessOptions o;
    o.workDir = dir.path();
    o.env["OSTREL_TIME_SCALE"] = "0.02";
    o.timeout = 120s;
    const ProcessResult r = runProcess(argv, o);

    EXPECT_EQ(r.status, c.passed ? 0 : 1) << r.out;
    const std::vector<Verdict> verdicts = verdictsOf(r.out);
    ASSERT_EQ(verdicts.size(), 1u) << r.out;
    EXPECT_EQ(verdicts[0].passed, c.passed) << r.out;
    JobEffect effect;
    effect.pduNames = {"rack-a"};
    effect.allOutlets = "off";
    for (const std::string& fault : audit.check(kAddress, verdicts[0].passed, effect))
        ADD_FAILURE() << fault << "\n" << r.out;
    const SimJson outlets = sim.state(kAddress)["chain"][0]["outlets"];
    for (std::size_t i = 0; i < c.states.size(); ++i) {
        EXPECT_EQ(outlets[i]["state"], c.states[i]) << "outlet " << i + 1 << "\n" << r.out;
        EXPECT_EQ(outlets[i]["startupState"], c.states[i]) << "outlet " << i + 1;
    }
    for (const std::string& line : c.lines) {
        std::size_t count = 0;
        for (auto at = r.out.find(line); at != std::string::npos; at = r.out.find(line, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << line << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("left on") == std::string::npos, c.lines.empty()) << r.out;
}

const ProtectionCase kCases[] = {
    {"Unprotected", {}, {"off", "off", "off", "off"}, true, {}},
    {"DefaultLimit",
     {"--protect-loaded-outlets"},
     {"on", "on", "off", "off"},
     false,
     {"Outlet 1 of PDU 1 draws 2.5 A: left on", "Outlet 2 of PDU 1 draws 0.3 A: left on"}},
    {"GivenLimit",
     {"--protect-loaded-outlets=1"},
     {"on", "off", "off", "off"},
     false,
     {"Outlet 1 of PDU 1 draws 2.5 A: left on"}},
    {"LimitAboveEveryLoad", {"--prot=2.5"}, {"off", "off", "off", "off"}, true, {}},
};

INSTANTIATE_TEST_SUITE_P(Limits, OutletProtection, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A value that is no current stops the run before any PDU is touched.
TEST(OutletProtectionOption, RefusesAValueThatIsNoCurrent)
{
    TempDir dir;
    for (const char* value : {"", "-1", "2A", "nan", "inf"}) {
        ProcessOptions o;
        o.workDir = dir.path();
        const ProcessResult r =
            runProcess({OSTREL_TOOL_PATH, "--nogui", "--addr", kAddress, "--nameconfig",
                        "names.csv", "All_Off", "--user", "admin", "--pass", "admin",
                        std::string("--protect-loaded-outlets=") + value},
                       o);
        EXPECT_EQ(r.status, 1) << value;
        EXPECT_NE(r.out.find("Error: --protect-loaded-outlets=AMPS takes a current in amperes, "
                             "such as 0.5, not '" +
                             std::string(value) + "'"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("RUNONE"), std::string::npos) << r.out;
    }
}

} // namespace
} // namespace ostrel::test
