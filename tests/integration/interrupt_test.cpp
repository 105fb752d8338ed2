// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// An interrupt during a bulk run: the PDUs in progress finish and get their verdicts,
// the others are not started, the summary and the result files are written, and every
// PDU is either done or untouched.

#include "support/endStateAudit.h"
#include "support/processRunner.h"
#include "support/reformatPath.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string address(int n)
{
    return "127.0.0.1" + std::to_string(n); // 127.0.0.10 ... 127.0.0.17
}

// Upgrades the eight PDUs to 3.2.0 with the options given and sends the signal once the
// fifth PDU has been handed out, and again (`twice`) once the first has been answered.
// What the shell printed ("exit=N"); the tool's output is out.txt in the folder.
std::string interruptedUpgrade(const fs::path& dir, const std::string& options,
                               const std::string& signal, bool twice)
{
    std::string list;
    for (int n = 0; n < 8; ++n)
        list += " " + address(n);
    const std::string kill = "kill -" + signal + " $tool\n";
    const std::string script =
        std::string(OSTREL_TOOL_PATH) + " --nogui --fwversion 3.2.0 --user admin " + options +
        " --addr" + list +
        " > out.txt 2>&1 & tool=$!\n"
        "for i in $(seq 1 1200); do grep -q '^Upgrading PDU 127.0.0.14' out.txt && break; "
        "sleep 0.05; done\n" +
        kill +
        (twice ? "for i in $(seq 1 200); do grep -q '^Interrupted:' out.txt && break; sleep 0.02; "
                 "done\n" +
                     kill
               : "") +
        "wait $tool\necho \"exit=$?\"\n";
    ProcessOptions o;
    o.workDir = dir;
    o.env["OSTREL_TIME_SCALE"] = "0.05";
    o.timeout = 240s;
    return runProcess({"/bin/bash", "-c", script}, o).out;
}

// Each signal the first one of the run: the tool is started in the background, the
// signal goes to it once the fifth PDU has been handed out.
class Interrupt : public ::testing::TestWithParam<const char*>
{};

TEST_P(Interrupt, FinishesThePdusInProgressAndStartsNoOther)
{
    SimFleetOptions options;
    options.count = 8;
    options.firmware = "3.1.1";
    options.password = "Pw-int-3";
    options.timeScale = "0.05";
    SimFleet sim(options);
    std::vector<std::string> addresses;
    for (int n = 0; n < 8; ++n)
        addresses.push_back(address(n));
    EndStateAudit audit(sim, addresses);

    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");
    const std::string shell = interruptedUpgrade(
        dir.path(),
        "--pass Pw-int-3 --passedFilename passed.txt --failedFilename failed.txt --report run.csv",
        GetParam(), false);
    const std::string out = readFile(dir.path() / "out.txt");
    EXPECT_NE(shell.find("exit=1"), std::string::npos) << shell << out;
    EXPECT_NE(out.find("Interrupted: no further PDU is started; the 5 in progress finish first. "
                       "A second interrupt stops them sooner."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Summary"), std::string::npos) << out;

    const std::vector<Verdict> verdicts = verdictsOf(out);
    EXPECT_EQ(verdicts.size(), 5u) << out;
    JobEffect upgraded;
    upgraded.firmware = "3.2.0";
    for (const Verdict& v : verdicts) {
        EXPECT_TRUE(v.passed) << v.address << "\n" << out;
        for (const std::string& fault : audit.check(v.address, v.passed, upgraded))
            ADD_FAILURE() << fault;
    }
    for (int n = 5; n < 8; ++n) {
        EXPECT_NE(out.find("Not started, the run is stopping: " + address(n)), std::string::npos)
            << out;
        EXPECT_EQ(sim.state(address(n))["chain"][0]["firmware"], "3.1.1") << address(n);
        EXPECT_TRUE(sim.journal(address(n), "ssh").empty()) << address(n) << " was contacted";
    }
    EXPECT_EQ(readFile(dir.path() / "failed.txt"), "");
    const std::string report = readFile(dir.path() / "run.csv");
    for (int n = 0; n < 8; ++n)
        EXPECT_NE(report.find("\r\n" + address(n) + ",upgrade," + (n < 5 ? "passed" : "not_run")),
                  std::string::npos)
            << report;
    std::string passed = readFile(dir.path() / "passed.txt");
    EXPECT_EQ(std::count(passed.begin(), passed.end(), '\n'), 5) << passed;
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values("INT", "TERM", "HUP"),
                         [](const auto& info) { return std::string(info.param); });

// The first interrupt once five PDUs are in progress, the second as soon as the first has
// been answered: the PDUs in progress stop at their next safe point, none between an
// upload and its installation, and each puts back what it switched on.
class SecondInterrupt : public ::testing::TestWithParam<const char*>
{};

std::size_t eventsOf(const SimJson& journal, const std::string& event, const std::string& path)
{
    return static_cast<std::size_t>(
        std::count_if(journal.begin(), journal.end(), [&](const SimJson& e) {
            return e.value("event", "") == event && (path.empty() || e.value("path", "") == path);
        }));
}

TEST_P(SecondInterrupt, StopsThePdusInProgressAtASafePointAndPutsThemBack)
{
    SimJson devices = SimJson::array();
    for (int n = 0; n < 8; ++n) {
        SimJson chain = SimJson::array({{{"firmware", n == 1 ? "3.0.5" : "3.1.1"}}});
        if (n == 2)
            chain.push_back({{"firmware", "3.1.1"}});
        devices.push_back({{"address", address(n)},
                           {"password", "Pw-int-4"},
                           {"restApi", false},
                           {"chain", chain}});
    }
    SimFleetOptions options;
    options.fleet = SimJson{{"devices", devices}};
    options.timeScale = "0.05";
    SimFleet sim(options);
    std::vector<std::string> addresses;
    for (int n = 0; n < 8; ++n)
        addresses.push_back(address(n));
    EndStateAudit audit(sim, addresses);

    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");
    const std::string shell = interruptedUpgrade(
        dir.path(),
        "--pass Pw-int-4 --report run.json --failedFilename failed.txt --failed-includes-not-run",
        GetParam(), true);
    const std::string out = readFile(dir.path() / "out.txt");
    EXPECT_NE(shell.find("exit=1"), std::string::npos) << shell << out;
    EXPECT_NE(out.find("Interrupted again: the 5 in progress stop at their next safe point"),
              std::string::npos)
        << out;

    const std::vector<Verdict> verdicts = verdictsOf(out);
    EXPECT_EQ(verdicts.size(), 5u) << out;
    JobEffect upgraded;
    upgraded.firmware = "3.2.0";
    for (const Verdict& v : verdicts) {
        for (const std::string& fault : audit.check(v.address, v.passed, upgraded))
            ADD_FAILURE() << fault;
        EXPECT_EQ(sim.state(v.address)["restApi"], false) << v.address;
        // Every image that reached the PDU was installed.
        EXPECT_EQ(eventsOf(sim.journal(v.address, "ftps"), "stored", "Quorvex.FW"),
                  eventsOf(sim.journal(v.address, "ssh"), "upgrade", ""))
            << v.address;
    }
    const SimJson report = SimJson::parse(readFile(dir.path() / "run.json"));
    std::size_t interrupted = 0;
    for (const SimJson& row : report["pdus"]) {
        if (row["verdict"] == "failed") {
            EXPECT_EQ(row["failureClass"], "interrupted") << row.dump();
            EXPECT_EQ(row["restored"], true) << row.dump();
            ++interrupted;
        }
    }
    EXPECT_GT(interrupted, 0u) << report.dump(2);
    // Asked for, the PDUs not started join the failed ones in the failed file.
    const std::string failed = readFile(dir.path() / "failed.txt");
    for (int n = 5; n < 8; ++n)
        EXPECT_NE(failed.find(address(n) + "\n"), std::string::npos) << failed;
    EXPECT_EQ(static_cast<std::size_t>(std::count(failed.begin(), failed.end(), '\n')),
              3 + interrupted)
        << failed;
}

INSTANTIATE_TEST_SUITE_P(Signals, SecondInterrupt, ::testing::Values("INT", "TERM", "HUP"),
                         [](const auto& info) { return std::string(info.param); });

// One PDU on the path through the reformat, interrupted once its journal shows the step:
// the first interrupt alone lets its upgrade finish; with a second one it stops at its
// next safe point, never between the reformat and the installation that completes it.
class InterruptOnTheReformatPath
    : public ::testing::TestWithParam<std::tuple<ReformatPathStep, bool>>
{};

TEST_P(InterruptOnTheReformatPath, LeavesThePduWhereAStopIsSafe)
{
    const auto& [step, twice] = GetParam();
    SimFleetOptions options;
    options.fleet = SimJson{{"devices", SimJson::array({reformatPathPdu(address(0), "Pw-int-5")})}};
    options.timeScale = "0.05";
    SimFleet sim(options);
    EndStateAudit audit(sim, {address(0)});
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");
    ProcessOptions o;
    o.workDir = dir.path();
    o.env["OSTREL_TIME_SCALE"] = "0.05";
    BackgroundProcess tool({"/bin/bash", "-c",
                            std::string("exec ") + OSTREL_TOOL_PATH +
                                " --nogui --fwversion 3.2.0 --user admin --pass Pw-int-5 --addr " +
                                address(0) + " > out.txt 2>&1"},
                           o);

    ASSERT_TRUE(waitForStep(sim, address(0), step, 120s)) << readFile(dir.path() / "out.txt");
    kill(tool.pid(), SIGINT);
    if (twice) {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (readFile(dir.path() / "out.txt").find("\nInterrupted: ") == std::string::npos &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(5ms);
        kill(tool.pid(), SIGINT);
    }
    const StopEnd expected = twice ? step.stopped : StopEnd::Completed;
    const int status = tool.wait(240s);
    const std::string out = readFile(dir.path() / "out.txt");
    EXPECT_EQ(status, expected == StopEnd::Completed ? 0 : 1) << out;
    for (const std::string& fault :
         checkStoppedEnd(sim, audit, address(0), expected, out, dir.path()))
        ADD_FAILURE() << fault << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Steps, InterruptOnTheReformatPath,
                         ::testing::Combine(::testing::ValuesIn(reformatPathSteps()),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Twice" : "Once");
                         });

} // namespace
} // namespace ostrel::test
