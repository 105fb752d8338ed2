// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The firmware upgrade job against simulated PDUs: the passes each starting release
// needs, the reformat and its reboot, refusals and failures, judged by what the PDUs ran,
// were told (their journals) and were left with.

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/common/timing.h"
#include "ostrel/common/worker.h"
#include "ostrel/upgrade/initAndUpgrade.h"
#include "support/deviceJobTest.h"
#include "support/endStateAudit.h"
#include "support/pauseRecorder.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using test::SimFleet;
using test::SimFleetOptions;
using test::SimJson;
namespace fs = std::filesystem;

std::vector<std::string> firmwareOf(const SimJson& state)
{
    std::vector<std::string> versions;
    for (const SimJson& pdu : state["chain"])
        versions.push_back(pdu["firmware"].get<std::string>());
    return versions;
}

// What the PDU installed and reformatted, in order: "2.2.0>2.3.27" (from PDU 1's release),
// "mkfs".
std::vector<std::string> installs(const SimJson& sshJournal)
{
    std::vector<std::string> events;
    for (const SimJson& e : sshJournal) {
        const std::string event = e.value("event", "");
        if (event == "upgrade")
            events.push_back(e["from"][0].get<std::string>() + ">" + e["to"].get<std::string>());
        else if (event == "mkfs" || event == "upgrade refused")
            events.push_back(event);
    }
    return events;
}

std::size_t countCommand(const SimJson& sshJournal, const std::string& command)
{
    return static_cast<std::size_t>(
        std::count_if(sshJournal.begin(), sshJournal.end(), [&](const SimJson& e) {
            return e.value("event", "") == "command" && e.value("command", "") == command;
        }));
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

// Simulated PDUs on one time scale with this process, release folders in a fresh working
// directory, the stoppable workers run by the built tool and every console line kept.
class Upgrade : public test::DeviceJobTest
{
protected:
    void start(const SimJson& devices, double scale = 0.05)
    {
        timing::setScale(scale);
        SimFleetOptions options;
        options.fleet = SimJson{{"devices", devices}};
        options.timeScale = std::to_string(scale);
        m_sim.emplace(options);
    }
    // The image of `imageVersion` (by default the folder's own release) in the folder of
    // `version`.
    static void release(const std::string& version, const std::string& name = "QUORVEX.FW",
                        const std::string& imageVersion = "")
    {
        const fs::path folder = fs::path("pduReleases") / version;
        fs::create_directories(folder);
        const auto made = test::runProcess({OSTREL_SIM_PATH, "make-image",
                                            imageVersion.empty() ? version : imageVersion, "4096",
                                            (folder / name).string()});
        ASSERT_EQ(made.status, 0) << made.out << made.err;
    }
    // Console lines of one PDU that contain the text.
    std::vector<std::string> lines(const std::string& address, const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> found;
        for (const auto& line : m_lines)
            if (line.find(": " + address + ": ") != std::string::npos &&
                line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }

    std::optional<SimFleet> m_sim;
};

struct PathRow
{
    const char* name;
    std::vector<std::string> chain; // firmware of each PDU behind the address
    const char* requested;
    bool allowDowngrade;
    int status;
    std::vector<std::string> installs;
    SimJson extra = SimJson::object();
};

// Every starting release, all PDUs at once (each job owns its handle, as in a bulk run).
TEST_F(Upgrade, TakesEachReleaseThroughItsPathAndPutsTheInterfacesBack)
{
    const std::vector<std::string> viaReformat{"2.3.27>3.2.0", "mkfs", "3.2.0>3.2.0"};
    // The new keys are taken only from a PDU seen going down: reboots long enough for that
    // however busy the machine.
    const SimJson newKeys = {{"keys", {{"renewOnUpgrade", true}, {"renewOnMkfs", true}}},
                             {"https", true},
                             {"reboot", {{"seconds", 20}}}};
    const SimJson restApiOn = {{"restApi", true}};
    const std::vector<PathRow> rows{
        {"below 2.3.27 with new keys over HTTPS",
         {"2.2.0"},
         "3.2.0",
         false,
         0,
         {"2.2.0>2.3.27", "2.3.27>3.2.0", "mkfs", "3.2.0>3.2.0"},
         newKeys},
        {"at 2.3.27", {"2.3.27"}, "3.2.0", false, 0, viaReformat},
        {"at 3.0.0, web API already on",
         {"3.0.0"},
         "3.2.0",
         false,
         0,
         {"3.0.0>3.2.0", "mkfs", "3.2.0>3.2.0"},
         restApiOn},
        {"at 3.1.1", {"3.1.1"}, "3.2.0", false, 0, {"3.1.1>3.2.0"}},
        {"above 3.1.1", {"3.1.5"}, "3.2.0", false, 0, {"3.1.5>3.2.0"}},
        {"below 2.3.27 to 2.3.30", {"2.2.0"}, "2.3.30", false, 0, {"2.2.0>2.3.30"}},
        {"current", {"3.2.0"}, "3.2.0", false, 0, {}},
        {"current in another spelling", {"3.2"}, "3.2.0", false, 0, {}},
        {"daisy chain at 2.3.27", {"2.3.27", "2.3.27", "2.3.27"}, "3.2.0", false, 0, viaReformat},
        {"daisy chain at 3.1.1 that settles slowly",
         {"3.1.1", "3.1.1"},
         "3.2.0",
         false,
         0,
         {"3.1.1>3.2.0"},
         {{"reboot", {{"settleSeconds", 80}}}}},
        {"downgrade refused", {"3.2.0"}, "3.1.1", false, -1, {}},
        {"downgrade allowed", {"3.2.0"}, "3.1.1", true, 0, {"3.2.0>3.1.1"}},
        // Reboots that outlast the reboot pause: connections held, or refused (also after
        // the reformat, where the next pass would otherwise start against a PDU that is down).
        {"reboot holding connections",
         {"3.1.1"},
         "3.2.0",
         false,
         0,
         {"3.1.1>3.2.0"},
         {{"reboot", {{"mode", "hang"}, {"seconds", 75}}}}},
        // Twice the reboot pause, so that a busy machine still sees it refusing for a while.
        {"long reboot refusing connections",
         {"2.3.27"},
         "3.2.0",
         false,
         0,
         viaReformat,
         {{"reboot", {{"seconds", 120}}}}},
        // The operator's "3.2" is the release the PDU reports as 3.2.0.
        {"requested in a shorter spelling", {"3.1.1"}, "3.2", false, 0, {"3.1.1>3.2.0"}},
        // Over plain HTTP only the uploads and the look after each reboot meet the
        // certificate: the one each reboot brings is taken before the next upload.
        {"at 2.3.27 with new keys over HTTP",
         {"2.3.27"},
         "3.2.0",
         false,
         0,
         viaReformat,
         {{"keys", {{"renewOnUpgrade", true}, {"renewOnMkfs", true}}},
          {"reboot", {{"seconds", 20}}}}},
    };
    release("3.2", "QUORVEX.FW", "3.2.0");
    release("2.3.27");
    release("3.2.0");
    release("3.1.1");
    release("2.3.30", "quorvex.fw"); // found whatever the letter case
    SimJson devices = SimJson::array();
    for (std::size_t i = 0; i < rows.size(); ++i)
        devices.push_back(
            device("127.0.0." + std::to_string(10 + i), rows[i].chain, rows[i].extra));
    start(devices);
    std::vector<SimJson> before;
    for (const SimJson& d : devices)
        before.push_back(test::interfaceSettings(m_sim->state(d["address"])));

    std::vector<std::future<int>> running;
    for (std::size_t i = 0; i < rows.size(); ++i)
        running.push_back(std::async(std::launch::async, [&, i] {
            return initAndUpgrade(devices[i]["address"], "admin", "admin", rows[i].requested,
                                  rows[i].allowDowngrade);
        }));
    std::vector<int> statuses;
    for (auto& job : running)
        statuses.push_back(job.get());

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PathRow& row = rows[i];
        SCOPED_TRACE(row.name);
        const std::string address = devices[i]["address"];
        const SimJson state = m_sim->state(address);
        const SimJson ssh = m_sim->journal(address, "ssh");
        EXPECT_EQ(statuses[i], row.status);
        EXPECT_EQ(installs(ssh), row.installs);
        // The release the last expected installation names ("3.1.1>3.2.0": 3.2.0).
        const std::string lastInstall = row.installs.empty() ? "" : row.installs.back();
        const std::string reached =
            row.status == 0 ? lastInstall.substr(lastInstall.find('>') + 1) : row.chain[0];
        const std::vector<std::string> expected =
            row.installs.empty() ? row.chain : std::vector<std::string>(row.chain.size(), reached);
        EXPECT_EQ(firmwareOf(state), expected);
        EXPECT_EQ(test::interfaceSettings(state), before[i]);
        EXPECT_FALSE(state["needsMkfs"].get<bool>());
        // The web API is switched back off only where the job switched it on.
        EXPECT_EQ(countCommand(ssh, "net redfish off"), row.extra.contains("restApi") ? 0u : 1u);
        if (row.installs.empty()) {
            EXPECT_TRUE(m_sim->journal(address, "ftps").empty());
        }
        // Every version wait ended on the release, none at its deadline.
        EXPECT_TRUE(lines(address, "at the end of the wait").empty());
    }
    EXPECT_EQ(lines("127.0.0.10", "Upgrading PDU from 3.2.0 to 3.2.0").size(), 1u);
    EXPECT_EQ(lines("127.0.0.10", "Upgrading to 2.3.27 PDU Complete.").size(), 1u);
    EXPECT_EQ(lines("127.0.0.10", "Pre-Upgrade to 3.2.0 Complete.").size(), 1u);
    EXPECT_EQ(lines("127.0.0.11", "Upgrading PDU from 3.2.0 to 3.2.0").size(), 1u);
    EXPECT_EQ(lines("127.0.0.13", "Upgrading PDU from 3.1.1 to 3.2.0").size(), 1u);
    EXPECT_EQ(lines("127.0.0.16", "Upgrade is not necessary.").size(), 1u);
    EXPECT_EQ(lines("127.0.0.20",
                    "ERROR: The current PDU Firmware Version (3.2.0) is newer than the requested "
                    "upgrade version (3.1.1).")
                  .size(),
              1u);
    EXPECT_GE(lines("127.0.0.23", "ftpUpgrade: ssh is not answering yet.").size(), 2u);
    // The chain showed only PDU 1 for a while; the job waited for both before reading them.
    EXPECT_EQ(lines("127.0.0.19", "ftpUpgrade: Iteration 1: count 1").size(), 1u);
    EXPECT_EQ(lines("127.0.0.19", "Final Version PDU 2 : Version 3.2.0").size(), 1u);
    // The renewed keys were taken once each, after the installations and the reformat.
    EXPECT_GE(lines("127.0.0.10", "Accepted the new SSH host key").size(), 1u);
    EXPECT_GE(lines("127.0.0.10", "Accepted the new TLS certificate key").size(), 1u);
    EXPECT_EQ(lines("127.0.0.25", "Accepted the new TLS certificate key").size(), 3u);
    EXPECT_EQ(linesWith("has changed: recorded"), 0u);
    // Every pass of the chains read back each PDU.
    EXPECT_EQ(lines("127.0.0.18", "Final Version PDU 3 : Version 3.2.0").size(), 2u);
}

TEST_F(Upgrade, WrongPasswordTouchesNothing)
{
    release("3.2.0");
    start(SimJson::array({device("127.0.0.10", {"3.1.1"})}));
    const SimJson before = m_sim->state("127.0.0.10");

    EXPECT_EQ(initAndUpgrade("127.0.0.10", "admin", "wrong", "3.2.0", false), -1);

    const SimJson ssh = m_sim->journal("127.0.0.10", "ssh");
    EXPECT_EQ(lines("127.0.0.10", "ERROR: The username or password is incorrect.").size(), 1u);
    EXPECT_EQ(lines("127.0.0.10", "initAndUpgrade: enableInterface() failed").size(), 1u);
    EXPECT_TRUE(m_sim->journal("127.0.0.10", "ftps").empty());
    EXPECT_TRUE(m_sim->journal("127.0.0.10", "web").empty());
    EXPECT_EQ(countCommand(ssh, "net redfish off"), 0u); // no restore
    EXPECT_TRUE(std::none_of(ssh.begin(), ssh.end(), [](const SimJson& e) {
        return e.value("event", "") == "login" && e.value("accepted", false);
    }));
    EXPECT_EQ(test::interfaceSettings(m_sim->state("127.0.0.10")), test::interfaceSettings(before));
}

TEST_F(Upgrade, AMissingImageFailsOnlyThePdusThatNeedItAndAMalformedReleaseNone)
{
    release("3.2.0"); // 2.3.27, needed first by a PDU at 2.2.0, is missing; 3.3.0 too
    start(SimJson::array({device("127.0.0.10", {"3.1.1"}), device("127.0.0.11", {"2.2.0"}),
                          device("127.0.0.12", {"3.3.0"}), device("127.0.0.13", {"3.1.1"})}));
    std::vector<SimJson> before;
    for (const char* address : {"127.0.0.10", "127.0.0.11", "127.0.0.12"})
        before.push_back(test::interfaceSettings(m_sim->state(address)));

    EXPECT_EQ(initAndUpgrade("127.0.0.10", "admin", "admin", "3.3.0", false), -1);
    EXPECT_EQ(initAndUpgrade("127.0.0.11", "admin", "admin", "3.2.0", false), -1);
    EXPECT_EQ(initAndUpgrade("127.0.0.12", "admin", "admin", "3.3.0", false), 0);
    EXPECT_EQ(initAndUpgrade("127.0.0.13", "admin", "admin", "../3.2.0", false), -1);

    // Each PDU was read first; the image is looked for only where something is to install,
    // and the missing one is named before anything is uploaded.
    EXPECT_EQ(lines("127.0.0.10", "Firmware image not found: pduReleases/3.3.0/QUORVEX.FW").size(),
              1u);
    EXPECT_EQ(lines("127.0.0.11", "Firmware image not found: pduReleases/2.3.27/QUORVEX.FW").size(),
              1u);
    EXPECT_EQ(lines("127.0.0.12", "Upgrade is not necessary.").size(), 1u);
    const std::vector<std::vector<std::string>> firmware{{"3.1.1"}, {"2.2.0"}, {"3.3.0"}};
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::string address = "127.0.0.1" + std::to_string(i);
        EXPECT_TRUE(m_sim->journal(address, "ftps").empty()) << address;
        EXPECT_EQ(countCommand(m_sim->journal(address, "ssh"), "sys upd all"), 0u) << address;
        EXPECT_EQ(test::interfaceSettings(m_sim->state(address)), before[i]) << address;
        EXPECT_EQ(firmwareOf(m_sim->state(address)), firmware[i]) << address;
    }
    // A malformed release never reaches the PDU.
    EXPECT_TRUE(m_sim->journal("127.0.0.13").empty());
    EXPECT_EQ(lines("127.0.0.13", "\"../3.2.0\" is not a release number").size(), 1u);
}

// A PDU that always reboots into its old firmware: every wait runs out with good reads,
// each attempt of the pass installs again, and the job reports the PDU as failed.
// An intermediate release is known only once the PDU's versions are read; its image, which
// its list refuses, is still sent to no PDU, and the job's failure is an image refusal.
TEST_F(Upgrade, AnIntermediateImageItsListRefusesIsNeverUploaded)
{
    start(SimJson::array({device("127.0.0.10", {"2.2.0"})}));
    release("2.3.27");
    release("3.2.0");
    test::writeFile("pduReleases/2.3.27/SHA256SUMS", std::string(64, '0') + "  QUORVEX.FW\n");
    const SimJson before = test::interfaceSettings(m_sim->state("127.0.0.10"));
    record::JobRecord job("127.0.0.10", [](const record::Event&) {});
    int status = 0;
    {
        const record::ScopedJob scope(job);
        status = initAndUpgrade("127.0.0.10", "admin", "admin", "3.2.0", false);
    }
    EXPECT_EQ(status, -1);
    ASSERT_TRUE(job.failure());
    EXPECT_EQ(job.failure()->kind, record::FailureClass::ImageRejected);
    EXPECT_NE(job.failure()->message.find("pduReleases/2.3.27/QUORVEX.FW does not match"),
              std::string::npos)
        << job.failure()->message;
    EXPECT_TRUE(m_sim->journal("127.0.0.10", "ftps").empty());
    EXPECT_EQ(countCommand(m_sim->journal("127.0.0.10", "ssh"), "sys upd all"), 0u);
    EXPECT_EQ(test::interfaceSettings(m_sim->state("127.0.0.10")), before);
    EXPECT_EQ(firmwareOf(m_sim->state("127.0.0.10")), std::vector<std::string>{"2.2.0"});
}

TEST_F(Upgrade, AnUnchangedVersionAfterEveryAttemptFailsTheJob)
{
    release("3.2.0");
    // Six full version waits: a small time scale, though not so small that a guarded SSH
    // attempt (30 s) is too short for a worker process under a sanitizer.
    start(SimJson::array(
              {device("127.0.0.10", {"3.1.1"}, {{"faults", {{"upgradeKeepsOldVersion", true}}}})}),
          0.02);
    const SimJson before = test::interfaceSettings(m_sim->state("127.0.0.10"));

    EXPECT_EQ(initAndUpgrade("127.0.0.10", "admin", "admin", "3.2.0", false), -1);

    EXPECT_EQ(installs(m_sim->journal("127.0.0.10", "ssh")),
              std::vector<std::string>(6, "3.1.1>3.2.0"));
    EXPECT_EQ(
        lines("127.0.0.10", "PDU 1 still reports version 3.1.1 at the end of the wait").size(), 6u);
    EXPECT_EQ(lines("127.0.0.10", "PDU 1 runs 3.1.1 instead of 3.2.0 after the upgrade").size(),
              6u);
    EXPECT_EQ(lines("127.0.0.10", "Upgrading PDU Failed. Status: -1").size(), 1u);
    EXPECT_EQ(test::interfaceSettings(m_sim->state("127.0.0.10")), before);
}

// A job run with its record installed: the events it journals (the plans among them) and
// the failure it notes.
struct RecordedJob
{
    explicit RecordedJob(const std::string& address)
        : record(address, [this](const record::Event& e) { events.push_back(e); })
    {}
    int run(const std::string& requested)
    {
        const record::ScopedJob scope(record);
        return initAndUpgrade(record.address(), "admin", "admin", requested, false);
    }
    // The path of every plan journaled, a release per pass and "reformat".
    std::vector<SimJson> plans() const
    {
        std::vector<SimJson> paths;
        for (const record::Event& e : events)
            if (e.value("event", "") == "plan")
                paths.push_back(SimJson::parse(e["path"].dump()));
        return paths;
    }
    std::vector<record::Event> events;
    record::JobRecord record;
};

// What a "Passed" upgrade promises: every member at the release, nothing left to do.
test::JobEffect upgradedTo(const std::string& release)
{
    test::JobEffect effect;
    effect.firmware = release;
    return effect;
}

bool pendingReformatRecorded(const std::string& address)
{
    std::stringstream text;
    text << std::ifstream("ostrel_pending_reformat").rdbuf();
    return text.str().find("\n" + address + "\n") != std::string::npos;
}

struct ComesBackRow
{
    const char* name;
    std::string from;
    SimJson comesBackAs; // the fault: the release a reboot of the tool's comes back on
    std::vector<std::string> installs;
    std::vector<SimJson> plans;
};

// A PDU that comes back on an older release than the plan expects, after an installation
// or after the reformat, is planned again from the releases read: the new plan reformats
// where the older release needs it, and the PDU ends at the target on a reformatted file
// system, nothing pending, the record cleared.
TEST_F(Upgrade, APduThatComesBackOlderIsPlannedAgainFromItsRelease)
{
    const SimJson viaReformat = {"3.2.0", "reformat", "3.2.0"};
    const std::vector<ComesBackRow> rows{
        {"an installation over 3.1.1",
         "3.1.1",
         "3.0.0",
         {"3.1.1>3.2.0", "3.0.0>3.2.0", "mkfs", "3.2.0>3.2.0"},
         {{"3.2.0"}, viaReformat}},
        {"the reformat after the pre-upgrade",
         "3.0.0",
         {nullptr, "3.0.0"},
         {"3.0.0>3.2.0", "mkfs", "3.0.0>3.2.0", "mkfs", "3.2.0>3.2.0"},
         {viaReformat, viaReformat}},
    };
    release("3.2.0");
    SimJson devices = SimJson::array();
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        addresses.push_back("127.0.0." + std::to_string(10 + i));
        devices.push_back(device(addresses[i], {rows[i].from},
                                 {{"faults", {{"comesBackAs", rows[i].comesBackAs}}}}));
    }
    start(devices);
    test::EndStateAudit audit(*m_sim, addresses);

    std::vector<std::unique_ptr<RecordedJob>> jobs;
    std::vector<std::future<int>> running;
    for (const std::string& address : addresses) {
        jobs.push_back(std::make_unique<RecordedJob>(address));
        running.push_back(std::async(std::launch::async,
                                     [job = jobs.back().get()] { return job->run("3.2.0"); }));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const std::string& address = addresses[i];
        EXPECT_EQ(running[i].get(), 0);
        EXPECT_EQ(installs(m_sim->journal(address, "ssh")), rows[i].installs);
        EXPECT_EQ(lines(address, "PDU 1 came back running 3.0.0; planning again").size(), 1u);
        EXPECT_EQ(jobs[i]->plans(), rows[i].plans);
        EXPECT_EQ(audit.check(address, true, upgradedTo("3.2.0")), std::vector<std::string>{});
        EXPECT_FALSE(pendingReformatRecorded(address));
    }
}

// A PDU that comes back older again after its new plan: the job does not plan for ever;
// it fails as a release not reached, names the release, and puts the interfaces back.
TEST_F(Upgrade, APduThatKeepsComingBackOlderFails)
{
    release("3.2.0");
    start(SimJson::array(
        {device("127.0.0.10", {"3.1.1"}, {{"faults", {{"comesBackAs", {"3.0.0", "2.3.27"}}}}})}));
    test::EndStateAudit audit(*m_sim, {"127.0.0.10"});
    RecordedJob job("127.0.0.10");

    EXPECT_EQ(job.run("3.2.0"), -1);

    ASSERT_TRUE(job.record.failure());
    EXPECT_EQ(job.record.failure()->kind, record::FailureClass::VersionNotReached);
    EXPECT_NE(job.record.failure()->message.find(
                  "PDU 1 came back running 2.3.27; giving up after planning again once"),
              std::string::npos)
        << job.record.failure()->message;
    EXPECT_EQ(installs(m_sim->journal("127.0.0.10", "ssh")),
              (std::vector<std::string>{"3.1.1>3.2.0", "3.0.0>3.2.0"}));
    EXPECT_EQ(lines("127.0.0.10", "PDU 1 came back running 3.0.0; planning again").size(), 1u);
    EXPECT_EQ(firmwareOf(m_sim->state("127.0.0.10")), std::vector<std::string>{"2.3.27"});
    EXPECT_EQ(audit.check("127.0.0.10", false, {}), std::vector<std::string>{});
    // The pre-upgrade of the new plan was under way: its reformat is left for the next run.
    EXPECT_TRUE(pendingReformatRecorded("127.0.0.10"));
}

// From the start of the plan to the first upload nothing is to be waited for: a chain that
// did not reboot lately is counted once. Its count is waited for again only after the
// job's own reboot, and the pass still reaches both PDUs.
TEST_F(Upgrade, MakesNoPauseBeforeTheFirstUploadOfAChainThatDidNotJustReboot)
{
    release("3.2.0");
    start(SimJson::array({device("127.0.0.10", {"3.1.1", "3.1.1"})}));
    const std::string pauseLine = "(a pause)";
    const test::PauseRecorder recorder([&](test::PauseRecorder::Seconds) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(pauseLine);
    });

    EXPECT_EQ(initAndUpgrade("127.0.0.10", "admin", "admin", "3.2.0", false), 0);

    const std::vector<std::string> all = DeviceJobTest::lines();
    const auto has = [](const std::string& text) {
        return [text](const std::string& line) {
            return line.find("127.0.0.10: ") != std::string::npos &&
                   line.find(text) != std::string::npos;
        };
    };
    // The job's "Starting Upgrade", then the plan's.
    auto planStart = std::find_if(all.begin(), all.end(), has("Starting Upgrade"));
    ASSERT_NE(planStart, all.end());
    planStart = std::find_if(planStart + 1, all.end(), has("Starting Upgrade"));
    const auto upload = std::find_if(planStart, all.end(), has("Sending FTP file"));
    ASSERT_NE(upload, all.end());
    EXPECT_EQ(std::count(planStart, upload, pauseLine), 0);
    EXPECT_EQ(firmwareOf(m_sim->state("127.0.0.10")), (std::vector<std::string>{"3.2.0", "3.2.0"}));
}

// The PDU stays down for the whole wait after the installation; the retry that then finds
// PDU 1 back on an older release reads the chain and plans again instead of installing
// across it.
TEST_F(Upgrade, ARetryThatFindsAnOlderReleaseAfterFailedReadsPlansAgain)
{
    release("3.2.0");
    start(SimJson::array(
        {device("127.0.0.10", {"3.1.1"},
                {{"faults", {{"comesBackAs", "3.0.0"}}}, {"reboot", {{"neverReturns", true}}}})}));
    test::EndStateAudit audit(*m_sim, {"127.0.0.10"});
    onLine([this](const std::string& line) {
        if (line.find("upgradeWork: getFirmwareVersion error") != std::string::npos)
            m_sim->patch("127.0.0.10", {{"reboot", {{"neverReturns", false}}}});
    });

    EXPECT_EQ(initAndUpgrade("127.0.0.10", "admin", "admin", "3.2.0", false), 0);

    EXPECT_EQ(lines("127.0.0.10", "upgradeWork: getFirmwareVersion error").size(), 1u);
    EXPECT_EQ(lines("127.0.0.10", "PDU 1 came back running 3.0.0; planning again").size(), 1u);
    EXPECT_EQ(installs(m_sim->journal("127.0.0.10", "ssh")),
              (std::vector<std::string>{"3.1.1>3.2.0", "3.0.0>3.2.0", "mkfs", "3.2.0>3.2.0"}));
    EXPECT_EQ(audit.check("127.0.0.10", true, upgradedTo("3.2.0")), std::vector<std::string>{});
}

// The dashed upgrade of a PDU that reboots into its old release every time: each version
// wait reads it for its whole length, at a steady pace, the verdict is as before (failed,
// the old release on the PDU, the web API back off), and the output stays small: the
// lines each read prints are shown once with the count of their repeats.
TEST_F(Upgrade, APduKeepingItsOldReleaseIsReadAtAPaceAndItsRepeatedLinesCounted)
{
    release("3.2.0");
    start(SimJson::array({device("127.0.0.10", {"3.1.1"},
                                 {{"faults", {{"upgradeKeepsOldVersion", true}}},
                                  {"web", {{"traceRequests", true}}}})}),
          0.02);
    const SimJson before = test::interfaceSettings(m_sim->state("127.0.0.10"));

    test::ProcessOptions options;
    options.env["OSTREL_TIME_SCALE"] = "0.02";
    options.timeout = std::chrono::seconds(240);
    const test::ProcessResult r =
        test::runProcess({OSTREL_TOOL_PATH, "--nogui", "--addr", "127.0.0.10", "--fwversion",
                          "3.2.0", "--user", "admin", "--pass", "admin"},
                         options);

    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Upgrade of PDU 127.0.0.10      : Failed"), std::string::npos);
    // The reads fill more of the journal than it keeps: its counts are exact. Six
    // installations, each over 3.1.1, which the PDU still runs.
    const SimJson counts = m_sim->journalCounts("127.0.0.10")["counts"];
    EXPECT_EQ(counts["ssh"].value("upgrade", 0), 6) << counts.dump();
    EXPECT_EQ(counts["ssh"].value("mkfs", 0) + counts["ssh"].value("upgrade refused", 0), 0);
    EXPECT_EQ(firmwareOf(m_sim->state("127.0.0.10")), std::vector<std::string>{"3.1.1"});
    EXPECT_EQ(test::interfaceSettings(m_sim->state("127.0.0.10")), before);
    std::size_t waitLines = 0;
    for (std::size_t at = r.out.find("still reports version 3.1.1 at the end of the wait");
         at != std::string::npos;
         at = r.out.find("still reports version 3.1.1 at the end of the wait", at + 1))
        ++waitLines;
    EXPECT_EQ(waitLines, 6u);
    // Six waits of 300 s (scaled), a read every half second: at most 600 reads each.
    const SimJson& trace = counts["webtrace"];
    EXPECT_GT(trace.value("sys_info_get", 0), 6);
    EXPECT_LT(trace.value("sys_info_get", 0), 6 * 600 + 300);
    // A read prints 11 lines (10 of wire trace on standard output, a log line on standard
    // error): shown once a wait, then counted.
    EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 3000);
    EXPECT_LT(std::count(r.err.begin(), r.err.end(), '\n'), 500);
    EXPECT_NE(r.out.find("127.0.0.10: (the same 10 lines repeated "), std::string::npos);
    EXPECT_NE(r.err.find("127.0.0.10: (the same line repeated "), std::string::npos);
}

// A PDU that goes down for the pre-upgrade's installation and does not come back during
// the job: every retry waits for it and reads the version (no second upload), the restore
// gives up after its time and the job fails. The reformat the path still needs stays
// recorded, and the next run does it although the PDU is then at the target. Failed
// version reads are paced, not repeated as fast as connections are refused.
TEST_F(Upgrade, APduThatComesBackOnlyAfterTheJobGetsItsReformatNextRun)
{
    release("3.2.0");
    start(
        SimJson::array({device("127.0.0.10", {"2.3.27"}, {{"reboot", {{"neverReturns", true}}}})}),
        0.02);
    const auto began = timing::Clock::now();

    EXPECT_EQ(initAndUpgrade("127.0.0.10", "admin", "admin", "3.2.0", false), -1);

    const auto took = timing::Clock::now() - began;
    // The version wait and the restore each ran their 300 s (scaled).
    EXPECT_GE(took, 2 * timing::scaled(std::chrono::seconds(300)));
    EXPECT_EQ(m_sim->journal("127.0.0.10", "ftps").size(), 1u);
    EXPECT_EQ(lines("127.0.0.10", "upgradeWork: getFirmwareVersion error").size(), 6u);
    EXPECT_EQ(lines("127.0.0.10", "Wait for PDU to reboot. Try 4").size(), 6u);
    EXPECT_EQ(lines("127.0.0.10", "Retry 5 of 5").size(), 1u);
    EXPECT_GE(lines("127.0.0.10", "attempt to restoreInterface() failed. Retry.").size(), 1u);
    EXPECT_EQ(lines("127.0.0.10", "initAndUpgrade: restoreInterface() failed").size(), 1u);
    // At most one read a second during the 300 s of the version wait (two logins each).
    EXPECT_LT(linesWith("loginIntoToPDU:Login post threw exception"), 2u * 300u + 200u);
    std::ifstream record("ostrel_pending_reformat");
    std::stringstream recorded;
    recorded << record.rdbuf();
    EXPECT_NE(recorded.str().find("\n127.0.0.10\n"), std::string::npos) << recorded.str();

    m_sim->patch("127.0.0.10", {{"reboot", {{"neverReturns", false}}}});
    ASSERT_TRUE(m_sim->waitForState("127.0.0.10", [](const SimJson& s) {
        return !s["rebooting"].get<bool>() && s["chain"][0]["firmware"] == "3.2.0";
    }));
    EXPECT_EQ(initAndUpgrade("127.0.0.10", "admin", "admin", "3.2.0", false), 0);

    EXPECT_EQ(installs(m_sim->journal("127.0.0.10", "ssh")),
              (std::vector<std::string>{"2.3.27>3.2.0", "mkfs", "3.2.0>3.2.0"}));
    EXPECT_FALSE(m_sim->state("127.0.0.10")["needsMkfs"].get<bool>());
    EXPECT_EQ(lines("127.0.0.10", "Upgrade is not necessary.").size(), 0u);
    EXPECT_EQ(lines("127.0.0.10", "A file-system reformat is still pending").size(), 1u);
    std::stringstream cleared;
    cleared << std::ifstream("ostrel_pending_reformat").rdbuf();
    EXPECT_EQ(cleared.str().find("127.0.0.10"), std::string::npos) << cleared.str();
}

// The dashed upgrade of the real program over a chain below 2.3.27, a current PDU and one
// that refuses the password: the result files, what each PDU ends with, and no password
// anywhere in the output, debug lines, wire trace and FTPS dialogue included.
TEST_F(Upgrade, TheProgramUpgradesAFleetAndKeepsThePasswordOutOfItsOutput)
{
    const std::string password = "Upg-pw-7x";
    SimJson devices =
        SimJson::array({device("127.0.0.10", {"2.2.0", "2.2.0"}), device("127.0.0.11", {"3.2.0"}),
                        device("127.0.0.12", {"3.1.1"}, {{"password", "other"}})});
    for (std::size_t i = 0; i < 2; ++i)
        devices[i]["password"] = password;
    release("2.3.27");
    release("3.2.0");
    start(devices);
    const SimJson before = test::interfaceSettings(m_sim->state("127.0.0.10"));

    test::ProcessOptions options;
    options.env["OSTREL_TIME_SCALE"] = "0.05";
    options.timeout = std::chrono::seconds(240);
    const test::ProcessResult r = test::runProcess(
        {OSTREL_TOOL_PATH, "--nogui", "--addr", "127.0.0.10", "127.0.0.11", "127.0.0.12",
         "--fwversion", "3.2.0", "--user", "admin", "--pass", password, "--passedFilename",
         "passed.txt", "--failedFilename", "failed.txt"},
        options);

    EXPECT_EQ(r.status, 1) << r.out;
    auto text = [](const char* name) {
        std::ostringstream content;
        content << std::ifstream(name).rdbuf();
        return content.str();
    };
    const std::string passed = text("passed.txt");
    EXPECT_NE(passed.find("#127.0.0.10,upgrade,PASS\n"), std::string::npos) << passed;
    EXPECT_NE(passed.find("#127.0.0.11,upgrade,PASS\n"), std::string::npos) << passed;
    EXPECT_EQ(text("failed.txt"), "127.0.0.12\n");
    EXPECT_EQ(firmwareOf(m_sim->state("127.0.0.10")), (std::vector<std::string>{"3.2.0", "3.2.0"}));
    EXPECT_EQ(installs(m_sim->journal("127.0.0.10", "ssh")),
              (std::vector<std::string>{"2.2.0>2.3.27", "2.3.27>3.2.0", "mkfs", "3.2.0>3.2.0"}));
    EXPECT_EQ(test::interfaceSettings(m_sim->state("127.0.0.10")), before);
    EXPECT_TRUE(m_sim->journal("127.0.0.11", "ftps").empty());
    EXPECT_TRUE(m_sim->journal("127.0.0.12", "ftps").empty());
    EXPECT_NE(r.out.find("ftpUpgrade: Sending FTP file"), std::string::npos); // debug was on
    EXPECT_EQ(r.out.find(password), std::string::npos);
    EXPECT_EQ(r.err.find(password), std::string::npos);
}

// An FTPS server that refuses the login: every attempt of the pass fails at the upload,
// the installation is never started, and the web API still goes back off.
TEST_F(Upgrade, AFailingUploadIsRetriedAndNeverInstalls)
{
    release("3.2.0");
    start(SimJson::array({device("127.0.0.10", {"3.1.1"},
                                 {{"faults", {{"refuseLogin", SimJson::array({"ftps"})}}}})}));
    const SimJson before = test::interfaceSettings(m_sim->state("127.0.0.10"));

    EXPECT_EQ(initAndUpgrade("127.0.0.10", "admin", "admin", "3.2.0", false), -1);

    const SimJson ssh = m_sim->journal("127.0.0.10", "ssh");
    EXPECT_EQ(lines("127.0.0.10", "ftpUpgrade: upgradeWork: File FTP failed").size(), 6u);
    EXPECT_EQ(lines("127.0.0.10", "Firmware Upgrade error:-1. Retry 5 of 5").size(), 1u);
    EXPECT_EQ(lines("127.0.0.10", "Upgrading PDU Failed. Status: -1").size(), 1u);
    EXPECT_EQ(countCommand(ssh, "sys upd all"), 0u);
    EXPECT_EQ(countCommand(ssh, "net redfish off"), 1u);
    EXPECT_EQ(test::interfaceSettings(m_sim->state("127.0.0.10")), before);
}

} // namespace
} // namespace ostrel
