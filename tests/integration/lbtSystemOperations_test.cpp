// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The system information, network, clock and syslog operations of the logical build
// against the simulated PDU's pages: what the PDU holds afterwards is what the workbook
// set, everything else as it was; a page that fails or refuses the object gives -1 with
// the operation's message.

#include "logical_build_tool/pduInterface/configOperations.h"
#include "logical_build_tool/utils.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "ostrel/interface/ostrelJsonInterface.h"
#include "support/lbtConsoleTest.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel::lbt {
namespace {

namespace fs = std::filesystem;
using test::SimFleet;
using test::SimJson;

// Runs the system, network, clock and syslog operations over one session per test and compares
// chosen members of the simulator's state before and after. Table-driven tests put the starting
// settings back before each case, then take their snapshot, run the operation and look at state,
// journal and console. A case thus names what must change and what must stay, and stands on its
// own whatever ran before it. Refusals come about in two ways: a page made to fail with error 500,
// or a value that the simulated PDU itself rejects.
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "Lbt-Secret-52";

// The own-address cache lives as long as the process: each test its own address.
std::string freshAddress()
{
    static int next = 0;
    return "127.0.8." + std::to_string(10 + next++);
}

// The settings the PDU starts from: every field a value that the cases can tell apart
// from what they write.
SimJson startingSettings()
{
    // Serves both as the device's first state and as the patch that resetSettings() applies. A
    // field that a table case changes must therefore be listed here, or its value would carry over
    // into the next case.
    return {{"network",
             {{"ipMode", 3},
              {"ipAddress", "127.0.0.50"},
              {"netmask", "255.0.0.0"},
              {"gateway", "127.0.0.1"},
              {"primaryDns", "127.0.0.53"},
              {"hostName", "rack9-pdu"}}},
            {"clock",
             {{"autoAdjust", 0},
              {"source", 1},
              {"primaryServer", "127.0.0.21"},
              {"secondaryServer", "127.0.0.22"},
              {"timezone", 2101},
              {"offset", 3600},
              {"date", "250704"},
              {"time", "101500"}}},
            {"syslog", {{"enable", 1}, {"address", "127.0.0.60"}, {"port", 514}, {"facility", 20}}},
            {"system", {{"systemName", "Old name"}, {"contactName", "Ops desk"}, {"rackId", 3}}}};
}

// gtest makes a new object for each test, and with it a new address, simulator and login.
class LbtSystemOperations : public test::LbtConsoleTest
{
protected:
    LbtSystemOperations()
    {
        SimJson device = startingSettings();
        // Adds the connection data beside the settings. The keys differ from those of
        // startingSettings(), so update() replaces none of them.
        device.update({{"address", m_address},
                       {"user", kUser},
                       {"password", kPassword},
                       {"restApi", true},
                       {"chain", {SimJson::object(), SimJson::object()}}});
        test::SimFleetOptions options;
        options.fleet = SimJson::array({device});
        m_sim = std::make_unique<SimFleet>(options);
        // A non-fatal check: after a failed login the test body still runs, and this message
        // explains the failures that follow.
        EXPECT_EQ(m_json.loginIntoToPDU(), 0) << console();
    }
    SimJson state() { return m_sim->state(m_address); }
    // The settings pages' writes the PDU journaled.
    std::size_t writesJournaled()
    {
        // Goes by the "changed" member and not by page name, so a write to any settings page
        // counts, also one to the wrong page.
        std::size_t count = 0;
        for (const SimJson& entry : m_sim->journal(m_address, "web"))
            count += entry.contains("changed") ? 1 : 0;
        return count;
    }
    void resetSettings()
    {
        m_sim->patch(m_address, startingSettings());
        m_sim->patch(m_address, {{"faults", SimJson::object()}});
        // Without this, a message printed by an earlier case could satisfy the check of a later
        // one.
        clearConsole();
    }

    // Must stay the first of the three members. Initialisers run in order of declaration, and
    // m_json's reads this string.
    std::string m_address = freshAddress();
    // Comes before m_json, so the simulator is destroyed only after the session.
    std::unique_ptr<SimFleet> m_sim;
    ostrelJsonInterface m_json{Variant::LogicalBuild, m_address, false, kUser, kPassword, true};
};

using Operation = std::function<int(ostrelJsonInterface&, const Attributes&)>;

// The wrappers give the three operations one common type, so that a single table can hold them.
const Operation kIp = [](ostrelJsonInterface& json, const Attributes& data) {
    return setIpConfiguration(json, data);
};
const Operation kNtp = [](ostrelJsonInterface& json, const Attributes& data) {
    return setNtpConfiguration(json, data);
};
const Operation kSyslog = [](ostrelJsonInterface& json, const Attributes& data) {
    return setSyslogConfiguration(json, data);
};

TEST_F(LbtSystemOperations, SubsectionsSetWhatTheyNameAndLeaveTheRestAsItWas)
{
    struct Case
    {
        const char* name;
        Operation operation;
        Attributes data;
        std::vector<std::pair<const char*, SimJson>> expected; // state pointer, value
        std::vector<const char*> untouched;
        const char* message = nullptr; // a line the operation prints
    };
    const std::vector<Case> cases = {
        {"static address",
         kIp,
         {{"Boot Mode", "Static"},
          {"IPv4 Address", "127.0.0.50"}, // as it is: a new one moves the PDU (below)
          {"Network Mask", "255.255.0.0"},
          {"Default Gateway", "127.0.0.254"}},
         {{"/network/ipMode", 1},
          {"/network/ipAddress", "127.0.0.50"},
          {"/network/netmask", "255.255.0.0"},
          {"/network/gateway", "127.0.0.254"}},
         {"/network/primaryDns", "/network/hostName", "/address"}},
        {"boot mode other than exactly Static",
         kIp,
         {{"Boot Mode", "static"}, {"Gateway", "127.0.0.9"}},
         {{"/network/ipMode", 3}},
         {"/network/gateway", "/network/ipAddress"},
         "Unknown key Gateway"},
        {"NTP with a region by name",
         kNtp,
         {{"Enable", "Checked - Yes"},
          {"Primary Server", "127.0.0.31"},
          {"Secondary Server", "127.0.0.32"},
          {"Region", "Central Time (US & Canada)"}},
         {{"/clock/autoAdjust", 1},
          {"/clock/primaryServer", "127.0.0.31"},
          {"/clock/secondaryServer", "127.0.0.32"},
          {"/clock/timezone", 1202},
          {"/clock/offset", 0},
          {"/clock/source", 2}},
         {}},
        {"region by offset, the fixed values all the same",
         kNtp,
         {{"Region", "UTC+05:30"}},
         {{"/clock/timezone", 2801}, {"/clock/offset", 0}, {"/clock/source", 2}},
         {"/clock/autoAdjust", "/clock/primaryServer"}},
        {"region by number", kNtp, {{"Region", "3603"}}, {{"/clock/timezone", 3603}}, {}},
        {"region naming no zone",
         kNtp,
         {{"Region", "Test"}, {"Primary Server", "127.0.0.41"}},
         {{"/clock/primaryServer", "127.0.0.41"}, {"/clock/offset", 0}, {"/clock/source", 2}},
         {"/clock/timezone"},
         "Region,Test is not a matching UTC[+-]HH:MM offset or timezone name."},
        {"syslog",
         kSyslog,
         {{"Enable", "Checked - No"}, {"IP Address", "127.0.0.61"}, {"Port", " 1514 "}},
         {{"/syslog/enable", 0}, {"/syslog/address", "127.0.0.61"}, {"/syslog/port", 1514}},
         {"/syslog/facility"}},
        {"only unknown attributes: the object goes back as read",
         kSyslog,
         {{"Facility", "local7"}},
         {},
         {"/syslog/enable", "/syslog/address", "/syslog/port", "/syslog/facility"},
         "Unknown key Facility"},
    };
    for (const auto& c : cases) {
        resetSettings();
        const SimJson before = state();
        const std::size_t writes = writesJournaled();
        EXPECT_EQ(c.operation(m_json, c.data), 0) << c.name << "\n" << console();
        const SimJson after = state();
        for (const auto& [pointer, value] : c.expected)
            EXPECT_EQ(after.value(SimJson::json_pointer(pointer), SimJson()), value)
                << c.name << " " << pointer;
        for (const char* pointer : c.untouched)
            EXPECT_EQ(after.at(SimJson::json_pointer(pointer)),
                      before.at(SimJson::json_pointer(pointer)))
                << c.name << " " << pointer;
        EXPECT_EQ(writesJournaled(), writes + 1) << c.name << ": one write";
        if (c.message) {
            EXPECT_NE(console().find(c.message), std::string::npos) << c.name << "\n" << console();
        }
    }
}

TEST_F(LbtSystemOperations, TheClockIsSetAsTheUsersWithItsFixedValues)
{
    // Time comes first, then date. Both are six-digit strings, so the compiler would not notice if
    // they were swapped: "235930" is 23:59:30 and "261231" is 31 December 2026.
    ASSERT_EQ(setTimeDate(m_json, "235930", "261231"), 0) << console();
    const SimJson clock = state()["clock"];
    EXPECT_EQ(clock["date"], "261231");
    EXPECT_EQ(clock["time"], "235930");
    // The call names only time and date, yet autoAdjust goes from 0 to 1 and the offset from 3600
    // to -21600: the operation writes these itself.
    EXPECT_EQ(clock["autoAdjust"], 1);
    EXPECT_EQ(clock["source"], 1);
    EXPECT_EQ(clock["offset"], -21600);
    EXPECT_EQ(clock["timezone"], 2101);
    // The time server is not among the fixed values and has to come back as it was read.
    EXPECT_EQ(clock["primaryServer"], "127.0.0.21");
}

TEST_F(LbtSystemOperations, SystemInformationGoesBackWithOnlyTheWritableChainMembers)
{
    // Gives the first unit a member of its own, so that the end of the test can show that it
    // survives the round trip.
    m_sim->patch(m_address, {{"chain", {{{"coreLocation", "Hall A"}}, SimJson::object()}}});
    Result<JsonValue> info = getSysInfo(m_json);
    ASSERT_EQ(info.status, 0) << console();
    // Fatal, because the lines below index the second unit.
    ASSERT_EQ(info.value["pdu"].size(), 2u);
    // Units are numbered from one, so index 1 holds number 2.
    EXPECT_EQ(info.value["pdu"][1]["pdu_id"], 2);
    EXPECT_EQ(info.value["main"]["system_name"], "Old name");

    // Posted back as read, with the chain's identity, the PDU refuses it.
    EXPECT_EQ(setSysInfo(m_json, info.value), -1);
    EXPECT_NE(console().find("setSysInfo: Set the data returned an error"), std::string::npos);
    EXPECT_EQ(state()["system"]["systemName"], "Old name");

    // Removes the five identity members from each unit; what remains is what the PDU accepts back.
    for (JsonValue& entry : info.value["pdu"])
        for (const char* identity :
             {"pdu_id", "firmware_version", "serial_number", "part_number", "model"})
            entry.erase(identity);
    info.value["main"]["system_name"] = "Rack 12 PDU";
    // Not among the starting settings, so this shows a member being set for the first time.
    info.value["main"]["rack_height"] = 48;
    info.value["pdu"][1]["panel_name"] = "B feed";
    ASSERT_EQ(setSysInfo(m_json, info.value), 0) << console();
    const SimJson after = state();
    EXPECT_EQ(after["system"]["systemName"], "Rack 12 PDU");
    EXPECT_EQ(after["system"]["rackHeight"], 48);
    // The contact name and rack number were not edited. They stay because the object is posted
    // back with the values that were read.
    EXPECT_EQ(after["system"]["contactName"], "Ops desk");
    EXPECT_EQ(after["system"]["rackId"], 3);
    EXPECT_EQ(after["chain"][1]["panelName"], "B feed");
    EXPECT_EQ(after["chain"][0]["coreLocation"], "Hall A");
}

// A read that fails, and a write that fails or that the PDU refuses: -1, the
// operation's message, and nothing kept.
TEST_F(LbtSystemOperations, FailedAndRefusedPagesGiveMinusOneAndChangeNothing)
{
    struct Case
    {
        const char* name;
        // An empty list means that all pages answer and the PDU itself has to refuse the value.
        SimJson failingPages;
        std::function<int(ostrelJsonInterface&)> operation;
        const char* message;
    };
    // The refused values are well formed for the operation and wrong only for the device: "260230"
    // has six digits but names 30 February. They therefore have to fail at the write and not
    // before it.
    const std::vector<Case> cases = {
        {"network read fails",
         {"xhrnetworkget.jsp"},
         [](auto& json) {
             return setIpConfiguration(json, {{"IPv4 Address", "127.0.0.77"}});
         },
         "setIpConfiguration: Get the data returned an error"},
        {"network address refused", SimJson::array(),
         [](auto& json) {
             // Only three of the four parts of an address.
             return setIpConfiguration(json, {{"IPv4 Address", "127.0.0"}});
         },
         "setIpConfiguration: Set the data returned an error"},
        {"NTP write fails",
         {"xhrdatetimepost.jsp"},
         [](auto& json) {
             return setNtpConfiguration(json, {{"Region", "Hawaii"}});
         },
         "setNtpConfiguration: Set the data returned an error"},
        {"a zone number the PDU does not have", SimJson::array(),
         [](auto& json) {
             // A number is passed on as it stands, so the PDU and not the operation finds that
             // there is no such zone.
             return setNtpConfiguration(json, {{"Region", "1"}});
         },
         "setNtpConfiguration: Set the data returned an error"},
        {"date and time read fails",
         {"xhrdatetimeget.jsp"},
         [](auto& json) { return setTimeDate(json, "120000", "260615"); },
         "setTimeDate: Get the data returned an error"},
        {"a date the PDU refuses", SimJson::array(),
         [](auto& json) { return setTimeDate(json, "120000", "260230"); },
         "setTimeDate: Set the data returned an error"},
        {"syslog read fails",
         {"xhrsyslogget.jsp"},
         [](auto& json) {
             return setSyslogConfiguration(json, {{"Port", "1514"}});
         },
         "setSyslogConfiguration: Get the data returned an error"},
        {"syslog port refused", SimJson::array(),
         [](auto& json) {
             // A whole number, so no ValueError is thrown, but above 65535, the highest possible
             // port.
             return setSyslogConfiguration(json, {{"Port", "70000"}});
         },
         "setSyslogConfiguration: Set the data returned an error"},
        {"system information read fails",
         {"sys_info_get.jsp"},
         [](auto& json) { return getSysInfo(json).status; },
         "getSysInfo: Get the data returned an error"},
        {"system information write fails",
         {"sys_info_set.jsp"},
         [](auto& json) {
             // Empty parts are enough, since the page fails whatever it is sent.
             return setSysInfo(json, {{"main", JsonValue::object()}, {"pdu", JsonValue::array()}});
         },
         "setSysInfo: Set the data returned an error"},
    };
    for (const auto& c : cases) {
        resetSettings();
        // Set for each case, also with an empty list, so that the failing page of the case before
        // does not stay in force.
        m_sim->patch(m_address, {{"faults", {{"http500Pages", c.failingPages}}}});
        // Taken after the faults are set; otherwise the list of failing pages would itself appear
        // as a difference.
        const SimJson before = state();
        EXPECT_EQ(c.operation(m_json), -1) << c.name;
        EXPECT_NE(console().find(c.message), std::string::npos) << c.name << "\n" << console();
        // diff() gives an empty list for equal states, and for unequal ones the failure output
        // shows just the members that differ.
        EXPECT_EQ(SimJson::diff(before, state()), SimJson::array()) << c.name;
    }
}

TEST_F(LbtSystemOperations, ASyslogPortThatIsNoWholeNumberStopsBeforeTheWrite)
{
    const std::size_t writes = writesJournaled();
    // The address is valid and the port is not. The address must still be the old one afterwards,
    // so the number has to be checked before anything is sent.
    EXPECT_THROW(
        (void)setSyslogConfiguration(m_json, {{"IP Address", "127.0.0.61"}, {"Port", "51a"}}),
        ValueError);
    EXPECT_EQ(writesJournaled(), writes);
    EXPECT_EQ(state()["syslog"]["address"], "127.0.0.60");
}

// A new address is answered at the old one; from then on the PDU answers at the new
// address only, where a new session goes on.
TEST_F(LbtSystemOperations, ANewAddressIsAnsweredAndThenThePduMovesThere)
{
    ASSERT_EQ(setIpConfiguration(m_json, {{"IPv4 Address", "127.0.0.99"}}), 0) << console();
    EXPECT_EQ(state()["network"]["ipAddress"], "127.0.0.99");
    ASSERT_TRUE(m_sim->waitForState(
        m_address, [&](const SimJson&) { return !m_sim->journal(m_address, "device").empty(); }));
    EXPECT_THROW((void)getSysInfo(m_json), std::exception) << "nothing at the old address";
    ostrelJsonInterface moved{Variant::LogicalBuild, "127.0.0.99", false, kUser, kPassword, true};
    ASSERT_EQ(moved.loginIntoToPDU(), 0) << console();
    EXPECT_EQ(getSysInfo(moved).status, 0) << console();
    EXPECT_EQ(moved.logoutOfPDU(), 0);
}

} // namespace
} // namespace ostrel::lbt
