// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The conf.ini push against a simulated PDU: the file lands as conf/conf.ini whatever its
// local name and is applied at the reboot; nothing of the PDU's interfaces changes; the
// failures stop before the PDU is told to load anything.

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "ostrel/common/worker.h"
#include "ostrel/putconf/putconfPDU.h"
#include "support/deviceJobTest.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using test::SimFleet;
using test::SimFleetOptions;
using test::SimJson;
namespace fs = std::filesystem;

const std::string kAddress = "127.0.0.10";
const std::string kConf = "[system]\r\nname=rack-7\r\n[snmp]\r\nenable=1\r\n";

SimFleetOptions fleet(SimJson device)
{
    SimFleetOptions o;
    o.timeScale = "0.05";
    device["address"] = kAddress;
    o.fleet = SimJson::array({device});
    return o;
}

std::size_t countCommand(const SimJson& sshJournal, const std::string& command)
{
    return static_cast<std::size_t>(
        std::count_if(sshJournal.begin(), sshJournal.end(), [&](const SimJson& e) {
            return e.value("event", "") == "command" && e.value("command", "") == command;
        }));
}

class PutConf : public test::DeviceJobTest
{
protected:
    void start(SimJson device = SimJson::object())
    {
        m_sim = std::make_unique<SimFleet>(fleet(std::move(device)));
    }
    std::string localFile(const std::string& name, const std::string& text)
    {
        const fs::path path = m_dir.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    SimJson state() { return m_sim->state(kAddress); }
    std::size_t countEvents(const std::string& channel, const std::string& event)
    {
        const SimJson journal = m_sim->journal(kAddress, channel);
        return static_cast<std::size_t>(std::count_if(journal.begin(), journal.end(), [&](auto& e) {
            return e.value("event", "") == event;
        }));
    }
    // Nothing stored under conf and no load command sent.
    void expectNothingLoaded()
    {
        const SimJson now = state();
        EXPECT_FALSE(now["files"].contains("conf/conf.ini"));
        EXPECT_TRUE(now["appliedConf"].is_null());
        EXPECT_EQ(countCommand(m_sim->journal(kAddress, "ssh"), "sys upd conf"), 0u);
    }

    std::unique_ptr<SimFleet> m_sim;
};

TEST_F(PutConf, StoresAnyLocalFileAsConfConfIniAndAppliesIt)
{
    // No conf folder on the PDU yet; the web API and SNMP v1/v2c off.
    start({{"restApi", false}, {"snmp", {{"v1v2c", false}}}});
    const SimJson before = state();
    ASSERT_EQ(putconfPDU(kAddress, "admin", "admin", localFile("settings.ini", kConf)), 0);

    const SimJson after = state();
    EXPECT_EQ(after["files"]["conf/conf.ini"]["text"], kConf);
    EXPECT_EQ(after["files"]["conf/conf.ini"]["size"], kConf.size());
    EXPECT_EQ(after["appliedConf"], kConf);
    EXPECT_EQ(countEvents("ftps", "mkdir"), 1u);
    EXPECT_EQ(countCommand(m_sim->journal(kAddress, "ssh"), "sys upd conf"), 1u);
    EXPECT_EQ(countEvents("device", "reboot"), 1u);
    EXPECT_TRUE(m_sim->journal(kAddress, "web").empty());
    EXPECT_EQ(test::interfaceSettings(after), test::interfaceSettings(before));
    EXPECT_EQ(linesWith("putconf: ssh is ready"), 1u);
    EXPECT_EQ(linesWith("putconf: PDU is ready."), 1u);
}

TEST_F(PutConf, WrongPasswordUploadsNothing)
{
    start();
    EXPECT_EQ(putconfPDU(kAddress, "admin", "wrong", localFile("conf.ini", kConf)), -1);
    EXPECT_EQ(linesWith("putconf: File FTP failed"), 1u);
    EXPECT_EQ(countEvents("ftps", "stored"), 0u);
    expectNothingLoaded();
}

TEST_F(PutConf, MissingLocalFileSendsNoLoadCommand)
{
    start();
    EXPECT_EQ(putconfPDU(kAddress, "admin", "admin", (m_dir.path() / "nope.ini").string()), -1);
    EXPECT_EQ(linesWith("putconf: File FTP failed"), 1u);
    expectNothingLoaded();
}

// The file is stored but the CLI refuses the login: the PDU never gets the load command,
// so the job must not report a pass.
TEST_F(PutConf, LoadCommandThatNeverReachedThePduFails)
{
    start({{"faults", {{"refuseLogin", {"ssh"}}}}});
    EXPECT_EQ(putconfPDU(kAddress, "admin", "admin", localFile("conf.ini", kConf)), -1);
    EXPECT_EQ(linesWith("putconf: putconf ssh command failed"), 1u);
    const SimJson after = state();
    EXPECT_TRUE(after["files"].contains("conf/conf.ini"));
    EXPECT_TRUE(after["appliedConf"].is_null());
    EXPECT_EQ(countEvents("device", "reboot"), 0u);
}

// A PDU that accepts connections and never answers after the reboot: every probe is
// stopped at its limit, and nothing shows that the PDU works with the file: a failure.
TEST_F(PutConf, PduThatNeverComesBackUsesEveryProbeAndFails)
{
    start({{"reboot", {{"mode", "hang"}, {"neverReturns", true}}}});
    EXPECT_EQ(putconfPDU(kAddress, "admin", "admin", localFile("conf.ini", kConf)), -1);
    EXPECT_EQ(linesWith("putconf: ssh timed out..."), 4u);
    EXPECT_EQ(linesWith("putconf: PDU is not ready."), 1u);
    EXPECT_EQ(linesWith("putconf: the PDU did not come back after loading the configuration file"),
              1u);
}

// The dashed option through the real program: every PDU of the list gets the file, one
// with another password fails alone and lands in the failed-results file.
TEST_F(PutConf, DashedConffileRunsOnEveryListedPdu)
{
    SimFleetOptions options;
    options.timeScale = "0.05";
    options.fleet = SimJson::array({{{"address", "127.0.0.10"}},
                                    {{"address", "127.0.0.11"}, {"password", "other"}},
                                    {{"address", "127.0.0.12"}}});
    m_sim = std::make_unique<SimFleet>(options);
    localFile("site.ini", kConf);
    test::ProcessOptions run;
    run.workDir = m_dir.path();
    run.env["OSTREL_TIME_SCALE"] = "0.05";
    const test::ProcessResult r =
        test::runProcess({OSTREL_TOOL_PATH, "--nogui", "--addr", "127.0.0.10", "127.0.0.11",
                          "127.0.0.12", "--conffile", "site.ini", "--user", "admin", "--pass",
                          "admin", "--failedFilename", "failed.txt"},
                         run);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("PutConf of PDU 127.0.0.10      : Passed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PutConf of PDU 127.0.0.11      : Failed"), std::string::npos);
    EXPECT_EQ(m_sim->state("127.0.0.10")["appliedConf"], kConf);
    EXPECT_EQ(m_sim->state("127.0.0.12")["appliedConf"], kConf);
    EXPECT_TRUE(m_sim->state("127.0.0.11")["appliedConf"].is_null());
    std::ifstream failed(m_dir.path() / "failed.txt");
    std::string line;
    EXPECT_TRUE(std::getline(failed, line));
    EXPECT_EQ(line, "127.0.0.11");
}

// A PDU that answers with 1 MB and one that prints without end: each read of theirs is
// cut at its cap, so the run ends with its summary and both result files, the console
// output stays small, and the PDUs beside them pass.
TEST_F(PutConf, TalkativePdusCannotFloodOrEndTheRun)
{
    SimFleetOptions options;
    options.timeScale = "0.05";
    options.fleet =
        SimJson::array({{{"address", "127.0.0.10"}},
                        {{"address", "127.0.0.11"}, {"faults", {{"hugeAnswerBytes", 1 << 20}}}},
                        {{"address", "127.0.0.12"}, {"faults", {{"endlessOutput", true}}}},
                        {{"address", "127.0.0.13"}}});
    m_sim = std::make_unique<SimFleet>(options);
    localFile("site.ini", kConf);
    test::ProcessOptions run;
    run.workDir = m_dir.path();
    run.env["OSTREL_TIME_SCALE"] = "0.1";
    const test::ProcessResult r = test::runProcess(
        {OSTREL_TOOL_PATH, "--nogui", "--addr", "127.0.0.10", "127.0.0.11", "127.0.0.12",
         "127.0.0.13", "--conffile", "site.ini", "--user", "admin", "--pass", "admin",
         "--failedFilename", "failed.txt", "--passedFilename", "passed.txt"},
        run);
    EXPECT_EQ(r.status, 1) << r.out.substr(0, 20000);
    EXPECT_LT(r.out.size(), 4u << 20)
        << "console output of the run (1.7 MB measured at a time scale of 0.2)";
    EXPECT_NE(r.out.find("Summary"), std::string::npos);
    EXPECT_NE(r.out.find("readResp: the PDU sent more than 65536 bytes without the prompt"),
              std::string::npos);
    auto linesOf = [&](const char* name) {
        std::ifstream in(m_dir.path() / name);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(linesOf("failed.txt"), (std::vector<std::string>{"127.0.0.11", "127.0.0.12"}));
    EXPECT_EQ(linesOf("passed.txt"),
              (std::vector<std::string>{"#127.0.0.10,putconf,PASS", "#127.0.0.13,putconf,PASS"}));
    for (const char* address : {"127.0.0.10", "127.0.0.13"})
        EXPECT_EQ(m_sim->state(address)["appliedConf"], kConf) << address;
}

} // namespace
} // namespace ostrel
