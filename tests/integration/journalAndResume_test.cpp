// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The run's record through the real executable: the journal a bulk run leaves, the report
// of --report, and --resume continuing a journal, judged against what the simulated PDUs
// ended up with.

#include "support/endStateAudit.h"
#include "support/processRunner.h"
#include "support/simFleet.h"
#include "support/standardJobs.h"
#include "support/toolProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPassword = "Pw-rec-5q";

SimJson device(const std::string& address, const std::string& firmware,
               const SimJson& extra = SimJson::object())
{
    return simPdu(address, firmware, kPassword, extra);
}

// The files of the journal folder with the extension (".found": the found-state files).
std::vector<fs::path> runFilesIn(const fs::path& dir, const std::string& extension)
{
    std::vector<fs::path> found;
    if (fs::is_directory(dir / "ostrel-runs"))
        for (const auto& entry : fs::directory_iterator(dir / "ostrel-runs"))
            if (entry.path().extension() == extension)
                found.push_back(entry.path());
    return found;
}

// Polls until `happened` holds; false after two minutes.
bool awaitEvent(const std::function<bool()>& happened)
{
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (!happened()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Starts the tool in a session of its own, its output to killed.txt, and kills the whole
// session with SIGKILL as soon as `happened` holds: nothing of the tool, its workers
// included, gets to put anything back. What the killed tool printed.
std::string killedRun(const fs::path& dir, const std::vector<std::string>& args,
                      const std::function<bool()>& happened)
{
    std::string command = "exec setsid " + std::string(OSTREL_TOOL_PATH) + " --nogui";
    for (const std::string& arg : args)
        command += " '" + arg + "'";
    ProcessOptions o;
    o.workDir = dir;
    o.env["OSTREL_TIME_SCALE"] = "0.05";
    BackgroundProcess tool({"/bin/sh", "-c", command + " > killed.txt 2>&1"}, o);
    const bool due = awaitEvent(happened);
    kill(-tool.pid(), SIGKILL);
    EXPECT_EQ(tool.stop(), 128 + SIGKILL);
    const std::string out = readFile(dir / "killed.txt");
    EXPECT_TRUE(due) << "the event to kill at never came\n" << out;
    return out;
}

// Whether the simulated PDU's journal has an event of the channel.
bool simEvent(SimFleet& sim, const std::string& address, const std::string& channel,
              const std::string& event)
{
    for (const SimJson& entry : sim.journal(address, channel))
        if (entry.value("event", "") == event)
            return true;
    return false;
}

std::size_t mkfsCount(SimFleet& sim, const std::string& address)
{
    std::size_t count = 0;
    for (const SimJson& e : sim.journal(address, "ssh"))
        count += e.value("event", "") == "mkfs" ? 1 : 0;
    return count;
}

std::vector<SimJson> journalLines(const fs::path& path)
{
    std::vector<SimJson> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(SimJson::parse(line));
    return lines;
}

const SimJson* rowOf(const SimJson& report, const std::string& address)
{
    for (const SimJson& row : report["pdus"])
        if (row["address"] == address)
            return &row;
    return nullptr;
}

// Three PDUs: one to upgrade, one already current, one that refuses every login.
TEST(RunRecord, JournalAndReportOfAnUpgrade)
{
    SimFleetOptions options;
    options.fleet = SimJson{
        {"devices",
         {device("127.0.0.10", "3.1.1"), device("127.0.0.11", "3.2.0"),
          device("127.0.0.12", "3.1.1",
                 {{"faults", {{"refuseLogin", SimJson::array({"ssh", "ftps", "web"})}}}})}}};
    SimFleet sim(options);
    EndStateAudit audit(sim, {"127.0.0.10", "127.0.0.11", "127.0.0.12"});
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");

    const ProcessResult r = runTool(
        dir.path(), {"--fwversion", "3.2.0", "--user", "admin", "--pass", kPassword, "--report",
                     "run.json", "--addr", "127.0.0.10", "127.0.0.11", "127.0.0.12"});
    EXPECT_EQ(r.status, 1) << r.out;

    const SimJson report = SimJson::parse(readFile(dir.path() / "run.json"));
    ASSERT_EQ(report["pdus"].size(), 3u) << report.dump(2);
    const SimJson* upgraded = rowOf(report, "127.0.0.10");
    const SimJson* current = rowOf(report, "127.0.0.11");
    const SimJson* refused = rowOf(report, "127.0.0.12");
    ASSERT_TRUE(upgraded && current && refused) << report.dump(2);
    EXPECT_EQ((*upgraded)["verdict"], "passed");
    EXPECT_EQ((*upgraded)["versionsBefore"], SimJson::array({"3.1.1"}));
    EXPECT_EQ((*upgraded)["versionsAfter"], SimJson::array({"3.2.0"}));
    EXPECT_EQ((*upgraded)["restored"], true);
    EXPECT_EQ((*current)["verdict"], "passed");
    EXPECT_EQ((*refused)["verdict"], "failed");
    EXPECT_EQ((*refused)["failureClass"], "login_refused") << refused->dump(2);
    EXPECT_FALSE((*refused)["failure"].get<std::string>().empty());
    JobEffect effect;
    effect.firmware = "3.2.0";
    for (const char* address : {"127.0.0.10", "127.0.0.11"})
        for (const std::string& fault : audit.check(address, true, effect))
            ADD_FAILURE() << fault;

    const std::vector<fs::path> journals = runJournals(dir.path());
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ((*upgraded)["journal"], fs::relative(journals[0], dir.path()).string());
    struct stat file
    {};
    struct stat folder
    {};
    ASSERT_EQ(stat(journals[0].c_str(), &file), 0);
    ASSERT_EQ(stat((dir.path() / "ostrel-runs").c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    const std::string journalText = readFile(journals[0]);
    EXPECT_EQ(journalText.find(kPassword), std::string::npos);
    const std::vector<SimJson> lines = journalLines(journals[0]);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines.front()["event"], "run-start");
    EXPECT_EQ(lines.front()["operation"], "upgrade");
    EXPECT_EQ(lines.front()["parameters"]["version"], "3.2.0");
    EXPECT_EQ(lines.back()["event"], "run-end");
    EXPECT_EQ(lines.back()["passed"], 2);
    EXPECT_EQ(lines.back()["failed"], 1);
    std::vector<std::string> ofUpgraded;
    for (const SimJson& line : lines)
        if (line.value("address", "") == "127.0.0.10")
            ofUpgraded.push_back(
                line["event"].get<std::string>() +
                (line.contains("step") ? ":" + line["step"].get<std::string>() : ""));
    ASSERT_GE(ofUpgraded.size(), 3u);
    EXPECT_EQ(ofUpgraded.front(), "job-start");
    EXPECT_EQ(ofUpgraded.back(), "verdict");
    for (const char* expected : {"found", "plan", "step:upload", "step:install", "step:restore"})
        EXPECT_NE(std::find(ofUpgraded.begin(), ofUpgraded.end(), expected), ofUpgraded.end())
            << expected;
}

// A run killed between the installation before the reformat and the reformat: its
// journal reads back line by line, and resuming from it alone (the pending-reformat file
// is gone, as on another machine) does the reformat and puts the web API back off.
TEST(RunRecord, ResumeAfterAKillFinishesThePendingReformat)
{
    SimFleetOptions options;
    options.fleet = SimJson{{"devices",
                             {device("127.0.0.10", "3.0.5", {{"restApi", false}}),
                              device("127.0.0.11", "3.1.1", {{"restApi", false}})}}};
    SimFleet sim(options);
    EndStateAudit audit(sim, {"127.0.0.10", "127.0.0.11"});
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");
    const std::string script =
        "setsid " + std::string(OSTREL_TOOL_PATH) +
        " --nogui --fwversion 3.2.0 --user admin --pass " + kPassword +
        " --addr 127.0.0.10 127.0.0.11 > out.txt 2>&1 & tool=$!\n"
        "for i in $(seq 1 3000); do grep -qs '\"address\":\"127.0.0.10\".*\"step\":"
        "\"install\"' ostrel-runs/*.jsonl && break; sleep 0.02; done\n"
        "kill -KILL -- -$tool\nwait $tool\necho \"exit=$?\"\n";
    ProcessOptions o;
    o.workDir = dir.path();
    o.env["OSTREL_TIME_SCALE"] = "0.05";
    o.timeout = 120s;
    const ProcessResult killed = runProcess({"/bin/bash", "-c", script}, o);
    ASSERT_NE(killed.out.find("exit=137"), std::string::npos) << killed.out;
    ASSERT_TRUE(sim.waitForState("127.0.0.10", [](const SimJson& state) {
        return state["chain"][0]["firmware"] == "3.2.0";
    }));
    const std::vector<fs::path> journals = runJournals(dir.path());
    ASSERT_EQ(journals.size(), 1u);
    const std::string text = readFile(journals[0]);
    std::istringstream lines(text);
    std::size_t whole = 0;
    for (std::string line; std::getline(lines, line);) {
        if (lines.eof() && text.back() != '\n')
            break; // the write the kill cut short
        EXPECT_FALSE(SimJson::parse(line, nullptr, false).is_discarded()) << line;
        ++whole;
    }
    EXPECT_GE(whole, 4u) << text;
    fs::remove(dir.path() / "ostrel_pending_reformat");

    const ProcessResult resumed =
        runTool(dir.path(), {"--fwversion", "3.2.0", "--user", "admin", "--pass", kPassword,
                             "--resume", fs::relative(journals[0], dir.path()).string()});
    EXPECT_EQ(resumed.status, 0) << resumed.out;
    EXPECT_NE(resumed.out.find("Upgrade of PDU 127.0.0.10      : Passed"), std::string::npos)
        << resumed.out;
    std::size_t mkfs = 0;
    for (const SimJson& e : sim.journal("127.0.0.10", "ssh"))
        mkfs += e.value("event", "") == "mkfs" ? 1 : 0;
    EXPECT_EQ(mkfs, 1u);
    JobEffect effect;
    effect.firmware = "3.2.0";
    for (const std::string& fault : audit.check("127.0.0.10", true, effect))
        ADD_FAILURE() << fault;
    for (const char* address : {"127.0.0.10", "127.0.0.11"})
        EXPECT_EQ(sim.state(address)["restApi"], false) << address;
}

// A resume that does not fit the journal is refused before any PDU is touched.
TEST(RunRecord, ResumeRefusesAJournalOfAnotherRequest)
{
    TempDir dir;
    const std::string journal =
        R"({"time":"t","event":"run-start","operation":"upgrade","parameters":{"version":)"
        R"("3.2.0"},"workers":5,"addresses":["127.0.0.10"]})"
        "\n"
        R"({"event":"job-start","address":"127.0.0.10"})"
        "\n";
    std::ofstream(dir.path() / "j.jsonl") << journal;
    std::ofstream(dir.path() / "ip.txt") << "127.0.0.99\n";
    std::ofstream(dir.path() / "conf.ini") << "[system]\n";
    const std::vector<std::string> login = {"--user", "admin", "--pass", kPassword};
    struct Case
    {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"--fwversion", "3.1.9", "--resume", "j.jsonl"},
         "Error: the journal j.jsonl is of upgrade version=3.2.0, not of upgrade "
         "version=3.1.9"},
        {{"--conffile", "conf.ini", "--resume", "j.jsonl"},
         "Error: the journal j.jsonl is of upgrade version=3.2.0, not of putconf "
         "file=conf.ini"},
        {{"--resume", "j.jsonl"},
         "Error: --resume needs exactly one of --fwversion, --conffile, --nameconfig, "
         "--lbtconfig, the operation of the journal"},
        {{"--fwversion", "3.2.0", "--resume", "j.jsonl", "--addr", "127.0.0.10"},
         "Error: --resume takes its addresses from the journal; leave out --addr"},
        {{"--fwversion", "3.2.0", "--resume", "missing.jsonl"},
         "Error: the journal missing.jsonl cannot be resumed: it cannot be read"},
        {{"--fwversion", "3.2.0", "--report", "run.txt"},
         "Error: the report run.txt must be named *.json or *.csv"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), login.begin(), login.end());
        const ProcessResult r = runTool(dir.path(), args);
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Upgrading PDU"), std::string::npos) << r.out;
        EXPECT_EQ(readFile(dir.path() / "ip.txt"), "127.0.0.99\n");
    }
}

// ---- a run killed half-way, and the run that continues it ----

const std::string kAddress = "127.0.0.10";
// The PDU's own SNMP v1 user in the entry the temporary access takes: it must come back.
const SimJson kOwnEntry = {{"name", "nms"},
                           {"v4IP", "127.0.0.1"},
                           {"read", "nms-read-7c"},
                           {"write", "nms-write-7c"},
                           {"enable", true}};

const std::string kNames = kStandardNames;
// The region change makes the PDU reboot while the Power Strip section holds the
// temporary SNMP entry.
const std::string kWorkbook = standardWorkbook("127.0.0.10");

struct KillCase
{
    const char* name;
    std::vector<std::string> job; // the operation's options
    SimJson pdu;                  // merged into the PDU's fleet entry
    JobEffect effect;             // what the resumed run's "Passed" promises
    // The killed job kept what it found in a file (the SNMP settings, entry 4, outlet
    // control); the upgrade, which finds only the web API state, keeps it in the journal.
    bool keepsFoundStates;
};

void PrintTo(const KillCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResumeAfterAKill : public ::testing::TestWithParam<KillCase>
{};

// Each operation is killed at the PDU's first reboot, with everything it switches on for
// its own use switched on (the web API, SNMP v1/v2c with the temporary entry 4, outlet
// control); the run that continues the journal puts back what the killed one found.
TEST_P(ResumeAfterAKill, PutsBackWhatTheKilledJobFound)
{
    const KillCase& c = GetParam();
    SimJson pdu =
        device(kAddress, "3.1.1",
               {{"restApi", false}, {"outletControl", false}, {"snmp", {{"v1v2c", false}}}});
    pdu.merge_patch(c.pdu);
    SimFleetOptions options;
    options.fleet = SimJson{{"devices", {pdu}}};
    SimFleet sim(options);
    SimJson users = sim.state(kAddress)["snmp"]["v1Users"];
    users[4] = kOwnEntry;
    sim.patch(kAddress, {{"snmp", {{"v1Users", users}}}});
    EndStateAudit audit(sim, {kAddress});
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");
    writeFile(dir.path() / "names.csv", kNames);
    writeFile(dir.path() / "config.csv", kWorkbook);
    std::vector<std::string> args = c.job;
    args.insert(args.end(), {"--user", "admin", "--pass", kPassword});

    std::vector<std::string> first = args;
    first.insert(first.end(), {"--addr", kAddress});
    const std::string killed =
        killedRun(dir.path(), first, [&] { return simEvent(sim, kAddress, "device", "reboot"); });
    const std::vector<fs::path> journals = runJournals(dir.path());
    ASSERT_EQ(journals.size(), 1u) << killed;
    EXPECT_EQ(readFile(journals[0]).find(kOwnEntry["write"].get<std::string>()), std::string::npos);
    const std::vector<fs::path> found = runFilesIn(dir.path(), ".found");
    ASSERT_EQ(found.size(), c.keepsFoundStates ? 1u : 0u);
    for (const fs::path& file : found) {
        struct stat info
        {};
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_NE(readFile(file).find(kOwnEntry["write"].get<std::string>()), std::string::npos);
    }
    EXPECT_FALSE(audit.check(kAddress, false, {}).empty())
        << "the killed job left nothing switched on: the case does not show what it is meant to";

    args.insert(args.end(), {"--resume", fs::relative(journals[0], dir.path()).string()});
    const ProcessResult resumed = runTool(dir.path(), args);
    EXPECT_EQ(resumed.status, 0) << resumed.out;
    const std::vector<Verdict> verdicts = verdictsOf(resumed.out);
    ASSERT_EQ(verdicts.size(), 1u) << resumed.out;
    EXPECT_TRUE(verdicts[0].passed) << resumed.out;
    for (const std::string& fault : audit.check(kAddress, true, c.effect))
        ADD_FAILURE() << fault << "\n" << resumed.out;
    EXPECT_TRUE(runFilesIn(dir.path(), ".found").empty()) << "kept once restored";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ResumeAfterAKill,
    ::testing::Values(
        KillCase{"NameConfiguration",
                 {"--nameconfig", "names.csv", "All_Off"},
                 SimJson::object(),
                 namedAndOff(),
                 true},
        // The workbook's temporary access is a v1 user entry only: SNMP v1/v2c stays
        // on. Its job waits for the region's reboot, which lasts 2 s here; the other
        // jobs pause 1.5 s or more after theirs: the kill comes within that time.
        KillCase{"Workbook",
                 {"--lbtconfig", "config.csv"},
                 {{"snmp", {{"v1v2c", true}}}, {"reboot", {{"seconds", 40}}}},
                 workbookApplied(),
                 true},
        KillCase{
            "Upgrade", {"--fwversion", "3.2.0"}, SimJson::object(), upgradedTo("3.2.0"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// A run killed between the installation before the reformat and the reformat, then a
// fresh run that finishes the PDU (the reformat and the last installation): the killed
// run's journal, resumed afterwards, finds nothing left to do.
TEST(RunRecord, AnOldJournalResumedAfterAFinishedRunRunsNoReformat)
{
    SimFleetOptions options;
    options.fleet = SimJson{{"devices", {device(kAddress, "3.0.5", {{"restApi", false}})}}};
    SimFleet sim(options);
    EndStateAudit audit(sim, {kAddress});
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");
    const std::vector<std::string> job = {"--fwversion", "3.2.0",  "--user",
                                          "admin",       "--pass", kPassword};
    std::vector<std::string> first = job;
    first.insert(first.end(), {"--addr", kAddress});
    (void)killedRun(dir.path(), first, [&] {
        const std::vector<fs::path> journals = runJournals(dir.path());
        return journals.size() == 1 &&
               readFile(journals[0]).find(R"("step":"install")") != std::string::npos;
    });
    const std::vector<fs::path> killed = runJournals(dir.path());
    ASSERT_EQ(killed.size(), 1u);
    ASSERT_TRUE(sim.waitForState(kAddress, [](const SimJson& s) {
        return s["chain"][0]["firmware"] == "3.2.0" && s["rebooting"] == false;
    }));

    std::vector<std::string> fresh = job;
    fresh.insert(fresh.end(), {"--addr", kAddress});
    const ProcessResult finished = runTool(dir.path(), fresh);
    ASSERT_EQ(finished.status, 0) << finished.out;
    ASSERT_EQ(mkfsCount(sim, kAddress), 1u);

    std::vector<std::string> resume = job;
    resume.insert(resume.end(), {"--resume", fs::relative(killed[0], dir.path()).string()});
    const ProcessResult resumed = runTool(dir.path(), resume);
    EXPECT_EQ(resumed.status, 0) << resumed.out;
    EXPECT_NE(resumed.out.find("Upgrade is not necessary."), std::string::npos) << resumed.out;
    EXPECT_EQ(mkfsCount(sim, kAddress), 1u) << resumed.out;
    for (const std::string& fault : audit.check(kAddress, true, upgradedTo("3.2.0")))
        ADD_FAILURE() << fault;
}

// The report's row of the one PDU of a run with --report run.json.
SimJson reportRow(const fs::path& dir)
{
    const SimJson report = SimJson::parse(readFile(dir / "run.json"));
    const SimJson* row = rowOf(report, kAddress);
    return row ? *row : SimJson();
}

// The journal's verdict line of the PDU.
SimJson journalVerdict(const fs::path& dir)
{
    for (const fs::path& journal : runJournals(dir))
        for (const SimJson& line : journalLines(journal))
            if (line["event"] == "verdict" && line.value("address", "") == kAddress)
                return line;
    return nullptr;
}

struct WebFailure
{
    const char* name;
    SimJson afterReboot; // the PDU as it comes back from the region's reboot
};

void PrintTo(const WebFailure& c, std::ostream* os)
{
    *os << c.name;
}

SimJson fullSessionTable()
{
    SimJson sessions = SimJson::array();
    for (int n = 1; n <= 16; ++n)
        sessions.push_back(1000 + n);
    return {{"web", {{"sessions", sessions}}}};
}

class WorkbookWebFailureAfterTheRegionReboot : public ::testing::TestWithParam<WebFailure>
{};

// The web API fails once the PDU is back from the region's reboot: the temporary entry 4
// cannot be put back, and the journal and the report say so.
TEST_P(WorkbookWebFailureAfterTheRegionReboot, IsNotReportedRestored)
{
    SimFleetOptions options;
    options.fleet = SimJson{{"devices",
                             {device(kAddress, "3.2.0",
                                     {{"restApi", false},
                                      {"snmp", {{"v1v2c", true}}},
                                      {"faults", {{"afterReboot", GetParam().afterReboot}}}})}}};
    SimFleet sim(options);
    TempDir dir;
    writeFile(dir.path() / "config.csv", kWorkbook);

    const ProcessResult r =
        runTool(dir.path(), {"--lbtconfig", "config.csv", "--user", "admin", "--pass", kPassword,
                             "--report", "run.json", "--addr", kAddress});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(sim.state(kAddress)["snmp"]["v1Users"][4]["name"], "temp")
        << "the case does not show what it is meant to";
    const SimJson row = reportRow(dir.path());
    EXPECT_EQ(row["verdict"], "failed") << row.dump(2);
    EXPECT_EQ(row["restored"], false) << row.dump(2);
    EXPECT_EQ(journalVerdict(dir.path())["restored"], false);
}

INSTANTIATE_TEST_SUITE_P(Failures, WorkbookWebFailureAfterTheRegionReboot,
                         ::testing::Values(WebFailure{"FullSessionTable", fullSessionTable()},
                                           WebFailure{"Http401", {{"faults", {{"http401", true}}}}},
                                           WebFailure{"Http500",
                                                      {{"faults", {{"http500", true}}}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Outlet control was off, so the name configuration reboots the PDU before its work and
// after its restore; the PDU never comes back from the second reboot.
TEST(RunRecord, NameConfigurationWhosePduStaysDownAfterTheLastRebootFails)
{
    SimFleetOptions options;
    options.fleet = SimJson{
        {"devices",
         {device(kAddress, "3.2.0",
                 {{"outletControl", false},
                  {"faults", {{"afterReboot", {{"reboot", {{"neverReturns", true}}}}}}}})}}};
    SimFleet sim(options);
    TempDir dir;
    writeFile(dir.path() / "names.csv", kNames);

    const ProcessResult r =
        runTool(dir.path(), {"--nameconfig", "names.csv", "None", "--user", "admin", "--pass",
                             kPassword, "--report", "run.json", "--addr", kAddress});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("NameCfg of PDU 127.0.0.10      : Failed"), std::string::npos) << r.out;
    const SimJson state = sim.state(kAddress);
    EXPECT_TRUE(state["rebooting"].get<bool>()) << "the PDU came back";
    EXPECT_EQ(state["outletControlInEffect"], true) << state.dump(2);
    const SimJson row = reportRow(dir.path());
    EXPECT_EQ(row["failureClass"], "timed_out") << row.dump(2);
    EXPECT_EQ(row["restored"], false) << row.dump(2);
    EXPECT_EQ(journalVerdict(dir.path())["restored"], false);
}

} // namespace
} // namespace ostrel::test
