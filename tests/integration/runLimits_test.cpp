// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// --canary and --max-fail through the real executable: the run stops where the limit
// says, the PDUs left out are untouched and named in the report and the journal, and the
// verdicts given match what the simulated PDUs ended up with.

#include "support/endStateAudit.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the real tool as a child process and compares what it prints, reports and journals with
// the state of the simulated PDUs. The parameterised test turns each case into a fleet with one
// device per entry, runs one upgrade and then checks the PDUs one by one. The second test uses a
// healthy fleet and looks at the order of the console messages. Both need the fleet up and the
// release image in the temporary directory before the tool starts, because that directory is also
// its working directory.
const std::string kPassword = "Pw-lim-3x";

// The starting firmware is below the 3.2.0 the tests install, so a passed PDU must really have
// changed. A refusing device turns down ssh, ftps and web alike, which leaves no login among the
// three that could still succeed.
SimJson device(const std::string& address, bool refusesLogin)
{
    SimJson d = {{"address", address},
                 {"password", kPassword},
                 {"chain", SimJson::array({{{"firmware", "3.1.1"}}})}};
    if (refusesLogin)
        d["faults"] = {{"refuseLogin", SimJson::array({"ssh", "ftps", "web"})}};
    return d;
}

// The vectors refuses and verdicts run in parallel and need the same length, as the test loops
// over the one and indexes the other. The limit needs two words, the option and its number,
// because the journal check reads both.
struct LimitCase
{
    const char* name;
    std::vector<std::string> limit; // the options
    std::vector<bool> refuses;      // per address 127.0.0.10, .11, ...: the login is refused
    std::vector<char> verdicts;     // per address: 'P' passed, 'F' failed, '-' not started
    // Must match a complete console line: the test searches for it with a line break on either
    // side.
    std::string stopLine;
    std::string notRunReason;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LimitCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunLimits : public ::testing::TestWithParam<LimitCase>
{};

std::string addressOf(std::size_t i)
{
    return "127.0.0.1" + std::to_string(i);
}

TEST_P(RunLimits, StopWhereTheLimitSays)
{
    const LimitCase& c = GetParam();
    SimFleetOptions options;
    options.fleet = SimJson::array();
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < c.refuses.size(); ++i) {
        addresses.push_back(addressOf(i));
        options.fleet->push_back(device(addresses.back(), c.refuses[i]));
    }
    SimFleet sim(options);
    EndStateAudit audit(sim, addresses);
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");

    std::vector<std::string> args = {OSTREL_TOOL_PATH, "--nogui",  "--fwversion", "3.2.0",
                                     "--user",         "admin",    "--pass",      kPassword,
                                     "--report",       "run.json", "--addr"};
    args.insert(args.end(), addresses.begin(), addresses.end());
    args.insert(args.end(), c.limit.begin(), c.limit.end());
    ProcessOptions o;
    o.workDir = dir.path();
    o.env["OSTREL_TIME_SCALE"] = "0.05";
    o.timeout = 240s;
    const ProcessResult r = runProcess(args, o);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n" + c.stopLine + "\n"), std::string::npos) << r.out;

    const SimJson report = SimJson::parse(readFile(dir.path() / "run.json"));
    std::map<std::string, SimJson> rows;
    for (const SimJson& row : report["pdus"])
        rows[row["address"]] = row;
    JobEffect effect;
    effect.firmware = "3.2.0";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::string& address = addresses[i];
        const SimJson& row = rows[address];
        const char* verdict = c.verdicts[i] == 'P'   ? "passed"
                              : c.verdicts[i] == 'F' ? "failed"
                                                     : "not_run";
        EXPECT_EQ(row.value("verdict", ""), verdict) << address << "\n" << r.out;
        if (c.verdicts[i] == '-') {
            EXPECT_EQ(row.value("failure", ""), c.notRunReason) << row.dump();
            EXPECT_NE(r.out.find("Not started, the run is stopping: " + address),
                      std::string::npos);
            EXPECT_TRUE(sim.journal(address, "ssh").empty()) << sim.journal(address).dump();
        }
        for (const std::string& fault : audit.check(address, c.verdicts[i] == 'P', effect))
            ADD_FAILURE() << fault;
    }

    ASSERT_TRUE(fs::is_directory(dir.path() / "ostrel-runs"));
    const std::vector<fs::path> journals = runJournals(dir.path());
    ASSERT_EQ(journals.size(), 1u);
    std::ifstream in(journals.front());
    std::string first;
    std::getline(in, first);
    const SimJson start = SimJson::parse(first);
    EXPECT_EQ(start["canary"], c.limit[0] == "--canary" ? std::stoi(c.limit[1]) : 0) << first;
    EXPECT_EQ(start["maxFail"], c.limit[0] == "--max-fail" ? std::stoi(c.limit[1]) : 0) << first;
}

INSTANTIATE_TEST_SUITE_P(
    Upgrade, RunLimits,
    ::testing::Values(
        // The second canary fails: the rest, the third canary among them, never start.
        LimitCase{"CanaryFails",
                  {"--canary", "3"},
                  {false, true, false, false},
                  {'P', 'F', '-', '-'},
                  "Canary 127.0.0.11 failed: the other 2 PDUs are not started",
                  "canary 127.0.0.11 failed"},
        // Five workers take the first five; the first quick failure frees a worker for the
        // sixth, the second stops the last two.
        LimitCase{"FailureLimit",
                  {"--max-fail", "2"},
                  {true, true, false, false, false, false, false, false},
                  {'F', 'F', 'P', 'P', 'P', 'P', '-', '-'},
                  "Stopped after 2 failed PDUs (--max-fail 2)",
                  "--max-fail 2 reached"}),
    [](const auto& info) { return std::string(info.param.name); });

// The canaries go one after the other: each starts after the one before has its verdict.
TEST(RunLimitsOrder, CanariesRunAloneAndTheRestAfterThem)
{
    SimFleetOptions options;
    options.fleet = SimJson::array();
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < 4; ++i) {
        addresses.push_back(addressOf(i));
        options.fleet->push_back(device(addresses.back(), false));
    }
    SimFleet sim(options);
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");
    std::vector<std::string> args = {OSTREL_TOOL_PATH, "--nogui", "--fwversion", "3.2.0",
                                     "--user",         "admin",   "--pass",      kPassword,
                                     "--canary",       "2",       "--addr"};
    args.insert(args.end(), addresses.begin(), addresses.end());
    ProcessOptions o;
    o.workDir = dir.path();
    o.env["OSTREL_TIME_SCALE"] = "0.05";
    o.timeout = 240s;
    const ProcessResult r = runProcess(args, o);
    EXPECT_EQ(r.status, 0) << r.out;
    const auto at = [&](const std::string& text) { return r.out.find(text); };
    const auto passed = [](const char* address) {
        return "Upgrade of PDU " + (address + std::string(15 - std::strlen(address), ' ')) +
               " : Passed";
    };
    ASSERT_NE(at(passed("127.0.0.11")), std::string::npos) << r.out;
    // With two canaries, .11 waits for the verdict of .10, and .12 and .13 both wait for that of
    // .11. No order is required between .12 and .13.
    EXPECT_LT(at(passed("127.0.0.10")), at("Upgrading  PDU 127.0.0.11"));
    EXPECT_LT(at(passed("127.0.0.11")), at("Upgrading  PDU 127.0.0.12"));
    EXPECT_LT(at(passed("127.0.0.11")), at("Upgrading  PDU 127.0.0.13"));
    EXPECT_EQ(at("Upgrading PDU 127.0.0.11"), std::string::npos) << r.out;
    for (const auto& address : addresses)
        EXPECT_EQ(sim.state(address)["chain"][0]["firmware"], "3.2.0");
}

} // namespace
} // namespace ostrel::test
