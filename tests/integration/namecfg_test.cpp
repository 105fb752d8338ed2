// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The name configuration job against a simulated daisy chain: names and outlet states
// for each outlet-state mode, the file and chain checks, the reboots around a PDU that
// had outlet control off, and the interfaces put back afterwards.

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/common/timing.h"
#include "ostrel/common/worker.h"
#include "ostrel/namecfg/namecfgPDU.h"
#include "support/deviceJobTest.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using test::SimFleet;
using test::SimFleetOptions;
using test::SimJson;
namespace fs = std::filesystem;

// The fixture starts its simulated PDU here, points the job at it and looks up state and journals
// under it, so these must stay the same value.
const std::string kAddress = "127.0.0.10";

SimJson outlet(int n, const std::string& state, const std::string& startup)
{
    return {{"name", "Outlet " + std::to_string(n)},
            {"state", state},
            {"startupState", startup},
            {"onDelay", 0},
            {"offDelay", 0},
            {"rebootDelay", 5}};
}

// Two PDUs of four outlets, states mixed so that every mode changes something.
SimJson chainOfTwo()
{
    SimJson chain = SimJson::array();
    for (int pdu = 1; pdu <= 2; ++pdu) {
        SimJson outlets = SimJson::array();
        // Outlets 1 to 4 get the states on, off, on, off and the startup states on, on, off, off.
        // Outlets 2 and 3 therefore differ between the two, which shows whether a mode sets both.
        for (int n = 1; n <= 4; ++n)
            outlets.push_back(outlet(n, n % 2 ? "on" : "off", n <= 2 ? "on" : "off"));
        chain.push_back({{"name", "PDU-" + std::to_string(pdu)}, {"outlets", outlets}});
    }
    return chain;
}

// Takes the device by value because it completes the caller's settings: the address is always
// overwritten, the chain only filled in when the test gave none.
SimFleetOptions fleet(SimJson device)
{
    SimFleetOptions o;
    o.timeScale = "0.05";
    device["address"] = kAddress;
    if (!device.contains("chain"))
        device["chain"] = chainOfTwo();
    o.fleet = SimJson::array({device});
    return o;
}

// An entry without an "event" key counts as an empty name, so it is passed over instead of ending
// the count with an exception.
std::size_t countEvents(const SimJson& journal, const std::string& event)
{
    return static_cast<std::size_t>(std::count_if(
        journal.begin(), journal.end(), [&](auto& e) { return e.value("event", "") == event; }));
}

class NameCfg : public test::DeviceJobTest
{
protected:
    void start(SimJson device = SimJson::object())
    {
        m_sim = std::make_unique<SimFleet>(fleet(std::move(device)));
    }
    std::string namesFile(const std::string& text)
    {
        const fs::path path = m_dir.path() / "names.csv";
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    int run(const std::string& file, const std::string& mode, const std::string& password = "admin",
            const bulk::JobSettings& settings = {})
    {
        return namecfgPDU(kAddress, "admin", password, file, mode, settings);
    }
    SimJson state() { return m_sim->state(kAddress); }

    std::unique_ptr<SimFleet> m_sim;
};

// ---- names and states, per mode ----

// NAME rows for both PDUs; a bare outlet number (PDU 1); an empty name that only lists
// the outlet; and two references that pass the checks but name nothing.
const std::string kNames = "NAME,Rack A\n"
                           "name,\"Rack B, east\"\n"
                           "3,Web server\n"
                           "2.1,db\n"
                           "1.4,\n"
                           "1.03,zero\n"
                           "5.3,far\n";

struct ModeCase
{
    const char* mode;
    // Expected state per PDU and outlet (index 0 = outlet 1); empty: unchanged.
    std::vector<std::vector<std::string>> states;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ModeCase. Failures then show the mode instead of raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.mode;
}

class NameCfgModes : public NameCfg, public ::testing::WithParamInterface<ModeCase>
{};

TEST_P(NameCfgModes, NamesEveryListedOutletAndSetsStates)
{
    start();
    const SimJson before = state();
    ASSERT_EQ(run(namesFile(kNames), GetParam().mode), 0);

    const SimJson after = state();
    EXPECT_EQ(after["chain"][0]["name"], "Rack A");
    EXPECT_EQ(after["chain"][1]["name"], "Rack B, east");
    // "Web server" comes from the bare 3, "db" from 2.1. Outlet 4 of PDU 1 keeps its name because
    // its row has an empty one, and outlet 3 is not renamed to "zero" by the 1.03 row.
    const std::vector<std::vector<std::string>> names = {
        {"Outlet 1", "Outlet 2", "Web server", "Outlet 4"},
        {"db", "Outlet 2", "Outlet 3", "Outlet 4"}};
    for (int p = 0; p < 2; ++p)
        for (int o = 0; o < 4; ++o) {
            const SimJson& now = after["chain"][p]["outlets"][o];
            const SimJson& was = before["chain"][p]["outlets"][o];
            EXPECT_EQ(now["name"], names[p][o]) << p + 1 << "." << o + 1;
            const auto& expected = GetParam().states;
            // Mode None has no expected table, so each outlet is compared with its own state from
            // before the run.
            const std::string want =
                expected.empty() ? was["state"].get<std::string>() : expected[p][o];
            EXPECT_EQ(now["state"], want) << p + 1 << "." << o + 1;
            // The modes that switch outlets set the startup state to the same value. With All_On,
            // outlet 2 goes from off with startup on to on for both; None leaves the two as they
            // were, even where they differ.
            EXPECT_EQ(now["startupState"],
                      expected.empty() ? was["startupState"].get<std::string>() : want)
                << p + 1 << "." << o + 1;
        }
    EXPECT_EQ(test::interfaceSettings(after), test::interfaceSettings(before));
    // Outlet control was not turned off for this device, so the job has no reason to reboot it in
    // any mode.
    EXPECT_EQ(countEvents(m_sim->journal(kAddress, "device"), "reboot"), 0u);
}

// In the last case the rows 3 and 1.4 keep outlets 3 and 4 of PDU 1 on, and 2.1 keeps outlet 1 of
// PDU 2 on; the empty name in 1.4 still counts as listed. The mode doubles as test name, which
// GoogleTest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, NameCfgModes,
    ::testing::Values(ModeCase{"None", {}},
                      ModeCase{"All_On", {{"on", "on", "on", "on"}, {"on", "on", "on", "on"}}},
                      ModeCase{"All_Off",
                               {{"off", "off", "off", "off"}, {"off", "off", "off", "off"}}},
                      ModeCase{"Specified_On_Others_Off",
                               {{"off", "off", "on", "on"}, {"on", "off", "off", "off"}}}),
    [](const auto& info) { return std::string(info.param.mode); });

// ---- outlet control that was off ----

TEST_F(NameCfg, OutletControlOffIsSwitchedOnAroundTwoReboots)
{
    start({{"outletControl", false}, {"restApi", false}});
    const SimJson before = state();
    ASSERT_EQ(run(namesFile("NAME,A\nNAME,B\n1.1,one\n"), "All_Off"), 0);

    const SimJson after = state();
    EXPECT_EQ(after["chain"][0]["outlets"][0]["name"], "one");
    EXPECT_EQ(after["chain"][1]["outlets"][3]["state"], "off");
    EXPECT_EQ(test::interfaceSettings(after),
              test::interfaceSettings(before)); // outlet control off again
    // One reboot makes the enabled outlet control take effect, the other its return to disabled;
    // the two messages below tell them apart.
    EXPECT_EQ(countEvents(m_sim->journal(kAddress, "device"), "reboot"), 2u);
    EXPECT_EQ(linesWith("Reboot to enable SNMP Outlet Control."), 1u);
    EXPECT_EQ(linesWith("Reboot to restore Outlet Control as disabled in SNMP."), 1u);
}

// A PDU that refuses connections for longer than the pause after the reboot: the job
// waits for it rather than taking a refused connection for an answer.
TEST_F(NameCfg, WaitsForAPduThatRefusesConnectionsWhileItBoots)
{
    start({{"outletControl", false}, {"reboot", {{"seconds", 90}, {"mode", "refuse"}}}});
    ASSERT_EQ(run(namesFile("NAME,A\nNAME,B\n2.2,two\n"), "None"), 0);
    EXPECT_EQ(state()["chain"][1]["outlets"][1]["name"], "two");
    // How often the job finds the PDU still refusing depends on timing, so this is a lower bound.
    // The ready line is exact: one for each of the two reboots.
    EXPECT_GE(linesWith("ssh is not answering yet"), 2u);
    EXPECT_EQ(linesWith("namecfg: PDU is ready."), 2u);
}

// ---- checks against the chain: refused before any name is written, settings back ----

struct ChainCase
{
    const char* name;
    // The content of the names file, not its path; the test writes it out through namesFile().
    std::string file;
    std::string error;
};

void PrintTo(const ChainCase& c, std::ostream* os)
{
    *os << c.name;
}

class NameCfgChainChecks : public NameCfg, public ::testing::WithParamInterface<ChainCase>
{};

TEST_P(NameCfgChainChecks, FailBeforeAnyWriteAndRestore)
{
    start({{"restApi", false}});
    const SimJson before = state();
    // All_On would switch on outlets 2 and 4 of both PDUs, so a chain equal to the earlier one
    // shows that no state was written either.
    EXPECT_EQ(run(namesFile(GetParam().file), "All_On"), -1);
    EXPECT_EQ(linesWith("namecfg: " + GetParam().error), 1u);
    const SimJson after = state();
    EXPECT_EQ(after["chain"], before["chain"]);
    EXPECT_EQ(test::interfaceSettings(after), test::interfaceSettings(before));
}

// The number of NAME rows has to equal the number of PDUs: 3 and 0 are both refused for a chain of
// two. In the last case the names fit, so only outlet 5 of a four-outlet PDU can be the cause.
INSTANTIATE_TEST_SUITE_P(
    Checks, NameCfgChainChecks,
    ::testing::Values(
        ChainCase{"threeNames", "NAME,a\nNAME,b\nNAME,c\n",
                  "Error: Configuration file has more PDU NAMEs: 3 than there are PDUs to name: 2"},
        ChainCase{"noName", "1.1,x\n",
                  "Error: Configuration file has more PDU NAMEs: 0 than there are PDUs to name: 2"},
        ChainCase{"outletBeyondCount", "NAME,a\nNAME,b\n2.5,x\n",
                  "Error: Configuration file has an outlet index: 5 greater than the PDU has "
                  "outlets: 4"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each reference is held to the PDU it names: PDU 2 has two outlets here, PDU 1 four.
TEST_F(NameCfg, OutletIndexIsCheckedAgainstThePduItNames)
{
    SimJson chain = chainOfTwo();
    // The higher index goes first: after erasing 2 only three outlets would be left and index 3
    // would be out of range.
    chain[1]["outlets"].erase(3);
    chain[1]["outlets"].erase(2);
    start({{"chain", chain}});
    const SimJson before = state();
    // 1.4 is valid and 2.3 is not. Checking both against the four outlets of PDU 1 would let 2.3
    // through.
    EXPECT_EQ(run(namesFile("NAME,a\nNAME,b\n1.4,x\n2.3,y\n"), "All_On"), -1);
    EXPECT_EQ(linesWith("namecfg: Error: Configuration file has an outlet index: 3 greater than "
                        "the PDU has outlets: 2"),
              1u);
    EXPECT_EQ(state()["chain"], before["chain"]);

    // The same simulator runs again with 2.2, the last outlet PDU 2 has, so an index equal to the
    // outlet count is accepted and the earlier refusal does not stand in the way.
    ASSERT_EQ(run(namesFile("NAME,a\nNAME,b\n1.4,x\n2.2,y\n"), "All_Off"), 0);
    const SimJson after = state();
    EXPECT_EQ(after["chain"][0]["outlets"][3]["name"], "x");
    EXPECT_EQ(after["chain"][1]["outlets"][1]["name"], "y");
    EXPECT_EQ(after["chain"][1]["outlets"].size(), 2u);
    for (const SimJson& pdu : after["chain"])
        for (const SimJson& outlet : pdu["outlets"])
            EXPECT_EQ(outlet["state"], "off");
}

// ---- file errors: one clear line, the PDU not touched at all ----

struct FileCase
{
    const char* name;
    std::string text; // empty: no file at all
    std::string mode;
    std::string error;
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class NameCfgFileErrors : public NameCfg, public ::testing::WithParamInterface<FileCase>
{};

TEST_P(NameCfgFileErrors, LeaveThePduUntouched)
{
    start({{"restApi", false}});
    const SimJson before = state();
    const FileCase& c = GetParam();
    const std::string file =
        c.text.empty() ? (m_dir.path() / "missing.csv").string() : namesFile(c.text);
    EXPECT_EQ(run(file, c.mode), -1);
    EXPECT_EQ(linesWith("namecfg: " + c.error), 1u);
    EXPECT_EQ(state(), before);
    // An equal state could also come from settings changed and put back. Empty journals show that
    // the job never got as far as the PDU over ssh or web.
    EXPECT_TRUE(m_sim->journal(kAddress, "ssh").empty());
    EXPECT_TRUE(m_sim->journal(kAddress, "web").empty());
}

// Rows count from 1 and an empty row counts too. The long name has 32 characters, one over the
// limit. For the unknown mode the file itself is well formed, so the mode alone causes the error.
INSTANTIATE_TEST_SUITE_P(
    Files, NameCfgFileErrors,
    ::testing::Values(
        FileCase{"missing", "", "None", "the names file "},
        FileCase{"emptyLine", "NAME,a\n\nNAME,b\n", "None", "names file row 2: the row is empty"},
        FileCase{"singleField", "NAME,a\n1.2\n", "None",
                 "names file row 2: a row needs two fields"},
        FileCase{"notANumber", "NAME,a\nfirst,x\n", "None",
                 "names file row 2: the first field must be NAME"},
        FileCase{"longName", "NAME,a\n1.1," + std::string(32, 'n') + "\n", "None",
                 "Error: Outlet names must be 31 characters or less: " + std::string(32, 'n')},
        FileCase{"unknownMode", "NAME,a\n", "All_Sideways",
                 "Error: Unknown outlet state: All_Sideways"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- refused credentials: nothing changed, nothing to restore ----

// Each outlet kept on for its load is an event of the job's record, for the run report.
TEST_F(NameCfg, OutletsKeptOnForTheirLoadAreRecorded)
{
    SimJson chain = chainOfTwo();
    chain[0]["outlets"][0]["current"] = 1.7; // on
    chain[1]["outlets"][2]["current"] = 0.1; // on, at the limit
    start({{"chain", chain}});
    std::vector<record::Event> events;
    record::JobRecord job(kAddress, [&](const record::Event& e) { events.push_back(e); });
    int status = 0;
    {
        const record::ScopedJob scope(job);
        status = run(namesFile("NAME,a\nNAME,b\n"), "All_Off", "admin", {.protectAboveAmps = 0.1});
    }
    EXPECT_EQ(status, -1);
    std::vector<record::Event> kept;
    for (const record::Event& e : events)
        if (e["event"] == "protected-outlet")
            kept.push_back(e);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["address"], kAddress);
    EXPECT_EQ(kept[0]["pdu"], 1);
    EXPECT_EQ(kept[0]["outlet"], 1);
    EXPECT_DOUBLE_EQ(kept[0]["amps"].get<double>(), 1.7);
    EXPECT_DOUBLE_EQ(kept[0]["limit"].get<double>(), 0.1);
    const SimJson after = state();
    EXPECT_EQ(after["chain"][0]["outlets"][0]["state"], "on");
    EXPECT_EQ(after["chain"][1]["outlets"][2]["state"], "off");
}

TEST_F(NameCfg, WrongPasswordFailsAtSetUp)
{
    start({{"restApi", false}});
    const SimJson before = state();
    EXPECT_EQ(run(namesFile("NAME,a\nNAME,b\n"), "All_On", "wrong"), -1);
    EXPECT_EQ(linesWith("ERROR: The username or password is incorrect."), 1u);
    EXPECT_EQ(linesWith("namecfg: enableInterface() failed"), 1u);
    // The file and mode would have changed names and states, so an equal chain means the run
    // stopped before writing.
    EXPECT_EQ(state()["chain"], before["chain"]);
    EXPECT_EQ(test::interfaceSettings(state()), test::interfaceSettings(before));
}

// The dashed option through the real program: the same file names every PDU of the list,
// a single PDU and a chain of two alike where the file fits, and the misfit fails alone.
TEST_F(NameCfg, DashedNameconfigRunsOnEveryListedPdu)
{
    SimFleetOptions options;
    options.timeScale = "0.05";
    SimJson single = chainOfTwo();
    single.erase(1);
    options.fleet = SimJson::array({{{"address", "127.0.0.10"}, {"chain", chainOfTwo()}},
                                    {{"address", "127.0.0.11"}, {"chain", single}},
                                    {{"address", "127.0.0.12"}, {"chain", chainOfTwo()}}});
    m_sim = std::make_unique<SimFleet>(options);
    std::string longest; // 31 characters of two bytes each: as many as the PDU keeps
    for (int i = 0; i < 31; ++i)
        longest += "\xC3\xA9";
    namesFile("NAME,Left\nNAME,Right\n2.2,spare\n1.1," + longest + "\n");
    test::ProcessOptions run;
    run.workDir = m_dir.path();
    run.env["OSTREL_TIME_SCALE"] = "0.05";
    const test::ProcessResult r =
        test::runProcess({OSTREL_TOOL_PATH, "--nogui", "--addr", "127.0.0.10", "127.0.0.11",
                          "127.0.0.12", "--nameconfig", "names.csv", "Specified_On_Others_Off",
                          "--user", "admin", "--pass", "admin"},
                         run);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("NameCfg of PDU 127.0.0.11      : Failed"), std::string::npos) << r.out;
    for (const char* address : {"127.0.0.10", "127.0.0.12"}) {
        const SimJson chain = m_sim->state(address)["chain"];
        EXPECT_EQ(chain[1]["name"], "Right") << address;
        EXPECT_EQ(chain[1]["outlets"][1]["name"], "spare") << address;
        EXPECT_EQ(chain[1]["outlets"][1]["state"], "on") << address;
        EXPECT_EQ(chain[0]["outlets"][0]["state"], "on") << address;
        EXPECT_EQ(chain[0]["outlets"][0]["name"], longest) << address;
        EXPECT_EQ(chain[0]["outlets"][1]["state"], "off") << address;
    }
    EXPECT_EQ(m_sim->state("127.0.0.11")["chain"][0]["name"], "PDU-1");
}

} // namespace
} // namespace ostrel
