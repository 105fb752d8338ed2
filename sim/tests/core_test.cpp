// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The simulator process as a whole: start-up forms, the control interface, reboots.

#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <thread>

namespace ostrel::test {
namespace {

// Runs the simulator as a separate process and judges it by its exit status, its output and its
// control interface. Most tests start a SimFleet, read devices or one device's state through it,
// change that state with merge patches, and read the journal to see what was recorded. The
// start-up tests run the program directly with runProcess, since there a refusal or a help text is
// the result wanted. The reboot tests patch the reboot settings first, then trigger the reboot,
// then poll the state until the awaited change shows.
TEST(SimCore, UniformFleetHasConsecutiveAddressesAndChains)
{
    SimFleetOptions options;
    options.count = 3;
    options.chain = 2;
    options.outlets = 8;
    options.firmware = "2.3.20";
    SimFleet fleet(options);
    const SimJson devices = fleet.devices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[2]["address"], "127.0.0.12");
    EXPECT_EQ(devices[2]["availability"], "up");
    const SimJson state = fleet.state("127.0.0.11");
    // The size is asserted, not just expected, because the lines below index the second unit.
    ASSERT_EQ(state["chain"].size(), 2u);
    EXPECT_EQ(state["chain"][1]["firmware"], "2.3.20");
    EXPECT_EQ(state["chain"][1]["outlets"].size(), 8u);
    // The suffix counts units from 1, so chain index 1 carries "-2".
    EXPECT_EQ(state["chain"][1]["name"], "PDU-127.0.0.11-2");
    EXPECT_NE(state["chain"][0]["serial"], state["chain"][1]["serial"]);
    EXPECT_EQ(state["snmp"]["v1Users"].size(), 5u);
}

TEST(SimCore, FleetFileMergesEntriesOverDefaults)
{
    SimFleetOptions options;
    // The first entry gives only an address and a chain and leaves the rest to the defaults; the
    // second overrides restApi and so shows that an entry wins over them.
    options.fleet = SimJson::parse(R"({
        "defaults": {"password": "secret", "restApi": true},
        "devices": [
            {"address": "127.0.0.20", "chain": [{"firmware": "3.1.1"}, {"firmware": "3.0.0"}]},
            {"address": "127.0.0.21", "prompt": "NORDA-IX>", "restApi": false}
        ]})");
    SimFleet fleet(options);
    const SimJson first = fleet.state("127.0.0.20");
    EXPECT_EQ(first["password"], "secret");
    EXPECT_EQ(first["restApi"], true);
    // The entry's chain sets the number of units. Each unit is then filled up from the built-in
    // members, which is why a unit given only a firmware still has 24 outlets.
    ASSERT_EQ(first["chain"].size(), 2u);
    EXPECT_EQ(first["chain"][1]["firmware"], "3.0.0");
    EXPECT_EQ(first["chain"][1]["outlets"].size(), 24u); // default members kept
    const SimJson second = fleet.state("127.0.0.21");
    EXPECT_EQ(second["prompt"], "NORDA-IX>");
    EXPECT_EQ(second["restApi"], false);
}

TEST(SimCore, RefusesBadStartCommands)
{
    TempDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {"--count", "0"},
        {"--count", "2", "--base", "10.0.0.1"},
        {"--count", "x"},
        {"--fleet", (dir.path() / "missing.json").string()},
        {},
        {"--count", "1", "--fleet", "f.json"},
        {"--bogus"},
        {"--count", "1", "--journal-entries", "0"},
        {"make-image", "not-a-version", "100", (dir.path() / "x").string()},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {OSTREL_SIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions po;
        po.workDir = dir.path();
        po.timeout = std::chrono::milliseconds(10000);
        const ProcessResult result = runProcess(argv, po);
        EXPECT_NE(result.status, 0) << argv.back();
        EXPECT_FALSE(result.err.empty()) << argv.back();
        EXPECT_EQ(result.out.find("ready"), std::string::npos);
    }
}

TEST(SimCore, HelpDocumentsEveryOption)
{
    const ProcessResult result = runProcess({OSTREL_SIM_PATH, "--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* word :
         {"--count", "--base", "--user", "--password", "--firmware", "--chain", "--outlets",
          "--control", "--keys", "--journal-entries", "--fleet", "make-image", "OSTREL_TIME_SCALE"})
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
}

TEST(SimCore, PatchChangesStateButNotDeviceMaintainedMembers)
{
    SimFleet fleet;
    const std::string pdu = fleet.address();
    // The patch mixes members a client may set with two that the device keeps itself. The latter
    // are ignored without the whole patch being refused, so restApi and the fault still take
    // effect.
    SimJson after = fleet.patch(pdu, {{"restApi", true},
                                      {"faults", {{"noPrompt", true}}},
                                      {"address", "127.0.0.99"},
                                      {"rebooting", true}});
    EXPECT_EQ(after["restApi"], true);
    EXPECT_EQ(after["faults"]["noPrompt"], true);
    EXPECT_EQ(after["address"], pdu);
    EXPECT_EQ(after["rebooting"], false);
    // null removes a member, as merge patches do
    after = fleet.patch(pdu, {{"faults", {{"noPrompt", nullptr}}}});
    EXPECT_FALSE(after["faults"].contains("noPrompt"));
    // The second patch named only the fault, so what the first one set must still be there.
    EXPECT_EQ(fleet.state(pdu)["restApi"], true);
    // One entry for each patch, oldest first, holding the patch as its sender wrote it.
    const SimJson control = fleet.journal(pdu, "control");
    ASSERT_EQ(control.size(), 2u);
    EXPECT_EQ(control[0]["patch"]["restApi"], true);
}

// A long run keeps the newest entries of its journal in memory, and counts every one.
TEST(SimCore, JournalKeepsItsNewestEntriesAndCountsEveryOne)
{
    SimFleetOptions options;
    options.extraArgs = {"--journal-entries", "8"};
    SimFleet fleet(options);
    const std::string pdu = fleet.address();
    for (int n = 1; n <= 20; ++n)
        fleet.patch(pdu, {{"note", n}});

    const SimJson kept = fleet.journal(pdu);
    ASSERT_EQ(kept.size(), 8u) << kept.dump(2);
    EXPECT_EQ(kept.front()["patch"]["note"], 13);
    EXPECT_EQ(kept.back()["patch"]["note"], 20);
    const SimJson counts = fleet.journalCounts(pdu);
    EXPECT_EQ(counts["recorded"], 20);
    EXPECT_EQ(counts["kept"], 8);
    EXPECT_EQ(counts["limit"], 8);
    EXPECT_EQ(counts["counts"], SimJson({{"control", {{"patch", 20}}}}));
}

TEST(SimCore, ControlErrorsAreReportedNotFatal)
{
    SimFleet fleet;
    // No device of this fleet has the address; the refusal reaches the caller as an exception.
    EXPECT_THROW(fleet.state("127.0.0.77"), SimFleetError);
    {
        // a body that is not JSON is refused and changes nothing
        ProcessResult curl = runProcess({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w",
                                         "%{http_code}", "-X", "PATCH", "--data", "{not json",
                                         "http://127.0.0.1:8700/devices/127.0.0.10/state"});
        EXPECT_EQ(curl.out, "400");
    }
    // Reading the state once more shows both that the simulator still answers and that restApi
    // kept its default.
    EXPECT_EQ(fleet.state(fleet.address())["restApi"], false);
}

TEST(SimCore, RebootRefusesThenComesBackAndChainSettles)
{
    SimFleetOptions options;
    options.chain = 3;
    SimFleet fleet(options);
    const std::string pdu = fleet.address();
    // The times must be in place before the reboot starts. They cover two phases: four seconds
    // away, then four more in which the PDU answers but its chain is still settling.
    fleet.patch(pdu, {{"reboot", {{"seconds", 4}, {"settleSeconds", 4}}}});
    fleet.reboot(pdu);
    EXPECT_EQ(fleet.devices()[0]["availability"], "refusing");
    EXPECT_EQ(fleet.state(pdu)["rebooting"], true);
    // Settling begins only once the PDU is back, so this wait also covers the time it refuses
    // connections.
    ASSERT_TRUE(fleet.waitForState(pdu, [](const SimJson& s) { return s["settling"] == true; }));
    EXPECT_EQ(fleet.devices()[0]["availability"], "up");
    ASSERT_TRUE(fleet.waitForState(pdu, [](const SimJson& s) { return s["settling"] == false; }));
    std::vector<std::string> events;
    // Entries about made keys are left out, so that the comparison covers the reboot's own
    // sequence alone.
    for (const auto& entry : fleet.journal(pdu, "device"))
        if (entry["event"] != "key made")
            events.push_back(entry["event"]);
    EXPECT_EQ(events, (std::vector<std::string>{"reboot", "up", "settled"}));
}

// What waits for the reboot (an outlet control setting written by the web page) applies
// when the PDU comes back.
TEST(SimCore, RebootAppliesTheWaitingOutletControlSetting)
{
    SimFleet fleet;
    const std::string pdu = fleet.address();
    fleet.patch(pdu, {{"outletControl", true}, {"outletControlInEffect", false}});
    fleet.reboot(pdu);
    ASSERT_TRUE(fleet.waitForState(pdu, [](const SimJson& s) { return s["rebooting"] == false; }));
    // The member disappears instead of turning true: its absence means that no setting is waiting.
    EXPECT_FALSE(fleet.state(pdu).contains("outletControlInEffect"));
}

TEST(SimCore, NeverReturningPduComesBackWhenReleased)
{
    SimFleet fleet;
    const std::string pdu = fleet.address();
    // With neverReturns set, the one second does not end the reboot; the PDU stays away until the
    // member is cleared.
    fleet.patch(pdu, {{"reboot", {{"seconds", 1}, {"mode", "hang"}, {"neverReturns", true}}}});
    fleet.reboot(pdu);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fleet.devices()[0]["availability"], "hanging");
    // Only neverReturns is named, so the merge keeps the mode and the seconds. The reboot already
    // under way then ends without a second reboot call.
    fleet.patch(pdu, {{"reboot", {{"neverReturns", false}}}});
    EXPECT_TRUE(fleet.waitForState(pdu, [](const SimJson& s) { return s["rebooting"] == false; }));
    EXPECT_EQ(fleet.devices()[0]["availability"], "up");
}

// The fault "afterReboot" changes the PDU as it comes back from its next reboot, once:
// here the reboot after that one never ends.
TEST(SimCore, AfterRebootFaultAppliesWhenThePduComesBack)
{
    SimFleet fleet;
    const std::string pdu = fleet.address();
    fleet.patch(pdu, {{"reboot", {{"seconds", 1}}},
                      {"faults", {{"afterReboot", {{"reboot", {{"neverReturns", true}}}}}}}});
    EXPECT_FALSE(fleet.state(pdu)["reboot"].value("neverReturns", false));
    fleet.reboot(pdu);
    ASSERT_TRUE(fleet.waitForState(pdu, [](const SimJson& s) { return s["rebooting"] == false; }));
    const SimJson back = fleet.state(pdu);
    EXPECT_TRUE(back["reboot"]["neverReturns"].get<bool>());
    EXPECT_FALSE(back["faults"].contains("afterReboot"));
    EXPECT_EQ(fleet.devices()[0]["availability"], "up");

    fleet.reboot(pdu);
    EXPECT_FALSE(fleet.waitForState(
        pdu, [](const SimJson& s) { return s["rebooting"] == false; }, std::chrono::seconds(2)));
    std::size_t ups = 0;
    for (const auto& entry : fleet.journal(pdu, "device"))
        ups += entry["event"] == "up" ? 1 : 0;
    EXPECT_EQ(ups, 1u);
}

TEST(SimCore, StopsCleanlyOnSignal)
{
    SimFleet fleet;
    // stop() hands back the exit status, and 0 is the only one accepted here.
    EXPECT_EQ(fleet.process().stop(), 0);
}

} // namespace
} // namespace ostrel::test
