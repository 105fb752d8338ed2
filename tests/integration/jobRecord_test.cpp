// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// What the device jobs tell their run record while they work on simulated PDUs: why a
// job failed, the steps of an upgrade, the releases before and after, the operator's stop
// at a safe point, and the state a resumed run puts back. Each job runs as in a bulk run,
// on its own thread with its own record installed.

#include "ostrel/common/jobRecord.h"
#include "ostrel/lbtconf/lbtconfPDU.h"
#include "ostrel/namecfg/namecfgPDU.h"
#include "ostrel/putconf/putconfPDU.h"
#include "ostrel/upgrade/initAndUpgrade.h"
#include "support/deviceJobTest.h"
#include "support/endStateAudit.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using record::FailureClass;
using test::SimFleet;
using test::SimFleetOptions;
using test::SimJson;
namespace fs = std::filesystem;

// One job's record and every event its sink was given.
struct Recorded
{
    explicit Recorded(const std::string& address)
        : record(address, [this](const record::Event& e) { events.push_back(e); })
    {}

    std::vector<record::Event> events;
    record::JobRecord record;
};

// Runs the job on this thread with the record installed, as the bulk runner does.
int runRecorded(Recorded& recorded, const std::function<int()>& job)
{
    const record::ScopedJob scope(recorded.record);
    return job();
}

// An event as a short line: "found false", "plan upgrade 3.2.0 reformat 3.2.0",
// "upload 3.2.0", "version 2 3.2.0", "restore true".
std::string shortLine(const record::Event& e)
{
    const std::string name = e["event"];
    if (name == "found")
        return "found " + e["restApi"].dump();
    if (name == "plan") {
        std::string line = "plan " + e["decision"].get<std::string>();
        for (const auto& step : e["path"])
            line += " " + step.get<std::string>();
        return line;
    }
    if (name != "step")
        return name;
    std::string line = e["step"];
    if (e.contains("pdu"))
        line += " " + e["pdu"].dump();
    if (e.contains("version"))
        line += " " + e["version"].get<std::string>();
    if (e.contains("completed"))
        line += " " + e["completed"].dump();
    return line;
}

std::vector<std::string> shortLines(const std::vector<record::Event>& events)
{
    std::vector<std::string> lines;
    for (const record::Event& e : events)
        lines.push_back(shortLine(e));
    return lines;
}

SimJson device(const std::string& address, const std::vector<std::string>& chain,
               SimJson extra = SimJson::object())
{
    SimJson pdus = SimJson::array();
    for (const auto& firmware : chain)
        pdus.push_back({{"firmware", firmware}});
    extra["address"] = address;
    extra["chain"] = pdus;
    return extra;
}

// A file in the test's working folder.
std::string localFile(const std::string& name, const std::string& text)
{
    const fs::path path = fs::current_path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

SimJson faults(SimJson set)
{
    return {{"faults", std::move(set)}};
}

class JobRecordTest : public test::DeviceJobTest
{
protected:
    void TearDown() override
    {
        record::requestSafeStop(false);
        record::clearFoundStates();
        test::DeviceJobTest::TearDown();
    }

    void start(const SimJson& devices, double scale = kJobTimeScale)
    {
        timing::setScale(scale);
        SimFleetOptions options;
        options.fleet = SimJson{{"devices", devices}};
        options.timeScale = std::to_string(scale);
        m_sim.emplace(options);
    }

    static void release(const std::string& version)
    {
        ASSERT_EQ(test::writeReleaseImage(fs::current_path(), version), "");
    }

    bool restApiOn(const std::string& address)
    {
        return m_sim->state(address)["restApi"].get<bool>();
    }

    std::optional<SimFleet> m_sim;
};

// ---- why a job failed ----

struct ClassRow
{
    const char* name;
    std::string address;
    SimJson device; // absent: no PDU at the address
    std::string password;
    std::string requested;
    FailureClass kind;
    std::vector<const char*> messageHasOneOf;
    bool keyChangedSinceLastJob = false;
    bool restApiBack = true;      // the PDU has its web API off again at the end
    bool sshKeyForgotten = false; // the operator accepted the new SSH host key
};

// Removes the address's line from a trust file, as the operator does to accept a new key.
void forgetKey(const std::string& file, const std::string& address)
{
    std::ifstream in(file);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(address + " ", 0) != 0)
            kept += line + "\n";
    in.close();
    std::ofstream(file, std::ios::trunc) << kept;
}

// One row per class a fault of the simulated PDU (or of the job's surroundings) produces;
// all jobs at once, each on its own thread with its own record.
TEST_F(JobRecordTest, EachFaultIsNotedWithItsClassAndTheLineThatSaysWhatHappened)
{
    const std::vector<ClassRow> rows{
        {"wrong SSH password",
         "127.0.0.10",
         device("127.0.0.10", {"3.1.1"}),
         "wrong",
         "3.2.0",
         FailureClass::LoginRefused,
         {"The username or password is incorrect"}},
        {"web login refused",
         "127.0.0.11",
         device("127.0.0.11", {"3.1.1"}, faults({{"refuseLogin", {"web"}}})),
         "admin",
         "3.2.0",
         FailureClass::LoginRefused,
         {"refused the web login"}},
        {"FTPS login refused",
         "127.0.0.12",
         device("127.0.0.12", {"3.1.1"}, faults({{"refuseLogin", {"ftps"}}})),
         "admin",
         "3.2.0",
         FailureClass::LoginRefused,
         {"ftpFile(Quorvex.FW): exception during: Logging into the PDU"}},
        {"nothing at the address",
         "127.0.0.99",
         nullptr,
         "admin",
         "3.2.0",
         FailureClass::Unreachable,
         {"Connection refused"}},
        {"the shell never prompts",
         "127.0.0.13",
         device("127.0.0.13", {"3.1.1"}, faults({{"noPrompt", true}})),
         "admin",
         "3.2.0",
         FailureClass::TimedOut,
         {"timed out waiting for the prompt", "TimeoutError: no data", "no answer within"}},
        {"the web API switch answered ERROR",
         "127.0.0.14",
         device("127.0.0.14", {"3.1.1"}, faults({{"errorAnswer", {"net redfish on"}}})),
         "admin",
         "3.2.0",
         FailureClass::RefusedByPdu,
         {"answered \"net redfish on\" with ERROR"}},
        {"no image of the release",
         "127.0.0.15",
         device("127.0.0.15", {"3.1.1"}),
         "admin",
         "3.3.0",
         FailureClass::ImageRejected,
         {"Firmware image not found: pduReleases/3.3.0"}},
        {"reboots into the old release",
         "127.0.0.16",
         device("127.0.0.16", {"3.1.1"}, faults({{"upgradeKeepsOldVersion", true}})),
         "admin",
         "3.2.0",
         FailureClass::VersionNotReached,
         {"PDU 1 runs 3.1.1 instead of 3.2.0 after the upgrade"}},
        {"the web API cannot be switched off again",
         "127.0.0.17",
         device("127.0.0.17", {"3.2.0"}, faults({{"errorAnswer", {"net redfish off"}}})),
         "admin",
         "3.2.0",
         FailureClass::RestoreFailed,
         {"restoreInterface() failed"},
         false,
         false},
        {"a new SSH host key",
         "127.0.0.18",
         device("127.0.0.18", {"3.2.0"}),
         "admin",
         "3.2.0",
         FailureClass::KeyChanged,
         {"The SSH host key of 127.0.0.18 has changed"},
         true},
        {"a new TLS certificate",
         "127.0.0.19",
         device("127.0.0.19", {"3.2.0"}, {{"https", true}}),
         "admin",
         "3.2.0",
         FailureClass::KeyChanged,
         {"The TLS certificate key of 127.0.0.19 has changed"},
         true,
         true,
         true},
    };
    release("3.2.0");
    SimJson devices = SimJson::array();
    for (const ClassRow& row : rows)
        if (!row.device.is_null())
            devices.push_back(row.device);
    // Six full version waits for the PDU that keeps its release: a small time scale.
    start(devices, 0.02);
    for (const ClassRow& row : rows) {
        if (!row.keyChangedSinceLastJob)
            continue;
        ASSERT_EQ(initAndUpgrade(row.address, "admin", "admin", row.requested, false), 0);
        m_sim->patch(row.address, {{"keys", {{"generation", 1}}}});
        if (row.sshKeyForgotten)
            forgetKey("ostrel_known_hosts", row.address);
    }

    std::vector<std::unique_ptr<Recorded>> records;
    std::vector<std::future<int>> running;
    for (const ClassRow& row : rows) {
        records.push_back(std::make_unique<Recorded>(row.address));
        running.push_back(std::async(std::launch::async, [&row, &recorded = *records.back()] {
            return runRecorded(recorded, [&row] {
                return initAndUpgrade(row.address, "admin", row.password, row.requested, false);
            });
        }));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ClassRow& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(running[i].get(), -1);
        const auto& failure = records[i]->record.failure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_STREQ(record::failureClassName(failure->kind), record::failureClassName(row.kind));
        EXPECT_TRUE(std::any_of(
            row.messageHasOneOf.begin(), row.messageHasOneOf.end(),
            [&](const char* text) { return failure->message.find(text) != std::string::npos; }))
            << failure->message;
        EXPECT_FALSE(records[i]->record.firstErrorLine().empty());
        if (!row.device.is_null()) {
            EXPECT_EQ(restApiOn(row.address), !row.restApiBack);
        }
    }
    // The restore that failed is told as such; the job that could not log in had nothing
    // to put back.
    EXPECT_EQ(records[8]->record.restored(), std::optional<bool>(false));
    EXPECT_EQ(records[0]->record.restored(), std::nullopt);
}

// The name configuration's SNMP writes: a PDU that does not answer, one that refuses.
TEST_F(JobRecordTest, TheNameConfigurationNotesWhyItsSnmpWritesFailed)
{
    struct Row
    {
        const char* name;
        SimJson faults;
        FailureClass kind;
    };
    const std::vector<Row> rows{
        {"SNMP silent", {{"snmpSilent", true}}, FailureClass::TimedOut},
        {"SNMP error status", {{"snmpErrorStatus", 5}}, FailureClass::RefusedByPdu}};
    SimJson devices = SimJson::array();
    for (std::size_t i = 0; i < rows.size(); ++i)
        devices.push_back(
            device("127.0.0." + std::to_string(10 + i), {"3.2.0"}, faults(rows[i].faults)));
    start(devices);
    const std::string names = localFile("names.csv", "NAME,Rack A\n1,db\n");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const std::string address = "127.0.0." + std::to_string(10 + i);
        Recorded recorded(address);
        EXPECT_EQ(runRecorded(recorded,
                              [&] { return namecfgPDU(address, "admin", "admin", names, "None"); }),
                  -1);
        ASSERT_TRUE(recorded.record.failure().has_value());
        EXPECT_EQ(recorded.record.failure()->kind, rows[i].kind)
            << recorded.record.failure()->message;
        EXPECT_EQ(recorded.record.restored(), std::optional<bool>(true));
        EXPECT_EQ(m_sim->state(address)["chain"][0]["name"], "PDU-" + address + "-1");
        EXPECT_FALSE(restApiOn(address));
    }
}

// A PDU that comes back from loading conf.ini but cannot be worked with: the failure
// names why the readiness probes got no answer, in the class the probes found.
TEST_F(JobRecordTest, AConfPushWhosePduComesBackWrongNotesWhy)
{
    struct Row
    {
        const char* name;
        SimJson change; // made once the PDU has loaded the file
        FailureClass kind;
        const char* messageHas;
    };
    const std::vector<Row> rows{
        {"a new SSH host key",
         {{"keys", {{"generation", 1}}}},
         FailureClass::KeyChanged,
         "The SSH host key of 127.0.0.10 has changed"},
        {"answers that are not UTF-8", faults({{"invalidUtf8", true}}), FailureClass::Other,
         "UTF-8"},
        // Beyond the cap of a reply without its prompt, as endless output is once the cap
        // is reached (which the sim's endless output takes longer to reach than a probe
        // lasts at this time scale).
        {"an answer without end", faults({{"hugeAnswerBytes", 1 << 20}}), FailureClass::Other,
         "bytes without the prompt"},
    };
    const std::string conf = "[system]\nname=x\n";
    SimJson devices = SimJson::array();
    for (std::size_t i = 0; i < rows.size(); ++i)
        devices.push_back(device("127.0.0." + std::to_string(10 + i), {"3.2.0"}));
    start(devices);
    const std::string file = localFile("conf.ini", conf);
    std::vector<std::unique_ptr<Recorded>> records;
    std::vector<std::future<int>> running;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string address = "127.0.0." + std::to_string(10 + i);
        records.push_back(std::make_unique<Recorded>(address));
        running.push_back(std::async(std::launch::async, [&, address, &recorded = *records.back()] {
            return runRecorded(recorded,
                               [&] { return putconfPDU(address, "admin", "admin", file); });
        }));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string address = "127.0.0." + std::to_string(10 + i);
        ASSERT_TRUE(m_sim->waitForState(
            address, [&](const SimJson& s) { return s["appliedConf"] == conf; }, 20s));
        m_sim->patch(address, rows[i].change);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(running[i].get(), -1);
        const auto& failure = records[i]->record.failure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_STREQ(record::failureClassName(failure->kind),
                     record::failureClassName(rows[i].kind))
            << failure->message;
        EXPECT_NE(failure->message.find(
                      "putconf: the PDU did not come back after loading the configuration file"),
                  std::string::npos)
            << failure->message;
        EXPECT_NE(failure->message.find(rows[i].messageHas), std::string::npos) << failure->message;
    }
}

// An error that escapes the upgrade's first reads still reaches the bulk runner, but
// only after the PDU has its web API back.
TEST_F(JobRecordTest, AnErrorEscapingTheUpgradeComesAfterTheRestore)
{
    release("3.2.0");
    start(SimJson::array({device("127.0.0.10", {"3.1.1"})}));
    int starts = 0;
    onLine([&](const std::string& line) {
        // The second "Starting Upgrade" opens the plan, after the web API is on.
        if (line.find("127.0.0.10: DEBUG: Starting Upgrade") != std::string::npos && ++starts == 2)
            m_sim->patch("127.0.0.10", faults({{"malformedJson", true}}));
        if (line.find("restoreInterface() error") != std::string::npos)
            m_sim->patch("127.0.0.10", faults({{"malformedJson", false}}));
    });
    Recorded recorded("127.0.0.10");

    EXPECT_ANY_THROW(runRecorded(
        recorded, [] { return initAndUpgrade("127.0.0.10", "admin", "admin", "3.2.0", false); }));

    ASSERT_TRUE(recorded.record.failure().has_value());
    EXPECT_NE(recorded.record.failure()->message.find("is not JSON"), std::string::npos)
        << recorded.record.failure()->message;
    EXPECT_EQ(recorded.record.restored(), std::optional<bool>(true));
    EXPECT_FALSE(restApiOn("127.0.0.10"));
}

// ---- the steps of an upgrade ----

TEST_F(JobRecordTest, AnUpgradeThroughTheReformatTellsEveryStepAndTheReleasesOfTheChain)
{
    release("3.2.0");
    start(SimJson::array({device("127.0.0.10", {"2.3.27", "2.3.27"})}));
    Recorded recorded("127.0.0.10");

    ASSERT_EQ(
        runRecorded(recorded,
                    [] { return initAndUpgrade("127.0.0.10", "admin", "admin", "3.2.0", false); }),
        0);

    // Each reboot ends with the certificate read again (unchanged here).
    const std::vector<std::string> pass{"upload 3.2.0",    "installing",      "install 3.2.0",
                                        "reboot",          "version 1 3.2.0", "version 2 3.2.0",
                                        "certificate true"};
    std::vector<std::string> expected{"found false", "plan upgrade 3.2.0 reformat 3.2.0"};
    expected.insert(expected.end(), pass.begin(), pass.end());
    expected.insert(expected.end(), {"reboot", "certificate true", "reformat"});
    expected.insert(expected.end(), pass.begin(), pass.end());
    expected.insert(expected.end(), "restore true");
    EXPECT_EQ(shortLines(recorded.events), expected);
    EXPECT_EQ(recorded.events[2]["bytes"], fs::file_size("pduReleases/3.2.0/QUORVEX.FW"));
    for (const record::Event& e : recorded.events)
        EXPECT_EQ(e["address"], "127.0.0.10");
    EXPECT_EQ(recorded.record.versionsBefore(), (std::vector<std::string>{"2.3.27", "2.3.27"}));
    EXPECT_EQ(recorded.record.versionsAfter(), (std::vector<std::string>{"3.2.0", "3.2.0"}));
    EXPECT_FALSE(recorded.record.failure().has_value());
    EXPECT_EQ(recorded.record.restored(), std::optional<bool>(true));
    // What the record says is what the PDUs ended with.
    const SimJson state = m_sim->state("127.0.0.10");
    EXPECT_EQ(state["chain"][0]["firmware"], "3.2.0");
    EXPECT_EQ(state["chain"][1]["firmware"], "3.2.0");
    EXPECT_FALSE(state["restApi"].get<bool>());
}

TEST_F(JobRecordTest, AChainAlreadyAtTheReleaseKeepsItsReleasesAndHasNothingToPutBack)
{
    start(SimJson::array({device("127.0.0.10", {"3.2.0"}, {{"restApi", true}})}));
    Recorded recorded("127.0.0.10");

    ASSERT_EQ(
        runRecorded(recorded,
                    [] { return initAndUpgrade("127.0.0.10", "admin", "admin", "3.2.0", false); }),
        0);

    EXPECT_EQ(shortLines(recorded.events),
              (std::vector<std::string>{"found true", "plan not_necessary"}));
    EXPECT_EQ(recorded.record.versionsBefore(), std::vector<std::string>{"3.2.0"});
    EXPECT_EQ(recorded.record.versionsAfter(), std::vector<std::string>{"3.2.0"});
    EXPECT_EQ(recorded.record.restored(), std::nullopt);
    EXPECT_TRUE(restApiOn("127.0.0.10"));
}

// ---- the operator's stop ----

struct StopRow
{
    const char* name;
    const char* before; // what the stop message names
    std::function<int(JobRecordTest&)> job;
    bool restores; // the job had switched something on that it put back
};

class SafeStop : public JobRecordTest, public ::testing::WithParamInterface<StopRow>
{};

void PrintTo(const StopRow& row, std::ostream* os)
{
    *os << row.name;
}

// A stop requested before the job starts ends it at its first safe point: the PDU gets
// nothing of the job's work and has its web API off again, as found.
TEST_P(SafeStop, EndsTheJobAtItsFirstSafePointAndPutsThePduBack)
{
    const StopRow& row = GetParam();
    release("3.2.0");
    start(SimJson::array({device("127.0.0.10", {"3.1.1"})}));
    record::requestSafeStop(true);
    Recorded recorded("127.0.0.10");

    EXPECT_EQ(runRecorded(recorded, [&] { return row.job(*this); }), -1);

    const auto& failure = recorded.record.failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, FailureClass::Interrupted);
    EXPECT_NE(failure->message.find(std::string("before ") + row.before), std::string::npos)
        << failure->message;
    EXPECT_EQ(recorded.record.restored(), row.restores ? std::optional<bool>(true) : std::nullopt);
    const SimJson state = m_sim->state("127.0.0.10");
    EXPECT_FALSE(state["restApi"].get<bool>());
    EXPECT_EQ(state["chain"][0]["firmware"], "3.1.1");
    EXPECT_TRUE(state["appliedConf"].is_null());
    EXPECT_TRUE(m_sim->journal("127.0.0.10", "ftps").empty());
    EXPECT_TRUE(m_sim->journal("127.0.0.10", "snmp").empty()) << "no name was written";
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, SafeStop,
    ::testing::Values(StopRow{"Upgrade", "reading the firmware versions",
                              [](JobRecordTest&) {
                                  return initAndUpgrade("127.0.0.10", "admin", "admin", "3.2.0",
                                                        false);
                              },
                              true},
                      StopRow{"ConfIniPush", "the upload of the configuration file",
                              [](JobRecordTest&) {
                                  return putconfPDU("127.0.0.10", "admin", "admin",
                                                    localFile("conf.ini", "[system]\nname=rack\n"));
                              },
                              false},
                      StopRow{"NameConfiguration", "the naming writes",
                              [](JobRecordTest&) {
                                  return namecfgPDU("127.0.0.10", "admin", "admin",
                                                    localFile("names.csv", "NAME,Rack A\n1,db\n"),
                                                    "None");
                              },
                              true}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop requested while a pass is under way lets the pass finish its installation and
// ends the job before the next pass: the first pass's release stays, the reformat
// record tells the next run what is left.
TEST_F(JobRecordTest, AStopDuringAPassEndsTheUpgradeBeforeItsNextStep)
{
    release("3.2.0");
    start(SimJson::array({device("127.0.0.10", {"2.3.27"})}));
    Recorded recorded("127.0.0.10");
    onLine([](const std::string& line) {
        if (line.find("Upgrade Thread Start") != std::string::npos)
            record::requestSafeStop(true);
    });

    EXPECT_EQ(
        runRecorded(recorded,
                    [] { return initAndUpgrade("127.0.0.10", "admin", "admin", "3.2.0", false); }),
        -1);

    ASSERT_TRUE(recorded.record.failure().has_value());
    EXPECT_EQ(recorded.record.failure()->kind, FailureClass::Interrupted);
    EXPECT_NE(recorded.record.failure()->message.find("before the file-system reformat"),
              std::string::npos)
        << recorded.record.failure()->message;
    const std::vector<std::string> lines = shortLines(recorded.events);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "install 3.2.0"), 1);
    EXPECT_EQ(lines.back(), "restore true");
    const SimJson state = m_sim->state("127.0.0.10");
    EXPECT_EQ(state["chain"][0]["firmware"], "3.2.0");
    EXPECT_TRUE(state["needsMkfs"].get<bool>());
    EXPECT_FALSE(state["restApi"].get<bool>());
    std::ifstream pending("ostrel_pending_reformat");
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(pending), {}).find("127.0.0.10"),
              std::string::npos);
}

// The installation after a reformat is not stopped, not even before its retries: the
// reformatted PDU lacks its firmware's files until it succeeds. A stop requested when its
// first upload fails lets the retry install the release.
TEST_F(JobRecordTest, AStopAfterTheReformatLetsTheInstallationThatCompletesItRetry)
{
    release("3.2.0");
    start(SimJson::array({device("127.0.0.10", {"2.3.27"})}));
    Recorded recorded("127.0.0.10");
    onLine([this](const std::string& line) {
        if (line.find("Updating the file system finished") != std::string::npos)
            m_sim->patch("127.0.0.10", faults({{"refuseLogin", SimJson::array({"ftps"})}}));
        if (line.find("File FTP failed") != std::string::npos) {
            record::requestSafeStop(true);
            m_sim->patch("127.0.0.10", faults({{"refuseLogin", nullptr}}));
        }
    });

    EXPECT_EQ(
        runRecorded(recorded,
                    [] { return initAndUpgrade("127.0.0.10", "admin", "admin", "3.2.0", false); }),
        0);

    EXPECT_FALSE(recorded.record.failure().has_value()) << recorded.record.failure()->message;
    EXPECT_EQ(linesWith("File FTP failed"), 1u);
    const std::vector<std::string> lines = shortLines(recorded.events);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "install 3.2.0"), 2);
    EXPECT_EQ(lines.back(), "restore true");
    const SimJson state = m_sim->state("127.0.0.10");
    EXPECT_EQ(state["chain"][0]["firmware"], "3.2.0");
    EXPECT_FALSE(state["chain"][0]["reinstallPending"].get<bool>());
    EXPECT_FALSE(state["needsMkfs"].get<bool>());
    EXPECT_FALSE(state["restApi"].get<bool>());
}

// The workbook push stops between two sections: the section under way is finished and
// shown as a step, the next is left for the resumed run, the REST API goes back off.
TEST_F(JobRecordTest, AStopDuringTheWorkbookPushComesBetweenTwoSections)
{
    start(SimJson::array({device("127.0.0.10", {"3.2.0"})}));
    const SimJson rulesBefore = m_sim->state("127.0.0.10")["eventRules"];
    const std::string book =
        "Hall 3 logical build,,,\r\n"
        "Cabinet Number,,,,127.0.0.10\r\n"
        "CABINET TYPE,Subsection,Attribute,Type\r\n"
        "System Management,System Information,System Name,string32,Rack A01\r\n"
        "Event Notifications,Smart Rack Access,Email,string,No\r\n";
    onLine([](const std::string& line) {
        if (line.find("Configuring System Management") != std::string::npos)
            record::requestSafeStop(true);
    });
    Recorded recorded("127.0.0.10");

    EXPECT_EQ(runRecorded(recorded,
                          [&] {
                              return lbtconfPDU("127.0.0.10", "admin", "admin",
                                                localFile("config.csv", book));
                          }),
              -1);

    EXPECT_EQ(shortLines(recorded.events),
              (std::vector<std::string>{"found false", "section", "restore true"}));
    EXPECT_EQ(recorded.events[1]["section"], "System Management");
    EXPECT_EQ(recorded.events[1]["ok"], true);
    ASSERT_TRUE(recorded.record.failure().has_value());
    EXPECT_EQ(recorded.record.failure()->kind, FailureClass::Interrupted);
    EXPECT_NE(recorded.record.failure()->message.find("before the section Event Notifications"),
              std::string::npos)
        << recorded.record.failure()->message;
    const SimJson state = m_sim->state("127.0.0.10");
    EXPECT_EQ(state["system"]["systemName"], "Rack A01");
    EXPECT_EQ(state["eventRules"], rulesBefore);
    EXPECT_FALSE(state["restApi"].get<bool>());

    // Run again to the end: every section, then the Network section puts the REST API
    // back off, which is the restore.
    onLine({});
    record::requestSafeStop(false);
    Recorded again("127.0.0.10");
    EXPECT_EQ(runRecorded(again,
                          [&] {
                              return lbtconfPDU("127.0.0.10", "admin", "admin",
                                                localFile("config.csv", book));
                          }),
              0);
    std::vector<std::string> sections;
    for (const record::Event& e : again.events)
        if (e.contains("section"))
            sections.push_back(e["section"].get<std::string>() +
                               (e["ok"] == true ? "" : " failed"));
    EXPECT_EQ(sections,
              (std::vector<std::string>{"System Management", "Event Notifications", "Network"}));
    EXPECT_EQ(again.record.restored(), std::optional<bool>(true));
    EXPECT_FALSE(again.record.failure().has_value());
    EXPECT_NE(m_sim->state("127.0.0.10")["eventRules"], rulesBefore);
    EXPECT_FALSE(restApiOn("127.0.0.10"));
}

// ---- a resumed run ----

// The interrupted run left the web API on; the state its journal found is the one put back.
TEST_F(JobRecordTest, AResumedJobPutsBackTheStateTheFirstRunFound)
{
    start(SimJson::array({device("127.0.0.10", {"3.2.0"}, {{"restApi", true}})}));
    record::setFoundRestApi("127.0.0.10", false);
    Recorded recorded("127.0.0.10");

    ASSERT_EQ(
        runRecorded(recorded,
                    [] { return initAndUpgrade("127.0.0.10", "admin", "admin", "3.2.0", false); }),
        0);

    EXPECT_EQ(shortLine(recorded.events.front()), "found false");
    EXPECT_EQ(recorded.record.restored(), std::optional<bool>(true));
    EXPECT_FALSE(restApiOn("127.0.0.10"));
}

} // namespace
} // namespace ostrel
