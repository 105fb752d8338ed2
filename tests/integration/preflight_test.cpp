// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// --preflight through the real executable: over a mixed fleet it plans each PDU as the
// upgrade would go, and neither the simulated PDUs nor the trust files show a change.

#include "ostrel/clients/trustStore.h"
#include "ostrel/preflight/preflightProbe.h"
#include "support/deviceJobTest.h"
#include "support/endStateAudit.h"
#include "support/pauseRecorder.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real executable with --preflight against simulated PDUs and judges it from two sides:
// what it reports, in plan.json and in the console table, and what the PDUs recorded of the visit.
// device builds each simulated PDU, rowOf and tableRow pick one address out of the two reports,
// and stateChangingRequests filters a PDU's journal down to what is not a known read. Snapshots
// and trust files must be in place before the program starts, because the closing checks compare
// the state after the run with them.
const std::string kPassword = "Pw-pre-7k";

SimJson device(const std::string& address, std::vector<std::string> chain,
               SimJson extra = SimJson::object())
{
    SimJson pdus = SimJson::array();
    for (const auto& firmware : chain)
        pdus.push_back({{"firmware", firmware}});
    extra["address"] = address;
    extra.emplace("password", kPassword);
    extra.emplace("restApi", true);
    extra["chain"] = pdus;
    return extra;
}

// The result points into report, so it is valid only while the report lives unchanged. An address
// without a row gives null, which the caller has to rule out before dereferencing.
const SimJson* rowOf(const SimJson& report, const std::string& address)
{
    for (const SimJson& row : report["pdus"])
        if (row["address"] == address)
            return &row;
    return nullptr;
}

// The console's table row of an address (its detail lines read "<address>: ...").
std::string tableRow(const std::string& out, const std::string& address)
{
    const std::size_t at = out.find("\n" + address + " ");
    return at == std::string::npos ? "" : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

struct Expected
{
    std::string address;
    std::string verdict;
    std::string plan; // the report's plan, or the failure class of a failed row
    // Looked for in the console row only, with a space on both sides so that it matches as a whole
    // word.
    std::string hostKey;
};

TEST(Preflight, PlansAMixedFleetAndChangesNothing)
{
    SimFleetOptions options;
    options.fleet = SimJson::array(
        {device("127.0.0.10", {"3.1.1", "3.0.0"}), device("127.0.0.11", {"2.2.0"}),
         device("127.0.0.12", {"3.2.0"}), device("127.0.0.13", {"3.1.1"}, {{"https", true}}),
         device("127.0.0.14", {"3.1.1"}), device("127.0.0.15", {"3.1.1"}, {{"password", "other"}}),
         device("127.0.0.16", {"3.0.0"}, {{"restApi", false}}), device("127.0.0.17", {"3.3.0"}),
         device("127.0.0.18", {"3.1.1"}),
         device("127.0.0.19", {"3.1.1", "3.1.1"},
                {{"faults", {{"errorAnswer", SimJson::array({"sys ver"})}}}})});
    SimFleet sim(options);
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");
    ASSERT_EQ(writeReleaseImage(dir.path(), "2.3.27"), "");
    const std::string knownHosts = "127.0.0.14 SHA256:notTheKeyOfThisPduAtAll0000000000000000000\n";
    writeFile(dir.path() / "ostrel_known_hosts", knownHosts);
    const std::string knownCerts = "127.0.0.18 SHA256:notTheCertificateOfThisPdu000000000000000\n";
    writeFile(dir.path() / "ostrel_known_certs", knownCerts);
    std::vector<std::string> addresses;
    for (const SimJson& d : *options.fleet)
        addresses.push_back(d["address"]);
    EndStateAudit audit(sim, addresses);
    std::vector<SimJson> before;
    for (const auto& address : addresses)
        before.push_back(sim.state(address)["chain"]);

    std::vector<std::string> args = {OSTREL_TOOL_PATH, "--nogui",  "--preflight", "--fwversion",
                                     "3.2.0",          "--user",   "admin",       "--pass",
                                     kPassword,        "--report", "plan.json",   "--addr"};
    args.insert(args.end(), addresses.begin(), addresses.end());
    ProcessOptions o;
    o.workDir = dir.path();
    o.env["OSTREL_TIME_SCALE"] = "0.05";
    o.timeout = 120s;
    const ProcessResult r = runProcess(args, o);
    EXPECT_EQ(r.status, 1) << r.out;

    const Expected expected[] = {
        {"127.0.0.10", "planned", "pre-upgrade and the reformat: 3 reboots, 180 s of pauses",
         "new"},
        {"127.0.0.11", "planned", "through 2.3.27 and the reformat: 4 reboots, 240 s of pauses",
         "new"},
        {"127.0.0.12", "planned", "not necessary", "new"},
        {"127.0.0.13", "planned", "direct: 1 reboot, 60 s of pauses", "new"},
        {"127.0.0.14", "failed", "key_changed", "changed"},
        {"127.0.0.15", "failed", "login_refused", "new"},
        {"127.0.0.16", "planned", "pre-upgrade and the reformat: 3 reboots, 180 s of pauses",
         "new"},
        {"127.0.0.17", "planned", "downgrade refused", "new"},
        {"127.0.0.18", "failed", "key_changed", "new"}, // its certificate, seen over FTPS
        // Its CLI does not list the chain: the web API does.
        {"127.0.0.19", "planned", "direct: 1 reboot, 60 s of pauses", "new"},
    };
    const SimJson report = SimJson::parse(readFile(dir.path() / "plan.json"));
    for (const Expected& e : expected) {
        const SimJson* row = rowOf(report, e.address);
        ASSERT_TRUE(row) << e.address << "\n" << report.dump(2);
        EXPECT_EQ((*row)["verdict"], e.verdict) << row->dump(2);
        EXPECT_EQ((*row)[e.verdict == "planned" ? "plan" : "failureClass"], e.plan) << row->dump(2);
        const std::string line = tableRow(r.out, e.address);
        EXPECT_NE(line.find(" " + e.hostKey + " "), std::string::npos) << line << "\n" << r.out;
        if (e.verdict == "planned") {
            EXPECT_NE(line.find(e.plan), std::string::npos) << line;
        }
    }
    EXPECT_EQ((*rowOf(report, "127.0.0.10"))["versionsBefore"], SimJson::array({"3.1.1", "3.0.0"}));
    EXPECT_EQ((*rowOf(report, "127.0.0.19"))["versionsBefore"], SimJson::array({"3.1.1", "3.1.1"}));
    EXPECT_NE(tableRow(r.out, "127.0.0.13").find("ssh,https,ftps"), std::string::npos)
        << tableRow(r.out, "127.0.0.13");
    EXPECT_NE(tableRow(r.out, "127.0.0.18").find(" changed "), std::string::npos)
        << tableRow(r.out, "127.0.0.18");
    // A changed key's row names both fingerprints, as a run's refusal does, so that the
    // recorded one can be forgotten from it.
    for (const auto& [address, kind, recorded] :
         {std::tuple{"127.0.0.14", trust::Kind::SshHostKey, knownHosts},
          std::tuple{"127.0.0.18", trust::Kind::TlsCertificate, knownCerts}}) {
        const std::string failure = (*rowOf(report, address))["failure"];
        const auto change = trust::keyChangeIn(failure);
        ASSERT_TRUE(change) << failure;
        EXPECT_EQ(change->kind, kind) << failure;
        EXPECT_EQ(change->address, address);
        EXPECT_EQ(change->recorded + "\n", recorded.substr(recorded.find(' ') + 1));
        EXPECT_FALSE(change->presented.empty());
    }
    EXPECT_NE(r.out.find("127.0.0.16: would need to switch on the REST API"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(kPassword), std::string::npos);

    for (std::size_t i = 0; i < addresses.size(); ++i) {
        for (const std::string& request : stateChangingRequests(sim, addresses[i]))
            ADD_FAILURE() << addresses[i] << ": " << request;
        EXPECT_EQ(sim.state(addresses[i])["chain"], before[i]) << addresses[i];
        // Not passed: nothing promised but the interfaces as they were found.
        for (const std::string& fault : audit.check(addresses[i], false, {}))
            ADD_FAILURE() << fault;
    }
    EXPECT_EQ(readFile(dir.path() / "ostrel_known_hosts"), knownHosts);
    EXPECT_EQ(readFile(dir.path() / "ostrel_known_certs"), knownCerts);
    EXPECT_FALSE(fs::exists(dir.path() / "ip.txt"));
}

// The name configuration's preflight reads the names with a community the PDU already
// grants and lists what would change; a PDU with the REST API off is not read further.
TEST(Preflight, ListsTheNamesThatWouldChange)
{
    SimFleetOptions options;
    SimJson named = device("127.0.0.10", {"3.2.0", "3.2.0"});
    // Same name as in names.csv, so PDU 1 must not be listed as a change.
    named["chain"][0]["name"] = "Rack-A1";
    options.fleet = SimJson::array({named, device("127.0.0.11", {"3.2.0"}, {{"restApi", false}})});
    SimFleet sim(options);
    TempDir dir;
    // Outlet "1" is reported as 1.1 and "2.3" as outlet 3 of the second PDU. The names that differ
    // are those two outlets and PDU 2, which makes 3; All_Off adds the 24 outlets of each of the
    // two PDUs.
    writeFile(dir.path() / "names.csv", "NAME,Rack-A1\n1,Web server\nNAME,Rack-A2\n2.3,Spare\n");
    ProcessOptions o;
    o.workDir = dir.path();
    o.env["OSTREL_TIME_SCALE"] = "0.05";
    o.timeout = 120s;
    const ProcessResult r = runProcess({OSTREL_TOOL_PATH, "--nogui", "--preflight", "--nameconfig",
                                        "names.csv", "All_Off", "--user", "admin", "--pass",
                                        kPassword, "--addr", "127.0.0.10", "127.0.0.11"},
                                       o);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string changes[] = {
        "127.0.0.10: outlet 1.1 name would change from \"Outlet 1\" to \"Web server\"",
        "127.0.0.10: PDU 2 name would change from \"PDU-127.0.0.10-2\" to \"Rack-A2\"",
        "127.0.0.10: outlet 2.3 name would change from \"Outlet 3\" to \"Spare\"",
        "127.0.0.10: outlet 2.24 state would change from \"on\" to \"off\"",
        "127.0.0.11: would need to switch on SNMP",
    };
    for (const std::string& line : changes)
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("PDU 1 name would change"), std::string::npos) << r.out;
    // 3 names and 48 outlet states
    EXPECT_NE(tableRow(r.out, "127.0.0.10").find("51 changes"), std::string::npos)
        << tableRow(r.out, "127.0.0.10");
    for (const char* address : {"127.0.0.10", "127.0.0.11"})
        for (const std::string& request : stateChangingRequests(sim, address))
            ADD_FAILURE() << address << ": " << request;
}

// The trust store as a preflight holds it, for probes run in this process.
class ReadOnlyTrustStore
{
public:
    ReadOnlyTrustStore() { trust::setReadOnly(true); }
    ~ReadOnlyTrustStore() { trust::setReadOnly(false); }
    ReadOnlyTrustStore(const ReadOnlyTrustStore&) = delete;
    ReadOnlyTrustStore& operator=(const ReadOnlyTrustStore&) = delete;
};

class PreflightProbe : public DeviceJobTest
{};

// A probe makes no pause of its own: the SSH reads, the web server, the web pages, the SNMP
// read and the FTPS greeting go at the speed of their answers. Only an SNMP v1 user entry
// that names a host needs the tool's own address as the PDU sees it, and so the event log
// (read after its 3 s pause). Nothing is written either way.
TEST_F(PreflightProbe, PausesOnlyToLearnItsOwnAddressForAnEntryNamingAHost)
{
    const SimJson emptyUser = {
        {"name", ""}, {"v4IP", nullptr}, {"read", ""}, {"write", ""}, {"enable", false}};
    const SimJson hostUser = {{"name", "ops"},
                              {"v4IP", "127.0.0.1"},
                              {"read", "ops-read"},
                              {"write", "ops-write"},
                              {"enable", true}};
    struct Case
    {
        const char* address;
        SimJson extra;
        std::vector<long> pausesMs;
        long eventLogReads;
    };
    const Case cases[] = {
        {"127.0.0.10", SimJson::object(), {}, 0}, // the default entry grants every host
        {"127.0.0.11",
         {{"snmp",
           {{"v1Users", SimJson::array({hostUser, emptyUser, emptyUser, emptyUser, emptyUser})}}}},
         {3000},
         1},
    };
    SimFleetOptions options;
    options.fleet = SimJson::array();
    for (const Case& c : cases) {
        SimJson extra = c.extra;
        extra["web"] = {{"traceRequests", true}};
        options.fleet->push_back(device(c.address, {"3.1.1", "3.1.1"}, extra));
    }
    SimFleet sim(options);
    const ReadOnlyTrustStore readOnly;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const PauseRecorder recorder;
        const preflight::PduFindings found =
            preflight::probePdu(c.address, "admin", kPassword, {.version = "3.2.0"});
        std::vector<long> pausesMs;
        for (const PauseRecorder::Seconds pause : recorder.pauses())
            pausesMs.push_back(std::lround(pause.count() * 1000));
        EXPECT_EQ(pausesMs, c.pausesMs);
        EXPECT_EQ(found.sshLogin, 0);
        EXPECT_EQ(found.chainFirmware, (std::vector<std::string>{"3.1.1", "3.1.1"}));
        EXPECT_TRUE(found.snmpReadable) << "the granted community reads the PDU";
        const SimJson trace = sim.journal(c.address, "webtrace");
        EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                                [](const SimJson& e) { return e["page"] == "latestetlog.txt"; }),
                  c.eventLogReads);
        for (const std::string& request : stateChangingRequests(sim, c.address))
            ADD_FAILURE() << request;
    }
}

} // namespace
} // namespace ostrel::test
