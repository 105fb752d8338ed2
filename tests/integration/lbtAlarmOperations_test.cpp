// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The alarm threshold and sensor operations of the logical build against the simulated
// PDU's web pages: what each writes is what the PDU holds afterwards, ids the PDU lacks
// and failed requests end in -1 with their message and nothing written.

#include "logical_build_tool/pduInterface/alarmOperations.h"
#include "logical_build_tool/utils.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "ostrel/interface/ostrelJsonInterface.h"
#include "support/lbtConsoleTest.h"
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

constexpr const char* kAddress = "127.0.0.10";
// Workbook checkbox texts. What a ticked box turns into differs per operation: 0 in the cb members
// of phase alarms, a set bit in the energy ectrl, a cleared bit in a sensor's thresholdControl.
constexpr const char* kOn = "Checked - Yes";
constexpr const char* kOff = "Checked - No";

// Two PDUs on a release whose sensor pages answer per PDU: PDU 1 with sensors of every
// kind and a handle on each aisle, PDU 2 with one temperature and (by default) one
// humidity sensor.
SimFleet startPdu()
{
    SimJson pdu1 = {
        {"firmware", "3.2.0"},
        {"sensors",
         {{"temperature", {{{"name", "Inlet"}}, {{"name", "Exhaust"}, {"thresholdControl", 15}}}},
          {"humidity", {{{"name", "Rack RH"}}}},
          {"door", {{{"name", "Front door"}}}},
          {"hid", {{{"aisle", 1}}, {{"aisle", 0}}}}}}};
    // Phase 2 of PDU 2 differs from phase 1 in a member the workbook leaves alone.
    SimJson phase2 = SimJson::object();
    for (const char* alarm :
         {"currentAlarm", "voltageAlarm", "activePowerAlarm", "apparentPowerAlarm"})
        phase2[alarm] = {{"cblowwarning", std::string(alarm) == "voltageAlarm" ? 1 : 0}};
    SimJson pdu2 = {{"firmware", "3.2.0"},
                    {"sensors", {{"temperature", {{{"name", "PDU2 Inlet"}}}}}},
                    {"phases", {SimJson::object(), phase2, SimJson::object()}}};
    test::SimFleetOptions options;
    options.fleet = SimJson::array(
        {{{"address", kAddress}, {"restApi", true}, {"chain", SimJson::array({pdu1, pdu2})}}});
    return SimFleet(options);
}

class AlarmOperations : public test::LbtConsoleTest
{
protected:
    // A constructor cannot use the fatal ASSERT macros because they return from the function, so a
    // failed login is recorded here and the test body still runs.
    AlarmOperations() { EXPECT_EQ(m_json.loginIntoToPDU(), 0) << console(); }

    // Returned by value, so a result kept in a variable before an operation stays a snapshot to
    // compare with a later call.
    SimJson chain() { return m_sim.state(kAddress)["chain"]; }
    // The pages written, without logins.
    std::vector<std::string> writes()
    {
        // Journal order is kept, so a test can compare the exact sequence of pages. The login and
        // logout pages have to be dropped because the constructor already logs in before the test
        // body starts.
        std::vector<std::string> pages;
        for (const SimJson& entry : m_sim.journal(kAddress, "web"))
            if (entry["page"] != "xhrlogin.jsp" && entry["page"] != "xhrlogout.jsp")
                pages.push_back(entry["page"]);
        return pages;
    }
    void faults(const SimJson& faults) { m_sim.patch(kAddress, {{"faults", faults}}); }

    // Must stay declared before m_json: members are initialised in declaration order and destroyed
    // in reverse, so the simulated PDU is up before the interface is built and outlives it.
    SimFleet m_sim = startPdu();
    ostrelJsonInterface m_json{Variant::LogicalBuild, kAddress, false, "admin", "admin", true};
};

// Each entry has a purpose: "14 A" shows that a unit after the number is ignored, Colour is a key
// the operation does not know, and LWL Enabled is left out on purpose so that the phase's own
// setting must be carried over.
const Attributes kPhaseSubsection = {
    {"UCL Enabled", kOn},           {"UWL Enabled", kOff},
    {"LCL Enabled", kOff},          {"Lower Critical Limit", "1"},
    {"Lower Warning Limit", "2"},   {"Upper Warning Limit", "14 A"},
    {"Upper Critical Limit", "16"}, {"Reset Threshold", "1"},
    {"Alarm State Change", "7"},    {"Colour", "red"}};

// Runs the same attributes through the four alarm kinds on phase 2 of PDU 2. An operation reads
// the phase's present settings, overlays the given attributes and writes the result, so a limit of
// 16 arrives as 16000 and a ticked UCL box as cbupcritical 0.
TEST_F(AlarmOperations, PhaseThresholdsAreWrittenInThousandthsWithZeroForEnabled)
{
    const std::pair<const char*, const char*> kinds[] = {
        {THRESHOLD_PDU_PHASE_CURRENT, "currentAlarm"},
        {THRESHOLD_PDU_PHASE_VOLTAGE, "voltageAlarm"},
        {THRESHOLD_PDU_PHASE_ACT_POWER, "activePowerAlarm"},
        {THRESHOLD_PDU_PHASE_APP_POWER, "apparentPowerAlarm"}};
    // Taken once before the loop; this works for the four rounds because each kind has its own
    // member and no round touches another's.
    const SimJson before = chain();
    for (const auto& [kind, member] : kinds) {
        ASSERT_EQ(setPDUPhaseThreshold(m_json, kind, 2, 2, kPhaseSubsection), 0)
            << kind << console();
        const SimJson alarm = chain()[1]["phases"][1][member];
        EXPECT_EQ(alarm["upcritical"], 16000) << kind;
        EXPECT_EQ(alarm["upwarning"], 14000) << kind;
        EXPECT_EQ(alarm["lowcritical"], 1000) << kind;
        EXPECT_EQ(alarm["threshold"], 1000) << kind;
        EXPECT_EQ(alarm["delay"], 7) << kind << ": the delay is not scaled";
        EXPECT_EQ(alarm["cbupcritical"], 0) << kind;
        EXPECT_EQ(alarm["cbupwarning"], 1) << kind;
        EXPECT_EQ(alarm["cblowcritical"], 1) << kind;
        EXPECT_EQ(alarm["cblowwarning"], before[1]["phases"][1][member]["cblowwarning"])
            << kind << ": what the workbook leaves alone is the phase's own";
        EXPECT_EQ(chain()[1]["phases"][0][member], before[1]["phases"][0][member])
            << kind << ": another phase keeps its own settings";
    }
    // One page per kind. The unknown key is only reported on the console: the calls above still
    // returned 0 and wrote the other attributes.
    EXPECT_EQ(writes().size(), 4u);
    EXPECT_TRUE(printed("Unknown key Colour")) << console();
}

TEST_F(AlarmOperations, PduPowerIsScaledAndEnergyEnablesItsBits)
{
    ASSERT_EQ(setPDUPowerThreshold(m_json, 2,
                                   {{"Upper Critical Limit", "11"},
                                    {"Upper Warning Limit", "9"},
                                    {"UWL Enabled", kOff},
                                    {"Alarm State Change", "3"}}),
              0)
        << console();
    const SimJson power = chain()[1]["powerAlarm"];
    EXPECT_EQ(power["upcritical"], 11000);
    EXPECT_EQ(power["upwarning"], 9000);
    EXPECT_EQ(power["cbupwarning"], 1);
    EXPECT_EQ(power["delay"], 3);
    // The simulator's starting value differs from the 11000 just written, so a write that went to
    // the wrong PDU would show up here.
    EXPECT_EQ(chain()[0]["powerAlarm"]["upcritical"], 11000000) << "PDU 1 untouched";

    // In ectrl a set bit means enabled, with 1 for UCL and 2 for UWL. The rows build on each other
    // because an absent checkbox keeps the bit that was read: UCL on gives 1, adding UWL gives 3,
    // UCL off leaves 2, and switching both off gives 0. Reordering the rows changes the expected
    // numbers.
    struct Case
    {
        const char* ucl;
        const char* uwl;
        int expected; // after the previous row
    } cases[] = {{kOn, nullptr, 1}, {nullptr, kOn, 3}, {kOff, nullptr, 2}, {kOff, kOff, 0}};
    for (const Case& c : cases) {
        Attributes energy = {{"Upper Critical Limit", "50"}, {"Upper Warning Limit", "40"}};
        // A null pointer stands for a checkbox missing from the workbook, so the key is left out
        // altogether and not passed as an empty text.
        if (c.ucl)
            energy["UCL Enabled"] = c.ucl;
        if (c.uwl)
            energy["UWL Enabled"] = c.uwl;
        ASSERT_EQ(setPDUEnergyThreshold(m_json, 1, energy), 0) << console();
        EXPECT_EQ(chain()[0]["energyAlarm"]["ectrl"], c.expected);
    }
    EXPECT_EQ(chain()[0]["energyAlarm"]["euc"], 50000);
    EXPECT_EQ(chain()[0]["energyAlarm"]["euw"], 40000);
}

TEST_F(AlarmOperations, SensorListsAreThePdusOwnAlsoWhenThePduTakesNoPduid)
{
    // The same expectations hold in both modes: when the PDU does not accept a PDU id in the
    // request, the operation still has to return the sensors of the requested PDU and not those of
    // the whole chain.
    for (bool byPdu : {true, false}) {
        m_sim.patch(kAddress, {{"web", {{"sensorListsByPdu", byPdu}}}});
        Result<JsonValue> list = getSensorList(m_json, 1);
        ASSERT_EQ(list.status, 0) << console();
        ASSERT_EQ(list.value.size(), 4u) << list.value;
        EXPECT_EQ(list.value[1][SENSOR_LIST_NAME], "Exhaust");
        // The index is one-based, so the second entry carries 2, which is the id that
        // setSensorThresholds() and setSensorDoor() take.
        EXPECT_EQ(list.value[1][SENSOR_LIST_INDEX], 2);
        EXPECT_EQ(list.value[3]["type"], 3);
        EXPECT_EQ(getSensorList(m_json, 2).value[0][SENSOR_LIST_NAME], "PDU2 Inlet");

        Result<JsonValue> alarms = getSensorAlarmList(m_json, 1);
        ASSERT_EQ(alarms.status, 0);
        EXPECT_EQ(alarms.value[0]["up_critical"], 40) << "byPdu " << byPdu << alarms.value;
        // The list presents the flags as 1 for enabled, so Exhaust, whose thresholdControl of 15
        // has the disable bits set, reads as 0.
        EXPECT_EQ(alarms.value[1]["enable_up_critical"], 0);
    }
    // With two PDUs in the chain, 3 is the first id past the end. An id outside the chain yields
    // an empty object where a valid one yields an array.
    for (int outside : {3, -1}) {
        EXPECT_EQ(getSensorList(m_json, outside).value, JsonValue::object()) << outside;
        EXPECT_EQ(getSensorAlarmList(m_json, outside).value, JsonValue::object()) << outside;
    }
}

// Sensor limits go out as whole units, so 16 stays 16, unlike the phase, power and energy limits,
// which are multiplied by 1000.
TEST_F(AlarmOperations, SensorLimitsAreUnscaledWithOneForEnabled)
{
    const Attributes temperature = {{"PDU Instance", "1"},
                                    {"Default Name", "Exhaust"},
                                    {"Factory Name", "T2"},
                                    {"Configure Name", "Hot side"},
                                    {"UCL Enabled", kOn},
                                    {"LWL Enabled", kOn},
                                    {"Upper Critical Limit", "16"},
                                    {"Upper Warning Limit", "15"},
                                    {"Lower Warning Limit", "8"},
                                    {"Lower Critical Limit", "-5"},
                                    {"Probe", "x"}};
    ASSERT_EQ(setSensorThresholds(m_json, temperature, 1, 2, "Temperature"), 0) << console();
    const SimJson exhaust = chain()[0]["sensors"]["temperature"][1];
    EXPECT_EQ(exhaust["upCritical"], 16);
    EXPECT_EQ(exhaust["upWarning"], 15);
    EXPECT_EQ(exhaust["lowCritical"], 5) << "the leading number drops the sign";
    // Starting from 15, enabling UCL and LWL clears the bits worth 1 and 4 together, and 10
    // remains.
    EXPECT_EQ(exhaust["thresholdControl"], 2 | 8) << "UCL and LWL on, the others as read (off)";
    // Inlet was set up without limits, so the member's absence proves that the write for sensor 2
    // did not reach its neighbour.
    EXPECT_EQ(chain()[0]["sensors"]["temperature"][0].contains("upCritical"), false);
    EXPECT_TRUE(printed("Unknown key Probe"));
    EXPECT_FALSE(printed("Unknown key Configure Name"));

    // Id 3 is the humidity sensor because the count runs on after the two temperatures. The last
    // argument picks the page to write, as the journal check below confirms.
    ASSERT_EQ(setSensorThresholds(m_json, {{"Upper Critical Limit", "95"}}, 1, 3, "Humidity"), 0);
    EXPECT_EQ(chain()[0]["sensors"]["humidity"][0]["upCritical"], 95);
    EXPECT_EQ(writes(),
              (std::vector<std::string>{"xhrsensortempalarmset.jsp", "xhrsensorhumalarmset.jsp"}));
}

TEST_F(AlarmOperations, DoorHarnessAndUnitReachThePdu)
{
    ASSERT_EQ(setSensorDoor(m_json,
                            {{"Default Name", "Front door"},
                             {"Configure Name", "Door A"},
                             {"Alarm Enabled", kOn},
                             {"Alarm State", "Open"}},
                            1, 4),
              0);
    // The door operation reports this key as unknown, whereas setSensorThresholds() accepts it
    // silently; in both cases the call succeeds.
    EXPECT_TRUE(printed("Unknown key Configure Name")) << console();
    EXPECT_EQ(chain()[0]["sensors"]["door"][0]["alarmEnabled"], true);
    EXPECT_EQ(chain()[0]["sensors"]["door"][0]["alarmWhenOpen"], true);
    // Only the state is given this time, so the enabled flag written above has to be read back
    // from the PDU and sent again unchanged.
    ASSERT_EQ(setSensorDoor(m_json, {{"Alarm State", "Closed"}}, 1, 4), 0);
    EXPECT_EQ(chain()[0]["sensors"]["door"][0]["alarmWhenOpen"], false);
    EXPECT_EQ(chain()[0]["sensors"]["door"][0]["alarmEnabled"], true) << "kept as read";

    // The aisle selects the handle and the type text selects the code. The third row returns to
    // the cold aisle handle, so its code must change from 6 to 2.
    struct Harness
    {
        int aisle;
        const char* type;
        int handle;
        int code;
    } harnesses[] = {
        {COLD_AISLE, "3T+D", 0, 6}, {HOT_AISLE, "T+D", 1, 4}, {COLD_AISLE, "NONE", 0, 2}};
    for (const Harness& h : harnesses) {
        ASSERT_EQ(setSensorHarness(m_json, 1, h.aisle, h.type), 0) << h.type;
        EXPECT_EQ(chain()[0]["sensors"]["hid"][h.handle]["harness"], h.code) << h.type;
    }
    // Fahrenheit comes first so that the 0 expected for Celsius can only result from the second
    // write.
    for (const auto& [units, code] : {std::pair{"Fahrenheit", 1}, std::pair{"Celsius", 0}}) {
        ASSERT_EQ(setSensorUnits(m_json, units), 0);
        EXPECT_EQ(m_sim.state(kAddress)["temperatureUnits"]["admin"], code) << units;
    }
}

// The limits themselves are valid, so the id is the sole reason for each failure. Ids just past
// the end are used where possible: PDU 2 has two sensors and is asked for a third, PDU 1 has four
// and is asked for a fifth.
TEST_F(AlarmOperations, IdsThePduLacksAreReportedAndNothingIsWritten)
{
    const Attributes limits = {{"Upper Critical Limit", "16"}};
    struct Case
    {
        // The wording differs by alarm kind: a missing phase is named for the power kinds, while
        // for current the read of that phase itself fails and gives the read error.
        const char* what;
        std::function<int()> call;
        const char* message;
    } cases[] = {
        {"power phase of PDU 3",
         [&] { return setPDUPhaseThreshold(m_json, THRESHOLD_PDU_PHASE_ACT_POWER, 3, 1, limits); },
         "setPDUPhaseThreshold: PDU 3 has no phase 1"},
        {"power phase 0",
         [&] { return setPDUPhaseThreshold(m_json, THRESHOLD_PDU_PHASE_APP_POWER, 1, 0, limits); },
         "setPDUPhaseThreshold: PDU 1 has no phase 0"},
        {"current phase 4",
         [&] { return setPDUPhaseThreshold(m_json, THRESHOLD_PDU_PHASE_CURRENT, 1, 4, limits); },
         "setPDUPhaseThreshold2: Get the data returned an error"},
        {"power of PDU 0", [&] { return setPDUPowerThreshold(m_json, 0, limits); },
         "setPDUPowerThreshold: no PDU 0"},
        {"energy of PDU 3", [&] { return setPDUEnergyThreshold(m_json, 3, limits); },
         "setPDUEnergyThreshold: no PDU 3"},
        {"sensor 0", [&] { return setSensorThresholds(m_json, limits, 1, 0, "Temperature"); },
         "setSensorThresholds: PDU 1 has no sensor 0"},
        {"sensor 3 of PDU 2",
         [&] { return setSensorThresholds(m_json, limits, 2, 3, "Temperature"); },
         "setSensorThresholds: PDU 2 has no sensor 3"},
        {"sensor of PDU 3", [&] { return setSensorThresholds(m_json, limits, 3, 1, "Humidity"); },
         "setSensorThresholds: PDU 3 has no sensor 1"},
        {"door 5", [&] { return setSensorDoor(m_json, {}, 1, 5); },
         "setSensorDoor: PDU 1 has no sensor 5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_TRUE(printed(c.message)) << c.what << "\n" << console();
    }
    // A limit without any number is not reported through -1 but thrown as ValueError, so callers
    // have to handle both. The journal check after it shows that the exception also comes before
    // any write.
    EXPECT_THROW((void)setPDUPowerThreshold(m_json, 1, {{"Upper Critical Limit", "none"}}),
                 ValueError);
    EXPECT_EQ(writes(), std::vector<std::string>{});
}

TEST_F(AlarmOperations, FailedReadsAndRefusedWritesGiveTheirMessage)
{
    // A warning limit of 20 above a critical limit of 16 is refused by the simulated PDU, which
    // exercises the write error without an injected fault.
    const Attributes upsideDown = {{"Upper Warning Limit", "20"}, {"Upper Critical Limit", "16"}};
    struct Case
    {
        const char* what;
        // An empty array means that no page fails, so the error in that row comes from the PDU
        // refusing the data. The harness row relies on this too: startPdu() gives PDU 2 no
        // handles.
        SimJson failingPages; // answer 500
        // Rows with empty attributes still go through the full read and write, as an operation
        // given nothing to change writes back what it read. That is how the energy row reaches its
        // failing page.
        std::function<int()> call;
        const char* message;
    } cases[] = {
        {"power phases unreadable",
         {"xhripactpwralarmget"},
         [&] { return setPDUPhaseThreshold(m_json, THRESHOLD_PDU_PHASE_ACT_POWER, 1, 1, {}); },
         "setPDUPhaseThreshold1: Get the data returned an error"},
        {"limits upside down", SimJson::array(),
         [&] {
             return setPDUPhaseThreshold(m_json, THRESHOLD_PDU_PHASE_CURRENT, 1, 1, upsideDown);
         },
         "setPDUPhaseThreshold: Set the data returned an error"},
        {"PDU alarms unreadable",
         {"pdu_alarm_get"},
         [&] { return setPDUPowerThreshold(m_json, 1, {}); },
         "setPDUPowerThreshold: Get the data returned an error"},
        {"power refused", SimJson::array(),
         [&] { return setPDUPowerThreshold(m_json, 1, upsideDown); },
         "setPDUPowerThreshold: Set the data returned an error"},
        {"energy write fails",
         {"xhrpduKWHalarmset.jsp"},
         [&] { return setPDUEnergyThreshold(m_json, 1, {}); },
         "setPDUEnergyThreshold: Set the data returned an error"},
        {"chain unreadable",
         {"energy_get"},
         [&] { return getSensorList(m_json, 1).status; },
         "getSensorList: Get the data returned an error"},
        {"both sensor list forms fail",
         {"sensors_get"},
         [&] { return getSensorList(m_json, 1).status; },
         "getSensorList: Get the data returned an error"},
        {"alarm list unreadable",
         {"sensors_alarm_get"},
         [&] { return setSensorThresholds(m_json, {}, 1, 1, "Temperature"); },
         "setSensorThresholds: json.getSensorAlarmList() failed"},
        {"sensor limits refused", SimJson::array(),
         [&] { return setSensorThresholds(m_json, upsideDown, 1, 1, "Temperature"); },
         "setSensorThresholds: Set the data returned an error"},
        {"door list unreadable",
         {"energy_get"},
         [&] { return setSensorDoor(m_json, {}, 1, 4); },
         "setSensorDoor: Get the data returned an error"},
        {"harness refused", SimJson::array(),
         [&] { return setSensorHarness(m_json, 2, COLD_AISLE, "T+D"); },
         "setSensorHarness: Set the data returned an error"},
        {"unit write fails",
         {"xhrchangeTemperature.jsp"},
         [&] { return setSensorUnits(m_json, "Celsius"); },
         "setSensorUnits: Set the data returned an error"},
    };
    const SimJson before = chain();
    for (const Case& c : cases) {
        // Each row's list replaces the previous one, so a fault from one row does not leak into
        // the next; the refused power write, for example, needs pdu_alarm_get working again.
        faults({{"http500Pages", c.failingPages}});
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_TRUE(printed(c.message)) << c.what << "\n" << console();
    }
    // The state is compared here and not the journal, because some rows do get as far as a write
    // request, which must leave the PDU unchanged.
    EXPECT_EQ(chain(), before);
}

} // namespace
} // namespace ostrel::lbt
