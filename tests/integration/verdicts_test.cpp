// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Verdicts that match the PDU: each row runs one bulk operation of the real program on a
// simulated fleet and checks every verdict line against what the PDU ended up with (the
// end-state audit): a "Passed" PDU has the job's whole effect, and every PDU has its
// interfaces back as the tool found them.

#include "support/endStateAudit.h"
#include "support/processRunner.h"
#include "support/simFleet.h"
#include "support/standardJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kPassword = "Pw-9zq";

struct VerdictCase
{
    const char* name;
    SimJson fleet;                            // device entries of the fleet file
    Args job;                                 // the operation's dashed options
    std::vector<std::string> releases;        // images made in pduReleases
    std::map<std::string, std::string> files; // files of the working folder
    std::map<std::string, bool> expected;     // address -> passed
    JobEffect effect;                         // what a "Passed" promises
    std::vector<std::string> addresses{};     // the device list; empty: each fleet entry once
};

void PrintTo(const VerdictCase& c, std::ostream* os)
{
    *os << c.name;
}

SimJson pdu(const std::string& address, std::vector<std::string> chain,
            SimJson extra = SimJson::object())
{
    SimJson pdus = SimJson::array();
    for (const std::string& firmware : chain)
        pdus.push_back({{"firmware", firmware}});
    extra["address"] = address;
    extra["user"] = "admin";
    extra.emplace("password", kPassword);
    extra["chain"] = pdus;
    return extra;
}

class Verdicts : public ::testing::TestWithParam<VerdictCase>
{
protected:
    void prepare(const VerdictCase& c)
    {
        SimFleetOptions options;
        options.fleet = c.fleet;
        options.timeScale = "0.01";
        m_sim = std::make_unique<SimFleet>(options);
        for (const std::string& release : c.releases) {
            const fs::path folder = m_dir.path() / "pduReleases" / release;
            fs::create_directories(folder);
            ProcessResult image = runProcess(
                {OSTREL_SIM_PATH, "make-image", release, "4096", (folder / "QUORVEX.FW").string()});
            ASSERT_EQ(image.status, 0) << image.err;
        }
        for (const auto& [name, text] : c.files)
            writeFile(m_dir.path() / name, text);
    }

    ProcessResult run(const VerdictCase& c, const std::vector<std::string>& addresses)
    {
        Args argv{OSTREL_TOOL_PATH, "--nogui", "--addr"};
        argv.insert(argv.end(), addresses.begin(), addresses.end());
        argv.insert(argv.end(), c.job.begin(), c.job.end());
        argv.insert(argv.end(), {"--user", "admin", "--pass", kPassword, "--passedFilename",
                                 "passed.txt", "--failedFilename", "failed.txt"});
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.env["OSTREL_TIME_SCALE"] = "0.05";
        o.timeout = 240s;
        return runProcess(argv, o);
    }

    // The failed file lists every failed verdict; the name configuration reports none, but
    // its files are made all the same.
    void expectResultFiles(const VerdictCase& c, const std::vector<Verdict>& verdicts)
    {
        const bool reports = c.job.front() != "--nameconfig";
        std::multiset<std::string> failed;
        for (const Verdict& v : verdicts)
            if (!v.passed && reports)
                failed.insert(v.address);
        std::ifstream file(m_dir.path() / "failed.txt");
        EXPECT_TRUE(file.is_open()) << "no failed file";
        std::multiset<std::string> listed;
        for (std::string line; std::getline(file, line);)
            listed.insert(line);
        EXPECT_EQ(listed, failed);
        EXPECT_TRUE(fs::exists(m_dir.path() / "passed.txt")) << "no passed file";
    }

    TempDir m_dir;
    std::unique_ptr<SimFleet> m_sim;
};

TEST_P(Verdicts, MatchWhatThePduEndedUpWith)
{
    const VerdictCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare(c));
    std::vector<std::string> addresses = c.addresses;
    for (const SimJson& device : c.fleet)
        if (c.addresses.empty())
            addresses.push_back(device["address"].get<std::string>());
    EndStateAudit audit(*m_sim, addresses);

    ProcessResult r = run(c, addresses);
    EXPECT_NE(r.out.find("Summary"), std::string::npos) << "the run ended early:\n" << r.out;
    expectResultFiles(c, verdictsOf(r.out));
    const std::vector<Verdict> verdicts = verdictsOf(r.out);
    std::map<std::string, bool> given;
    for (const Verdict& v : verdicts)
        given[v.address] = v.passed;
    EXPECT_EQ(given, c.expected) << r.out;
    EXPECT_EQ(verdicts.size(), addresses.size()) << r.out;
    const bool allPassed =
        std::all_of(c.expected.begin(), c.expected.end(), [](const auto& e) { return e.second; });
    EXPECT_EQ(r.status, allPassed ? 0 : 1) << r.out;
    for (const Verdict& v : verdicts)
        for (const std::string& fault : audit.check(v.address, v.passed, c.effect))
            ADD_FAILURE() << fault << "\n" << r.out;
}

JobEffect firmware(const std::string& release)
{
    JobEffect e;
    e.firmware = release;
    return e;
}

JobEffect appliedConf(const std::string& text)
{
    JobEffect e;
    e.appliedConf = text;
    return e;
}

// The event log of a PDU in service: other events, and older logins of other users and
// other hosts before the tool's own.
SimJson busyEventLog()
{
    return SimJson::array({"System started",
                           "User admin of group admin from host 10.20.30.40 logged in",
                           "User ops of group user from host 127.0.0.1 logged in",
                           "Outlet 3 switched off by admin from host 10.20.30.40",
                           "User admin of group admin from host 10.20.30.40 logged out"});
}

// SNMP v1/v2c and outlet control off, entry 4 of the v1 user table in use: everything
// the name configuration switches on for itself and must put back.
SimJson lockedDown(SimJson extra = SimJson::object())
{
    // Entries 1 to 3 keep the simulator's empty entries (v4IP null).
    SimJson users = SimJson::array({{{"name", "public"},
                                     {"v4IP", "0.0.0.0"},
                                     {"read", "public"},
                                     {"write", "private"},
                                     {"enable", true}},
                                    SimJson::object(),
                                    SimJson::object(),
                                    SimJson::object(),
                                    {{"name", "ops"},
                                     {"v4IP", "10.9.8.7"},
                                     {"read", "opsread"},
                                     {"write", "opswrite"},
                                     {"enable", true}}});
    SimJson state = {{"restApi", false},
                     {"outletControl", false},
                     {"eventLog", busyEventLog()},
                     {"snmp", {{"v1v2c", false}, {"v3", true}, {"v1Users", users}}}};
    state.merge_patch(extra);
    return state;
}

JobEffect allOutlets(const std::string& state, std::vector<std::string> pduNames,
                     std::map<std::string, std::string> outletNames = {})
{
    JobEffect e;
    e.pduNames = std::move(pduNames);
    e.outletNames = std::move(outletNames);
    e.allOutlets = state;
    return e;
}

SimJson faults(SimJson list)
{
    return {{"faults", std::move(list)}};
}

// Two 3.2.0 PDUs whose second one has 30 outlets.
SimJson chainWithThirtyOutletsOnPdu2(const std::string& address, SimJson extra = SimJson::object())
{
    SimJson device = pdu(address, {"3.2.0", "3.2.0"}, std::move(extra));
    device["chain"][1]["outlets"] = SimJson::array();
    for (int i = 0; i < 30; ++i)
        device["chain"][1]["outlets"].push_back(SimJson::object());
    return device;
}

const std::string kConf = "[system]\nname=x\n";

// Three PDU columns; the second one's rack number is no number, so its section fails.
const std::string kWorkbook =
    "Cabinet Number,,,,127.0.0.10,127.0.0.11,127.0.0.12\n"
    "CABINET TYPE,,,,,,\n"
    "System Management,System Information,System Name,string32,rack-a,rack-a,rack-a\n"
    "System Management,Rack Location,Rack ID,integer,7,7b,7\n"
    "Daisy Chain,Power Share PDU 2,Enable,checkbox,Checked - Yes,,\n";

JobEffect workbookSettings()
{
    JobEffect e;
    e.settings = {{"system", {{"systemName", "rack-a"}, {"rackId", 7}}}};
    return e;
}

const VerdictCase kCases[] = {
    {.name = "UpgradeThroughTheIntermediateRelease",
     .fleet = {pdu("127.0.0.10", {"2.2.0"})},
     .job = {"--fwversion", "3.2.0"},
     .releases = {"2.3.27", "3.2.0"},
     .files = {},
     .expected = {{"127.0.0.10", true}},
     .effect = firmware("3.2.0")},
    {.name = "UpgradeOfAChainAndAWrongPassword",
     .fleet = {pdu("127.0.0.10", {"3.1.1", "3.1.1"}),
               pdu("127.0.0.11", {"3.1.1"}, {{"password", "other"}})},
     .job = {"--fwversion", "3.2.0"},
     .releases = {"3.2.0"},
     .files = {},
     .expected = {{"127.0.0.10", true}, {"127.0.0.11", false}},
     .effect = firmware("3.2.0")},
    {.name = "ConfIniPush",
     .fleet = {pdu("127.0.0.10", {"3.2.0"})},
     .job = {"--conffile", "conf.ini"},
     .releases = {},
     .files = {{"conf.ini", "[system]\nname=x\n"}},
     .expected = {{"127.0.0.10", true}},
     .effect = appliedConf("[system]\nname=x\n")},
    {.name = "NameConfigurationAllOff",
     .fleet = {pdu("127.0.0.10", {"3.2.0"}, {{"outletControl", false}})},
     .job = {"--nameconfig", "names.csv", "All_Off"},
     .releases = {},
     .files = {{"names.csv", kStandardNames}},
     .expected = {{"127.0.0.10", true}},
     .effect = namedAndOff()},
    // A reboot that outlasts the pause, the probes and the version wait: the retry waits
    // for the PDU, finds the release installed and goes on to the reformat.
    {.name = "UpgradeWhoseRebootOutlastsEveryWait",
     .fleet = {pdu("127.0.0.10", {"2.3.27"}, {{"reboot", {{"nextSeconds", {2700}}}}})},
     .job = {"--fwversion", "3.2.0"},
     .releases = {"3.2.0"},
     .files = {},
     .expected = {{"127.0.0.10", true}},
     .effect = firmware("3.2.0")},
    // An earlier run ended between the installation and the reformat: the PDU is at the
    // target and only the record in the working folder tells that the reformat is missing.
    {.name = "UpgradeDoesTheReformatAnEarlierRunLeft",
     .fleet = {pdu("127.0.0.10", {"3.2.0"}, {{"needsMkfs", true}})},
     .job = {"--fwversion", "3.2.0"},
     .releases = {"3.2.0"},
     .files = {{"ostrel_pending_reformat", "127.0.0.10\n"}},
     .expected = {{"127.0.0.10", true}},
     .effect = firmware("3.2.0")},
    // PDU 1 at the target does not make the chain current.
    {.name = "UpgradeOfAChainWhoseSecondPduIsOlder",
     .fleet = {pdu("127.0.0.10", {"3.2.0", "3.1.1"})},
     .job = {"--fwversion", "3.2.0"},
     .releases = {"3.2.0"},
     .files = {},
     .expected = {{"127.0.0.10", true}},
     .effect = firmware("3.2.0")},
    // After the reformat's reboot the chain shows only PDU 1 for longer than the reboot
    // wait: the last pass must not install on, and check, PDU 1 alone.
    {.name = "UpgradeOfAChainThatSettlesAfterTheReformat",
     .fleet = {pdu("127.0.0.10", {"2.3.27", "2.3.27"}, {{"reboot", {{"settleSeconds", 425}}}})},
     .job = {"--fwversion", "3.2.0"},
     .releases = {"3.2.0"},
     .files = {},
     .expected = {{"127.0.0.10", true}},
     .effect = firmware("3.2.0")},
    // A missing image fails only the PDUs that need it, before anything is uploaded.
    {.name = "UpgradeWithoutTheImage",
     .fleet = {pdu("127.0.0.10", {"3.2.0"}), pdu("127.0.0.11", {"3.1.1"})},
     .job = {"--fwversion", "3.2.0"},
     .releases = {},
     .files = {},
     .expected = {{"127.0.0.10", true}, {"127.0.0.11", false}},
     .effect = firmware("3.2.0")},
    // An installation that reboots into the old release is retried within the pass.
    {.name = "UpgradeThatKeepsTheOldVersionOnce",
     .fleet = {pdu("127.0.0.10", {"3.1.1"}, {{"faults", {{"upgradeKeepsOldVersion", 1}}}})},
     .job = {"--fwversion", "3.2.0"},
     .releases = {"3.2.0"},
     .files = {},
     .expected = {{"127.0.0.10", true}},
     .effect = firmware("3.2.0")},
    // An installation over 3.1.1 that comes back on 3.0.0 takes the reformat path from there,
    // not the same installation again; one that comes back older again after that fails.
    {.name = "UpgradeThatComesBackOnAnOlderRelease",
     .fleet = {pdu("127.0.0.10", {"3.1.1"}, {{"faults", {{"comesBackAs", "3.0.0"}}}}),
               pdu("127.0.0.11", {"3.1.1"}, {{"faults", {{"comesBackAs", {"3.0.0", "2.3.27"}}}}})},
     .job = {"--fwversion", "3.2.0"},
     .releases = {"3.2.0"},
     .files = {},
     .expected = {{"127.0.0.10", true}, {"127.0.0.11", false}},
     .effect = firmware("3.2.0")},
    // Enabling that fails for good undoes what it switched on: the web API itself when
    // every web login fails (500, refused, a full session table, a refused certificate),
    // and the SNMP and outlet control changes when it fails half-way.
    {.name = "EnablingAgainstAWebApiThatAnswers500",
     .fleet = {pdu("127.0.0.10", {"3.2.0"}, lockedDown({{"faults", {{"http500", true}}}}))},
     .job = {"--nameconfig", "names.csv", "All_Off"},
     .releases = {},
     .files = {{"names.csv", kStandardNames}},
     .expected = {{"127.0.0.10", false}},
     .effect = namedAndOff()},
    {.name = "EnablingRefusedAtTheWebLogin",
     .fleet = {pdu("127.0.0.10", {"3.1.1"},
                   {{"restApi", false}, {"faults", {{"refuseLogin", SimJson::array({"web"})}}}}),
               pdu("127.0.0.11", {"3.1.1"}, {{"restApi", false}, {"web", {{"maxSessions", 0}}}})},
     .job = {"--fwversion", "3.2.0"},
     .releases = {"3.2.0"},
     .files = {},
     .expected = {{"127.0.0.10", false}, {"127.0.0.11", false}},
     .effect = firmware("3.2.0")},
    {.name = "EnablingRefusedByTheCertificateCheck",
     .fleet = {pdu("127.0.0.10", {"3.1.1"}, {{"restApi", false}, {"https", true}})},
     .job = {"--fwversion", "3.2.0"},
     .releases = {"3.2.0"},
     .files = {{"ostrel_known_certs",
                "127.0.0.10 SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"}},
     .expected = {{"127.0.0.10", false}},
     .effect = firmware("3.2.0")},
    {.name = "EnablingFailsHalfWayAtOutletControl",
     .fleet = {pdu("127.0.0.10", {"3.2.0"},
                   lockedDown({{"faults", {{"http500Pages", {"outlet_control_enable_set"}}}}}))},
     .job = {"--nameconfig", "names.csv", "All_Off"},
     .releases = {},
     .files = {{"names.csv", kStandardNames}},
     .expected = {{"127.0.0.10", false}},
     .effect = namedAndOff()},
    // A malformed answer (a v1 user table without entry 4) after SNMP was switched on.
    {.name = "EnablingFailsHalfWayOnAMalformedAnswer",
     .fleet = {pdu("127.0.0.10", {"3.2.0"},
                   lockedDown({{"snmp",
                                {{"v1Users", SimJson::array({{{"name", "public"},
                                                              {"v4IP", "0.0.0.0"},
                                                              {"read", "public"},
                                                              {"write", "private"},
                                                              {"enable", true}}})}}}}))},
     .job = {"--nameconfig", "names.csv", "All_Off"},
     .releases = {},
     .files = {{"names.csv", kStandardNames}},
     .expected = {{"127.0.0.10", false}},
     .effect = namedAndOff()},
    // The same address twice: the second job must not take the first one's temporary
    // settings for the PDU's own.
    {.name = "DuplicateAddressNameConfiguration",
     .fleet = {pdu("127.0.0.10", {"3.2.0"}, lockedDown()), pdu("127.0.0.11", {"3.2.0"})},
     .job = {"--nameconfig", "names.csv", "All_Off"},
     .releases = {},
     .files = {{"names.csv", kStandardNames}},
     .expected = {{"127.0.0.10", true}, {"127.0.0.11", true}},
     .effect = namedAndOff(),
     .addresses = {"127.0.0.10", "127.0.0.11", "127.0.0.10"}},
    // A PDU that writes its SNMP flags as 1/0 keeps SNMP v1/v2c on after the restore.
    {.name = "SnmpFlagsWrittenAsNumbers",
     .fleet = {pdu("127.0.0.10", {"3.2.0"},
                   lockedDown({{"web", {{"flagsAsNumbers", true}}},
                               {"snmp", {{"v1v2c", true}, {"v3", false}}}}))},
     .job = {"--nameconfig", "names.csv", "All_Off"},
     .releases = {},
     .files = {{"names.csv", kStandardNames}},
     .expected = {{"127.0.0.10", true}},
     .effect = namedAndOff()},
    // A 10 MB answer fails its PDU; a 64 KB event-log line is passed over. Neither ends
    // the run, and the other PDUs pass.
    {.name = "OversizeAnswerAndGiantEventLogLine",
     .fleet = {pdu("127.0.0.10", {"3.2.0"},
                   lockedDown({{"faults", {{"oversizeAnswerBytes", 10 * 1024 * 1024}}}})),
               pdu("127.0.0.11", {"3.2.0"},
                   lockedDown({{"faults", {{"giantEventLogLine", 65536}}}})),
               pdu("127.0.0.12", {"3.2.0"}, lockedDown())},
     .job = {"--nameconfig", "names.csv", "All_Off"},
     .releases = {},
     .files = {{"names.csv", kStandardNames}},
     .expected = {{"127.0.0.10", false}, {"127.0.0.11", true}, {"127.0.0.12", true}},
     .effect = namedAndOff()},
    // The PDU answers "sys upd conf" with ERROR and its prompt, never with the question.
    {.name = "ConfIniPushWhoseLoadCommandIsNeverAsked",
     .fleet = {pdu("127.0.0.10", {"3.2.0"}, faults({{"errorAnswer", {"sys upd conf"}}}))},
     .job = {"--conffile", "conf.ini"},
     .releases = {},
     .files = {{"conf.ini", kConf}},
     .expected = {{"127.0.0.10", false}},
     .effect = appliedConf(kConf)},
    // The connection drops after the command, before the tool could answer "y".
    {.name = "ConfIniPushDroppedAfterTheCommand",
     .fleet = {pdu("127.0.0.10", {"3.2.0"}, faults({{"dropAfterCommand", true}}))},
     .job = {"--conffile", "conf.ini"},
     .releases = {},
     .files = {{"conf.ini", kConf}},
     .expected = {{"127.0.0.10", false}},
     .effect = appliedConf(kConf)},
    // The PDU asks, and answers the "y" with ERROR.
    {.name = "ConfIniPushRefusedAfterTheConfirmation",
     .fleet = {pdu("127.0.0.10", {"3.2.0"}, faults({{"errorAnswer", {"y"}}}))},
     .job = {"--conffile", "conf.ini"},
     .releases = {},
     .files = {{"conf.ini", kConf}},
     .expected = {{"127.0.0.10", false}},
     .effect = appliedConf(kConf)},
    // The PDU never comes back from the reboot that applies the file.
    {.name = "ConfIniPushToAPduThatNeverComesBack",
     .fleet = {pdu("127.0.0.10", {"3.2.0"},
                   {{"reboot", {{"mode", "hang"}, {"neverReturns", true}}}})},
     .job = {"--conffile", "conf.ini"},
     .releases = {},
     .files = {{"conf.ini", kConf}},
     .expected = {{"127.0.0.10", false}},
     .effect = appliedConf(kConf)},
    // A PDU that drops the session at once on the "y" (no echo, no answer) and one that
    // asks its question late still load the file and pass.
    {.name = "ConfIniPushToAbruptAndSlowPdus",
     .fleet = {pdu("127.0.0.10", {"3.2.0"}, faults({{"abruptReboot", true}})),
               pdu("127.0.0.11", {"3.2.0"}, faults({{"questionDelaySeconds", 200}}))},
     .job = {"--conffile", "conf.ini"},
     .releases = {},
     .files = {{"conf.ini", kConf}},
     .expected = {{"127.0.0.10", true}, {"127.0.0.11", true}},
     .effect = appliedConf(kConf)},
    // A 1 MB answer and a PDU that prints without end fail only themselves; the run ends
    // with every verdict and the others pass.
    {.name = "HugeAndEndlessSshAnswersFailOnlyTheirPdus",
     .fleet = {pdu("127.0.0.10", {"3.2.0"}),
               pdu("127.0.0.11", {"3.2.0"}, faults({{"hugeAnswerBytes", 1 << 20}})),
               pdu("127.0.0.12", {"3.2.0"}, faults({{"endlessOutput", true}})),
               pdu("127.0.0.13", {"3.2.0"})},
     .job = {"--conffile", "conf.ini"},
     .releases = {},
     .files = {{"conf.ini", kConf}},
     .expected =
         {{"127.0.0.10", true}, {"127.0.0.11", false}, {"127.0.0.12", false}, {"127.0.0.13", true}},
     .effect = appliedConf(kConf)},
    // PDU 2 has 30 outlets: all 30 are switched off, and its outlet 30 can be named.
    {.name = "NameConfigurationUsesEachPdusOutletCount",
     .fleet = {chainWithThirtyOutletsOnPdu2("127.0.0.10")},
     .job = {"--nameconfig", "names.csv", "All_Off"},
     .releases = {},
     .files = {{"names.csv", "NAME,rack-a\nNAME,rack-b\n2.30,last\n"}},
     .expected = {{"127.0.0.10", true}},
     .effect = allOutlets("off", {"rack-a", "rack-b"}, {{"2.30", "last"}})},
    // Outlet control off: the reboot before the work leaves the chain settling (only PDU
    // 1 shows) for longer than the pause; the whole chain is still named and switched.
    {.name = "NameConfigurationOfASettlingChainWithOutletControlOff",
     .fleet = {chainWithThirtyOutletsOnPdu2(
         "127.0.0.10", {{"outletControl", false}, {"reboot", {{"settleSeconds", 300}}}})},
     .job = {"--nameconfig", "names.csv", "All_Off"},
     .releases = {},
     .files = {{"names.csv", "NAME,rack-a\nNAME,rack-b\n2.2,two\n"}},
     .expected = {{"127.0.0.10", true}},
     .effect = allOutlets("off", {"rack-a", "rack-b"}, {{"2.2", "two"}})},
    // The workbook push: a Passed PDU holds its column's settings; a PDU whose column
    // fails part-way gets its REST API back as found, as does the one whose column does
    // not name it.
    {.name = "WorkbookPush",
     .fleet = {pdu("127.0.0.10", {"3.2.0", "3.2.0"}),
               pdu("127.0.0.11", {"3.2.0"}, {{"https", true}}),
               pdu("127.0.0.12", {"3.2.0"}, {{"restApi", true}})},
     .job = {"--lbtconfig", "config.csv"},
     .releases = {},
     .files = {{"config.csv", kWorkbook}},
     .expected = {{"127.0.0.10", true}, {"127.0.0.11", false}, {"127.0.0.12", true}},
     .effect = workbookSettings()},
};

INSTANTIATE_TEST_SUITE_P(Jobs, Verdicts, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ostrel::test
