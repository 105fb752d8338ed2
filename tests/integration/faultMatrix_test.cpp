// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The fault matrix: every bulk operation of the real program against one simulated PDU
// with one fault. Each cell checks the verdict, the end-state audit (a "Passed" PDU has
// the job's whole effect, and the interfaces the job switched on are back as found) and
// that the run stays within its job's deadline. Each cell is a test case of its own, so
// that ctest spreads them; each leaves its result in a folder shared by the run, and the
// FaultMatrixTable cases (run by ctest before and after the cells) clear that folder and
// print the whole matrix.

#include "support/endStateAudit.h"
#include "support/processRunner.h"
#include "support/simFleet.h"
#include "support/standardJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kAddress = "127.0.0.10";
constexpr const char* kPassword = "Matrix-Pw-31";
// The tool and the simulator run at the same scale, so that a reboot of the fleet file
// and a pause of the tool are in the same seconds.
constexpr double kTimeScale = 0.02;
constexpr const char* kTimeScaleText = "0.02";

// ---- the operations (rows) ----

enum class Op { Upgrade, PutConf, NameCfg, Workbook };
constexpr Op kOps[] = {Op::Upgrade, Op::PutConf, Op::NameCfg, Op::Workbook};

const std::string kConf = "[system]\nname=matrix\n";
const std::string kNames = kStandardNames;
const std::string kWorkbook = standardWorkbook(kAddress);

struct Operation
{
    const char* name;
    Args job; // the operation's dashed options
    std::map<std::string, std::string> files;
    std::vector<std::string> releases; // images made in pduReleases
    JobEffect effect;                  // what a "Passed" promises
    const char* keyCommand;            // the CLI line the ERROR answer refuses
    // The job's deadline in unscaled seconds: the sum of the documented limits of every
    // step it may take on one PDU without a chain (below).
    double deadlineSeconds;
    SimJson pdu; // merged into the PDU's fleet entry before the fault
};

// Limits the deadlines are made of, in seconds.
constexpr double kGuardedQuestion = 5 * (30 + 1); // five attempts of 30 s, 1 s to stop each
constexpr double kWebLoginTries = 7 * (5 + 30);   // seven tries: a 5 s pause and a request
constexpr double kEnable = 2 * kGuardedQuestion + kWebLoginTries; // ask, switch, web steps
// A readiness probe of 30 s; one that connects near the end of its slot keeps its own
// full limit, so a slot may last twice as long.
constexpr double kProbeSlot = 2 * 30;
constexpr double kCommandWorker = 2820;      // the worker that sends an installation or a load
constexpr double kSnmpRequest = 5 * (1 + 5); // 5 s, five resends
// One upgrade pass: upload 300, command, 60 s pause, four probes, version wait 300, count
// wait 90, 200 version reads of one PDU; six attempts; the restore retried for 300 s and
// its last attempt.
constexpr double kUpgradeDeadline =
    kGuardedQuestion + kEnable + 6 * (300 + kCommandWorker + 60 + 4 * kProbeSlot + 300 + 90 + 200) +
    300 + kEnable;
// The HTTPS question, upload 60, command, 60 s pause, four probes.
constexpr double kPutconfDeadline = kGuardedQuestion + 60 + kCommandWorker + 60 + 4 * kProbeSlot;
// Set-up with outlet control, two reboots (the command, a 30 s pause, five probes), the
// counts and names (six requests), 24 outlets each with up to eleven tries of two writes,
// a 1 s pause and two reads, the restore.
constexpr double kRebootAndWait = kGuardedQuestion + 30 + 5 * kProbeSlot;
constexpr double kNamecfgDeadline = kGuardedQuestion + kEnable + 2 * kRebootAndWait +
                                    6 * kSnmpRequest + 24 * 11 * (4 * kSnmpRequest + 1) + kEnable;
// The web login (50 s requests), the temporary SNMP access, the region change (the
// command within 10 s, 60 checks and 120 logins each with a 1 s pause and a 50 s request),
// a name over SNMP and the system name over the web, and the put-back.
constexpr double kWorkbookDeadline = kGuardedQuestion + kEnable + 3 * 50 + 10 + 60 * (1 + 50) +
                                     120 * (1 + 50) + 2 * 5 + 2 * 50 + 3 * 50 + kEnable;

JobEffect confApplied()
{
    JobEffect e;
    e.appliedConf = kConf;
    return e;
}

// The workbook's temporary SNMP access is a v1 user entry only: SNMP v1/v2c must be on
// for it to work.
SimJson snmpV1V2cOn()
{
    return {{"snmp", {{"v1v2c", true}}}};
}

const Operation& operation(Op op)
{
    static const std::map<Op, Operation> kOperations = {
        {Op::Upgrade,
         {"Upgrade",
          {"--fwversion", "3.2.0"},
          {},
          {"3.2.0"},
          upgradedTo("3.2.0"),
          "sys upd all",
          kUpgradeDeadline,
          SimJson::object()}},
        {Op::PutConf,
         {"PutConf",
          {"--conffile", "conf.ini"},
          {{"conf.ini", kConf}},
          {},
          confApplied(),
          "sys upd conf",
          kPutconfDeadline,
          SimJson::object()}},
        {Op::NameCfg,
         {"NameCfg",
          {"--nameconfig", "names.csv", "All_Off"},
          {{"names.csv", kNames}},
          {},
          namedAndOff(),
          "net redfish on",
          kNamecfgDeadline,
          SimJson::object()}},
        {Op::Workbook,
         {"Workbook",
          {"--lbtconfig", "config.csv"},
          {{"config.csv", kWorkbook}},
          {},
          workbookApplied(),
          "sys dualinput set emea",
          kWorkbookDeadline,
          snmpV1V2cOn()}},
    };
    return kOperations.at(op);
}

// ---- the faults (columns) ----

enum class Outcome { Passed, Failed, NotApplicable };

struct Cell
{
    Outcome verdict;
    const char* reason = ""; // why a cell does not apply
};

constexpr Cell kPass{Outcome::Passed};
constexpr Cell kFail{Outcome::Failed};
constexpr Cell na(const char* reason)
{
    return {Outcome::NotApplicable, reason};
}

const char* const kNoFtps = "uses no FTPS";
const char* const kNoWeb = "uses no web API";
const char* const kNoSnmp = "uses no SNMP";
const char* const kOneReboot = "reboots the PDU once";

// A known key that the PDU does not have: the trust files hold the other one.
const std::string kOtherKey = " SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n";

struct Fault
{
    const char* name;
    const char* label; // the matrix column
    SimJson state;     // merged into the PDU's fleet entry
    std::map<Op, Cell> cells;
    std::map<std::string, std::string> files{}; // files of the working folder
    bool errorAnswer = false;                   // the operation's key command answers ERROR
    // False when the PDU is down at the end: nothing can put it back, so the end-state
    // audit does not apply, and the PDU is checked to be still down instead.
    bool pduReturns = true;
    // Services that must receive no password: the ones whose key the tool refuses.
    std::vector<std::string> noPasswordTo{};
};

SimJson withFaults(SimJson faults)
{
    return {{"faults", std::move(faults)}};
}

SimJson refused(const char* channel)
{
    return withFaults({{"refuseLogin", SimJson::array({channel})}});
}

// A reboot outlasts the pause the jobs make after a reboot command (60 s, or 30 s for the
// name configuration); meanwhile the PDU accepts connections and never answers them.
SimJson hangingReboot()
{
    return {{"reboot", {{"mode", "hang"}, {"seconds", 90}}}};
}

SimJson rebootNeverEnds()
{
    return {{"reboot", {{"neverReturns", true}}}};
}

// The PDU comes back from its first reboot and never from the next one.
SimJson secondRebootNeverEnds()
{
    return withFaults({{"afterReboot", rebootNeverEnds()}});
}

const std::vector<Fault>& faults()
{
    static const std::vector<Fault> kFaults = {
        {"SshLoginRefused",
         "ssh login",
         refused("ssh"),
         {{Op::Upgrade, kFail}, {Op::PutConf, kFail}, {Op::NameCfg, kFail}, {Op::Workbook, kFail}}},
        {"FtpsLoginRefused",
         "ftps login",
         refused("ftps"),
         {{Op::Upgrade, kFail},
          {Op::PutConf, kFail},
          {Op::NameCfg, na(kNoFtps)},
          {Op::Workbook, na(kNoFtps)}}},
        {"WebLoginRefused",
         "web login",
         refused("web"),
         {{Op::Upgrade, kFail},
          {Op::PutConf, na(kNoWeb)},
          {Op::NameCfg, kFail},
          {Op::Workbook, kFail}}},
        {"NoPrompt",
         "no prompt",
         withFaults({{"noPrompt", true}}),
         {{Op::Upgrade, kFail}, {Op::PutConf, kFail}, {Op::NameCfg, kFail}, {Op::Workbook, kFail}}},
        {"SplitPrompt",
         "split prompt",
         withFaults({{"splitPrompt", true}}),
         {{Op::Upgrade, kPass}, {Op::PutConf, kPass}, {Op::NameCfg, kPass}, {Op::Workbook, kPass}}},
        {"DroppedConnection",
         "dropped",
         withFaults({{"dropAfterCommand", true}}),
         {{Op::Upgrade, kFail}, {Op::PutConf, kFail}, {Op::NameCfg, kFail}, {Op::Workbook, kFail}}},
        {"ErrorAnswer",
         "ERROR cmd",
         SimJson::object(),
         {{Op::Upgrade, kFail}, {Op::PutConf, kFail}, {Op::NameCfg, kFail}, {Op::Workbook, kFail}},
         {},
         true},
        // Every "(Y/N):" question is answered ERROR, whatever the job confirms.
        {"ConfirmationRefused",
         "y refused",
         withFaults({{"errorAnswer", SimJson::array({"y"})}}),
         {{Op::Upgrade, kFail}, {Op::PutConf, kFail}, {Op::NameCfg, kFail}, {Op::Workbook, kFail}}},
        {"FtpsStall",
         "ftps stall",
         withFaults({{"ftpsStall", true}}),
         {{Op::Upgrade, kFail},
          {Op::PutConf, kFail},
          {Op::NameCfg, na(kNoFtps)},
          {Op::Workbook, na(kNoFtps)}}},
        {"RebootHangs",
         "reboot hangs",
         hangingReboot(),
         {{Op::Upgrade, kPass}, {Op::PutConf, kPass}, {Op::NameCfg, kPass}, {Op::Workbook, kPass}}},
        {"RebootNeverReturns",
         "never back",
         rebootNeverEnds(),
         {{Op::Upgrade, kFail}, {Op::PutConf, kFail}, {Op::NameCfg, kFail}, {Op::Workbook, kFail}},
         {},
         false,
         false},
        {"SecondRebootNeverReturns",
         "2nd never",
         secondRebootNeverEnds(),
         {{Op::Upgrade, na(kOneReboot)},
          {Op::PutConf, na(kOneReboot)},
          {Op::NameCfg, kFail},
          {Op::Workbook, na(kOneReboot)}},
         {},
         false,
         false},
        {"Web500",
         "web 500",
         withFaults({{"http500", true}}),
         {{Op::Upgrade, kFail},
          {Op::PutConf, na(kNoWeb)},
          {Op::NameCfg, kFail},
          {Op::Workbook, kFail}}},
        {"MalformedJson",
         "bad JSON",
         withFaults({{"malformedJson", true}}),
         {{Op::Upgrade, kFail},
          {Op::PutConf, na(kNoWeb)},
          {Op::NameCfg, kFail},
          {Op::Workbook, kFail}}},
        {"SnmpSilent",
         "snmp silent",
         withFaults({{"snmpSilent", true}}),
         {{Op::Upgrade, na(kNoSnmp)},
          {Op::PutConf, na(kNoSnmp)},
          {Op::NameCfg, kFail},
          {Op::Workbook, kFail}}},
        {"SshHostKeyChanged",
         "ssh key",
         SimJson::object(),
         {{Op::Upgrade, kFail}, {Op::PutConf, kFail}, {Op::NameCfg, kFail}, {Op::Workbook, kFail}},
         {{"ostrel_known_hosts", kAddress + kOtherKey}},
         false,
         true,
         {"ssh"}},
        {"TlsCertificateChanged",
         "tls cert",
         SimJson::object(),
         {{Op::Upgrade, kFail}, {Op::PutConf, kFail}, {Op::NameCfg, kFail}, {Op::Workbook, kFail}},
         {{"ostrel_known_certs", kAddress + kOtherKey}},
         false,
         true,
         {"web", "ftps"}},
    };
    return kFaults;
}

// ---- the cells' results, shared by the test processes of one ctest run ----

fs::path resultsFolder()
{
    const char* set = std::getenv("OSTREL_FAULT_MATRIX_DIR");
    return set != nullptr && *set != '\0' ? fs::path(set)
                                          : fs::temp_directory_path() / "ostrel-fault-matrix";
}

fs::path resultFile(const Operation& op, const Fault& fault)
{
    return resultsFolder() / (std::string(op.name) + "." + fault.name + ".cell");
}

const char* verdictText(Outcome v)
{
    return v == Outcome::Passed ? "Passed" : v == Outcome::Failed ? "Failed" : "n/a";
}

// ---- one cell ----

struct CellCase
{
    Op op;
    const Fault* fault;
};

std::string cellName(const CellCase& c)
{
    return std::string(operation(c.op).name) + "_" + c.fault->name;
}

void PrintTo(const CellCase& c, std::ostream* os)
{
    *os << cellName(c);
}

std::vector<CellCase> applicableCells()
{
    std::vector<CellCase> cells;
    for (const Fault& fault : faults())
        for (Op op : kOps)
            if (fault.cells.at(op).verdict != Outcome::NotApplicable)
                cells.push_back({op, &fault});
    return cells;
}

SimJson fleetEntry(const Operation& op, const Fault& fault)
{
    // A PDU that keeps its web API, SNMP and outlet control off and serves its pages over
    // HTTPS: every job has something to switch on and put back, and the web API goes over
    // TLS as FTPS does.
    SimJson entry = {{"address", kAddress},        {"user", "admin"},
                     {"password", kPassword},      {"https", true},
                     {"restApi", false},           {"outletControl", false},
                     {"snmp", {{"v1v2c", false}}}, {"chain", {{{"firmware", "3.1.1"}}}}};
    entry.merge_patch(op.pdu);
    entry.merge_patch(fault.state);
    if (fault.errorAnswer)
        entry["faults"]["errorAnswer"] = SimJson::array({op.keyCommand});
    return entry;
}

class FaultMatrix : public ::testing::TestWithParam<CellCase>
{
protected:
    void prepare(const Operation& op, const Fault& fault)
    {
        SimFleetOptions options;
        options.fleet = SimJson::array({fleetEntry(op, fault)});
        options.timeScale = kTimeScaleText;
        m_sim = std::make_unique<SimFleet>(options);
        for (const std::string& release : op.releases) {
            ASSERT_EQ(writeReleaseImage(m_dir.path(), release), "");
        }
        for (const auto& files : {op.files, fault.files})
            for (const auto& [name, text] : files)
                writeFile(m_dir.path() / name, text);
    }

    ProcessResult run(const Operation& op, std::chrono::milliseconds limit)
    {
        Args argv{OSTREL_TOOL_PATH, "--nogui", "--addr", kAddress};
        argv.insert(argv.end(), op.job.begin(), op.job.end());
        argv.insert(argv.end(), {"--user", "admin", "--pass", kPassword});
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.env["OSTREL_TIME_SCALE"] = kTimeScaleText;
        o.timeout = limit;
        return runProcess(argv, o);
    }

    // The cell's line of the matrix, whatever way the case ended.
    void TearDown() override
    {
        const Operation& op = operation(GetParam().op);
        const Fault& fault = *GetParam().fault;
        std::ostringstream line;
        line << verdictText(fault.cells.at(GetParam().op).verdict) << " "
             << (HasFailure() ? "FAIL" : "ok") << " " << std::fixed << std::setprecision(1)
             << m_wall << "/" << m_deadline << "\n";
        fs::create_directories(resultsFolder());
        writeFile(resultFile(op, fault), line.str());
    }

    TempDir m_dir;
    std::unique_ptr<SimFleet> m_sim;
    double m_wall = 0;
    double m_deadline = 0;
};

TEST_P(FaultMatrix, VerdictEndStateAndDeadline)
{
    const Operation& op = operation(GetParam().op);
    const Fault& fault = *GetParam().fault;
    const Cell expected = fault.cells.at(GetParam().op);
    ASSERT_NO_FATAL_FAILURE(prepare(op, fault));
    EndStateAudit audit(*m_sim, {kAddress});

    // Past 10 % over the deadline the cell has failed; the run is stopped a little later,
    // or before ctest's own limit of the case.
    const double deadline = op.deadlineSeconds * kTimeScale;
    const auto limit = std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(static_cast<long long>(deadline * 1100)) + 30s, 500s);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = run(op, limit);
    m_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m_deadline = deadline;

    EXPECT_FALSE(r.timedOut) << "stopped after " << m_wall << " s";
    const std::vector<Verdict> verdicts = verdictsOf(r.out);
    ASSERT_EQ(verdicts.size(), 1u) << r.out;
    const bool passed = verdicts.front().passed;
    EXPECT_EQ(passed, expected.verdict == Outcome::Passed) << r.out;
    EXPECT_EQ(r.status, passed ? 0 : 1) << r.out;
    EXPECT_LE(m_wall, deadline * 1.1) << "deadline " << deadline << " s\n" << r.out;
    if (fault.pduReturns) {
        for (const std::string& problem : audit.check(kAddress, passed, op.effect))
            ADD_FAILURE() << problem << "\n" << r.out;
    } else {
        EXPECT_TRUE(m_sim->state(kAddress).value("rebooting", false))
            << "the PDU came back: the cell does not show what it is meant to";
    }

    for (const SimJson& event : m_sim->journal(kAddress, "access")) {
        if (event.value("event", "") != "password")
            continue;
        for (const std::string& service : fault.noPasswordTo)
            EXPECT_NE(event.value("service", ""), service) << "a password reached the PDU";
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(applicableCells()),
                         [](const auto& info) { return cellName(info.param); });

// ---- the whole matrix ----

// Before the cells: no result of an earlier run may show in this one's matrix.
TEST(FaultMatrixTable, Clear)
{
    std::error_code ec;
    fs::remove_all(resultsFolder(), ec);
    EXPECT_FALSE(fs::exists(resultsFolder()));
}

// After the cells: operation rows, fault columns; a cell is the expected verdict and ok,
// FAIL or "not run", then the wall time against the deadline (seconds at the scale used).
TEST(FaultMatrixTable, Print)
{
    std::ostringstream table;
    table << std::left << std::setw(10) << "";
    for (const Fault& fault : faults())
        table << " | " << std::setw(21) << fault.label;
    table << "\n";
    std::vector<std::string> failed, notApplicable;
    int recorded = 0;
    for (Op o : kOps) {
        const Operation& op = operation(o);
        table << std::setw(10) << op.name;
        for (const Fault& fault : faults()) {
            const Cell cell = fault.cells.at(o);
            std::string text = verdictText(cell.verdict);
            if (cell.verdict == Outcome::NotApplicable) {
                notApplicable.push_back(std::string(op.name) + " x " + fault.label + ": " +
                                        cell.reason);
            } else if (std::string result = readFile(resultFile(op, fault));
                       result == "<missing>") {
                text += " not run";
            } else {
                ++recorded;
                result.erase(result.find_last_not_of('\n') + 1);
                text = result;
                if (result.find(" FAIL ") != std::string::npos)
                    failed.push_back(std::string(op.name) + " x " + fault.label);
            }
            table << " | " << std::setw(21) << text;
        }
        table << "\n";
    }
    table << "n/a:\n";
    for (const std::string& reason : notApplicable)
        table << "  " << reason << "\n";
    for (const Fault& fault : faults())
        if (!fault.pduReturns)
            table << fault.label << ": the PDU is still down at the end and nothing can put it "
                  << "back; instead of the end-state audit the cell checks that it is down\n";
    std::cout << table.str() << std::flush;
    EXPECT_GT(recorded, 0) << "no cell has run";
    EXPECT_TRUE(failed.empty()) << ::testing::PrintToString(failed);
}

} // namespace
} // namespace ostrel::test
