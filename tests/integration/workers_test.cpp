// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// --workers with the real program: a conf.ini pushed to a simulated fleet of 250 PDUs,
// 64 at once, reaches every PDU as often as the list names it and never twice at once;
// names set on 256 PDUs at once over sockets numbered past 1024; a count out of range, or
// one the open-file limit cannot hold, is refused before anything runs.

#include "ostrel/bulk/bulkRunner.h"
#include "ostrel/putconf/putconfPduList.h"
#include "ostrel/upgrade/upgradePduList.h"
#include "support/deviceJobTest.h"
#include "support/endStateAudit.h"
#include "support/processRunner.h"
#include "support/simFleet.h"
#include "support/toolProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPassword = "Pw-work-8r";
const std::string kConf = "[system]\r\nname=row-9\r\n";

std::vector<SimJson> journalOf(const fs::path& dir)
{
    std::vector<SimJson> lines;
    for (const auto& entry : fs::directory_iterator(dir / "ostrel-runs")) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            lines.push_back(SimJson::parse(line));
    }
    return lines;
}

std::size_t loadCommands(SimFleet& sim, const std::string& address)
{
    const SimJson journal = sim.journal(address, "ssh");
    return static_cast<std::size_t>(std::count_if(journal.begin(), journal.end(), [](auto& e) {
        return e.value("event", "") == "command" && e.value("command", "") == "sys upd conf";
    }));
}

TEST(Workers, SixtyFourAtOnceReachEveryPduOfALargeFleetAsOftenAsListed)
{
    SimFleetOptions options;
    options.count = 250;
    options.base = "127.0.1.1";
    options.password = kPassword;
    options.readyLimit = 60s;
    options.timeScale = "0.1";
    SimFleet sim(options);
    TempDir dir;
    std::ofstream(dir.path() / "conf.ini", std::ios::binary) << kConf;
    std::vector<std::string> list;
    for (int n = 0; n < 250; ++n)
        list.push_back(sim.address(n));
    // Six addresses twice, the second entry early enough to meet the first one's job.
    for (int n = 0; n < 6; ++n)
        list.insert(list.begin() + 40 + n, sim.address(n));
    std::map<std::string, std::size_t> listed;
    for (const auto& address : list)
        ++listed[address];

    std::vector<std::string> args{"--workers", "64",       "--conffile", "conf.ini",
                                  "--user",    "admin",    "--pass",     kPassword,
                                  "--report",  "run.json", "--addr"};
    args.insert(args.end(), list.begin(), list.end());
    // 64 PDUs at once keep every core of a test machine busy (each step of a job is a
    // child process), so the large run gets time limits of a tenth, not a twentieth.
    const ProcessResult r = runTool(dir.path(), args, "0.1", 280s);
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_NE(r.out.find("Number of PDUs to PutConf 256\nPassed 256\nFailed 0\n"),
              std::string::npos);

    const SimJson report = SimJson::parse(readFile(dir.path() / "run.json"));
    std::map<std::string, std::size_t> reported;
    for (const SimJson& row : report["pdus"]) {
        EXPECT_EQ(row["verdict"], "passed") << row.dump();
        ++reported[row["address"].get<std::string>()];
    }
    EXPECT_EQ(reported, listed);

    // The journal's lines come in the order things happened: per address a verdict
    // before the next start, and 64 jobs in flight at the peak.
    const std::vector<SimJson> journal = journalOf(dir.path());
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front()["workers"], 64);
    std::map<std::string, int> open;
    std::map<std::string, std::size_t> started;
    int inFlight = 0;
    int peak = 0;
    for (const SimJson& line : journal) {
        const std::string event = line["event"];
        const std::string address = line.value("address", "");
        if (event == "job-start") {
            EXPECT_EQ(open[address]++, 0) << "two jobs at once on " << address;
            ++started[address];
            peak = std::max(peak, ++inFlight);
        } else if (event == "verdict") {
            --open[address];
            --inFlight;
        }
    }
    EXPECT_EQ(started, listed);
    EXPECT_EQ(peak, 64);

    for (const auto& [address, times] : listed) {
        EXPECT_EQ(sim.state(address)["appliedConf"], kConf) << address;
        EXPECT_EQ(loadCommands(sim, address), times) << address;
    }
}

TEST(Workers, CountOutOfRangeIsRefusedBeforeAnythingRuns)
{
    TempDir dir;
    std::ofstream(dir.path() / "conf.ini", std::ios::binary) << kConf;
    for (const std::vector<std::string>& given : {std::vector<std::string>{"--workers", "0"},
                                                  {"--workers", "257"},
                                                  {"--workers", "-3"},
                                                  {"--workers", "eight"},
                                                  {"--workers", "8x"},
                                                  {"--workers="},
                                                  {"--workers", "4294967297"}}) {
        const std::string value = given.size() == 2 ? given[1] : "";
        SCOPED_TRACE(value);
        std::vector<std::string> args = given;
        args.insert(args.end(), {"--conffile", "conf.ini", "--user", "admin", "--pass", kPassword,
                                 "--addr", "127.0.0.10"});
        const ProcessResult r = runTool(dir.path(), args, "0.05", 280s);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("Error: --workers takes a whole number from 1 to 256, not '" + value +
                             "'\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("PutConf"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir.path() / "ostrel-runs"));
    }
}

std::vector<std::string> fleetAddresses(const SimFleet& sim, int count)
{
    std::vector<std::string> list;
    for (int n = 0; n < count; ++n)
        list.push_back(sim.address(n));
    return list;
}

// 256 PDUs named at once. Every descriptor number below 1100 is taken before the program
// starts, so each socket it opens, its SNMP sessions' among them, is numbered past
// FD_SETSIZE (1024), and the soft limit it gets (1200) is too small for the run unless it
// raises it itself. Every PDU has its names, written and read back over SNMP, and every
// PDU its interfaces back as they were.
TEST(Workers, NameCfgOf256AtOnceOverDescriptorsPast1024)
{
    SimFleetOptions options;
    options.count = 256;
    options.base = "127.0.1.1";
    options.password = kPassword;
    options.readyLimit = 60s;
    options.timeScale = "0.1";
    SimFleet sim(options);
    TempDir dir;
    writeFile(dir.path() / "names.csv", "NAME,row-9\n1,feed-a\n");
    const std::vector<std::string> list = fleetAddresses(sim, 256);
    EndStateAudit audit(sim, list);

    std::vector<std::string> args{OSTREL_TOOL_PATH, "--nogui",   "--workers", "256",
                                  "--nameconfig",   "names.csv", "None",      "--user",
                                  "admin",          "--pass",    kPassword,   "--addr"};
    args.insert(args.end(), list.begin(), list.end());
    ProcessOptions o;
    o.workDir = dir.path();
    o.env["OSTREL_TIME_SCALE"] = "0.1";
    o.timeout = 280s;
    o.occupyDescriptorsBelow = 1100;
    o.openFileSoftLimit = 1200;
    const ProcessResult r = runProcess(args, o);
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(journalOf(dir.path()).front()["workers"], 256);

    JobEffect named;
    named.pduNames = {"row-9"};
    named.outletNames = {{"1.1", "feed-a"}};
    const std::vector<Verdict> verdicts = verdictsOf(r.out);
    EXPECT_EQ(verdicts.size(), list.size());
    for (const Verdict& v : verdicts) {
        EXPECT_TRUE(v.passed) << v.address;
        for (const std::string& fault : audit.check(v.address, v.passed, named))
            ADD_FAILURE() << v.address << ": " << fault;
    }
}

// A hard open-file limit too low for the count asked refuses it with one line, before any
// PDU is contacted; a count it can hold runs.
TEST(Workers, CountTheOpenFileLimitCannotHoldIsRefusedBeforeAnythingRuns)
{
    SimFleet sim;
    TempDir dir;
    std::ofstream(dir.path() / "conf.ini", std::ios::binary) << kConf;
    ProcessOptions o;
    o.workDir = dir.path();
    o.env["OSTREL_TIME_SCALE"] = "0.05";
    o.openFileHardLimit = 1024;
    const auto run = [&](const char* workers) {
        return runProcess({OSTREL_TOOL_PATH, "--nogui", "--workers", workers, "--conffile",
                           "conf.ini", "--user", "admin", "--pass", "admin", "--addr",
                           sim.address()},
                          o);
    };
    const ProcessResult refused = run("256");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("Error: --workers 256 needs up to "), std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find(" open files and this process may have at most 1024 (its hard "
                               "limit, ulimit -Hn); ask for fewer workers or raise the limit\n"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(refused.out.find("PutConf"), std::string::npos) << refused.out;
    EXPECT_FALSE(fs::exists(dir.path() / "ostrel-runs"));
    EXPECT_TRUE(sim.journal(sim.address(), "ssh").empty());

    const ProcessResult ran = run("64");
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_EQ(sim.state(sim.address())["appliedConf"], kConf);
}

std::size_t openDescriptors()
{
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Every channel of a job closes what it opened: after conf.ini pushes and upgrades of 16
// PDUs at once, two of them refusing the login, this process holds the descriptors it
// held after its first run (which opens what the process keeps, such as its log).
class WorkersInProcess : public DeviceJobTest
{};

TEST_F(WorkersInProcess, JobsLeaveNoDescriptorOpen)
{
    SimJson devices = SimJson::array();
    for (int n = 0; n < 16; ++n)
        devices.push_back({{"address", "127.0.2." + std::to_string(n + 1)},
                           {"password", n < 14 ? kPassword : "other"},
                           {"chain", SimJson::array({{{"firmware", "3.1.1"}}})}});
    SimFleetOptions options;
    options.fleet = devices;
    SimFleet sim(options);
    std::vector<std::string> list;
    for (const auto& device : devices)
        list.push_back(device["address"]);
    ASSERT_EQ(writeReleaseImage(fs::current_path(), "3.2.0"), "");
    std::ofstream("conf.ini", std::ios::binary) << kConf;
    const bulk::RunSettings sixteen{.workers = 16};

    utils::DeviceList failed;
    EXPECT_EQ(upgradePduList(list, "3.2.0", "admin", kPassword, false, &failed, nullptr, sixteen),
              1);
    EXPECT_EQ(failed.size(), 2u);
    const std::size_t before = openDescriptors();
    failed.clear();
    EXPECT_EQ(putconfPduList(list, "conf.ini", "admin", kPassword, &failed, nullptr, sixteen), 1);
    EXPECT_EQ(failed.size(), 2u);
    failed.clear();
    EXPECT_EQ(upgradePduList(list, "3.2.0", "admin", kPassword, false, &failed, nullptr, sixteen),
              1);
    EXPECT_EQ(failed.size(), 2u);
    EXPECT_EQ(openDescriptors(), before);
    for (int n = 0; n < 14; ++n) {
        const SimJson state = sim.state(list[n]);
        EXPECT_EQ(state["chain"][0]["firmware"], "3.2.0") << list[n];
        EXPECT_EQ(state["appliedConf"], kConf) << list[n];
    }
}

} // namespace
} // namespace ostrel::test
