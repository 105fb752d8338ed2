// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The PDU keeps a small table of web sessions and refuses logins once it is full: every
// session the real program opens must be logged out again, whatever way its job went, or
// a PDU worked on again and again locks the tool (and its operator) out.

#include "support/endStateAudit.h"
#include "support/processRunner.h"
#include "support/simFleet.h"
#include "support/standardJobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kAddress = "127.0.0.10";
constexpr const char* kPassword = "Pw-9zq";

SimJson pdu(const std::string& firmware, const SimJson& extra = SimJson::object())
{
    SimJson device = simPdu(kAddress, firmware, kPassword, {{"restApi", false}});
    device.merge_patch(extra);
    return device;
}

class WebSessions : public ::testing::Test
{
protected:
    void start(const SimJson& device)
    {
        SimFleetOptions options;
        options.fleet = SimJson::array({device});
        options.timeScale = "0.02";
        m_sim = std::make_unique<SimFleet>(options);
        ASSERT_EQ(writeReleaseImage(m_dir.path(), "3.2.0"), "");
    }

    ProcessResult run(const Args& job)
    {
        Args argv{OSTREL_TOOL_PATH, "--nogui", "--addr", kAddress};
        argv.insert(argv.end(), job.begin(), job.end());
        argv.insert(argv.end(), {"--user", "admin", "--pass", kPassword});
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.env["OSTREL_TIME_SCALE"] = "0.02";
        o.timeout = 120s;
        return runProcess(argv, o);
    }

    // The session numbers the PDU holds; a PDU that never had one lacks the member.
    SimJson openSessions()
    {
        const SimJson state = m_sim->state(kAddress);
        return state.contains("web") ? state["web"].value("sessions", SimJson::array())
                                     : SimJson::array();
    }

    TempDir m_dir;
    std::unique_ptr<SimFleet> m_sim;
};

// More runs than the PDU has sessions: a run that left one behind would make the
// seventeenth fail with the web API left on.
TEST_F(WebSessions, RepeatedUpgradesOfACurrentPduLeaveNoSessionOpen)
{
    start(pdu("3.2.0"));
    const SimJson found = interfaceSettings(m_sim->state(kAddress));
    std::vector<std::size_t> leftOpen;
    for (int n = 1; n <= 20; ++n) {
        const ProcessResult r = run({"--fwversion", "3.2.0"});
        ASSERT_EQ(r.status, 0) << "run " << n << "\n" << r.out;
        ASSERT_NE(r.out.find("Upgrade of PDU 127.0.0.10      : Passed"), std::string::npos);
        ASSERT_NE(r.out.find("Upgrade is not necessary."), std::string::npos) << r.out;
        leftOpen.push_back(openSessions().size());
    }
    EXPECT_EQ(leftOpen, std::vector<std::size_t>(20, 0)) << "sessions open after each run";
    EXPECT_EQ(interfaceSettings(m_sim->state(kAddress)), found);
}

struct OperationCase
{
    const char* name;
    SimJson device;
    Args job;
    std::vector<std::pair<std::string, std::string>> files; // the working folder's
    bool passes;
};

void PrintTo(const OperationCase& c, std::ostream* os)
{
    *os << c.name;
}

class EachOperation : public WebSessions, public ::testing::WithParamInterface<OperationCase>
{};

// Whatever the job did over the web API, and whether it passed or failed, the PDU ends
// with no session of the tool's and its interfaces as they were found.
TEST_P(EachOperation, LeavesNoSessionOpen)
{
    const OperationCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c.device));
    for (const auto& [name, text] : c.files)
        writeFile(m_dir.path() / name, text);
    const SimJson found = interfaceSettings(m_sim->state(kAddress));

    const ProcessResult r = run(c.job);
    const std::vector<Verdict> verdicts = verdictsOf(r.out);
    ASSERT_EQ(verdicts.size(), 1u) << r.out;
    EXPECT_EQ(verdicts.front().passed, c.passes) << r.out;
    EXPECT_EQ(openSessions(), SimJson::array()) << r.out;
    EXPECT_EQ(interfaceSettings(m_sim->state(kAddress)), found);
}

const std::string kWorkbook = std::string("Cabinet Number,,,,") + kAddress +
                              "\n"
                              "CABINET TYPE,,,,\n"
                              "System Management,System Information,System Name,string32,rack-a\n";

const OperationCase kOperations[] = {
    {"UpgradeWithOnePass", pdu("3.1.1"), {"--fwversion", "3.2.0"}, {}, true},
    // Every read of the release fails: the job gives up after its tries with a new login.
    {"UpgradeWhoseVersionReadFails",
     pdu("3.1.1", {{"faults", {{"http500Pages", {"sys_info_get"}}}}}),
     {"--fwversion", "3.2.0"},
     {},
     false},
    {"ConfPush", pdu("3.2.0"), {"--conffile", "conf.ini"}, {{"conf.ini", "[system]\n"}}, true},
    {"NameConfiguration",
     pdu("3.2.0", {{"outletControl", false}, {"snmp", {{"v1v2c", false}}}}),
     {"--nameconfig", "names.csv", "All_Off"},
     {{"names.csv", "NAME,rack-a\n3,web server\n"}},
     true},
    {"WorkbookPush",
     pdu("3.2.0", {{"snmp", {{"v1v2c", true}}}}),
     {"--lbtconfig", "config.csv"},
     {{"config.csv", kWorkbook}},
     true},
};

INSTANTIATE_TEST_SUITE_P(Operations, EachOperation, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ostrel::test
