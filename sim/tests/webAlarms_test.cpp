// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The alarm threshold, sensor, harness and temperature unit pages over one device's
// state: what a write page keeps is what the read pages (and the SNMP tables) answer
// afterwards, and what a PDU would refuse changes nothing.

#include "pduState.h"
#include "simDevice.h"
#include "simMib.h"
#include "support/simFleet.h"
#include "webPages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

using sim::Json;
using sim::WebAnswer;

// Two PDUs; PDU 1 with two temperature sensors, a humidity and a door sensor and a handle
// on each aisle, PDU 2 with one temperature sensor.
Json alarmState()
{
    Json state = sim::defaultState("127.0.0.10", 2, "3.2.0", 8);
    state["restApi"] = true;
    // Each list is an array of objects, hence the extra pair of braces even around a single
    // sensor. The order matters to the tests: the handle for aisle 1 comes first and has no
    // harness, the one for aisle 0 comes second with harness 4.
    state["chain"][0]["sensors"] = {
        {"temperature", {{{"name", "Inlet"}, {"value", 23}}, {{"name", "Outlet"}, {"value", 31}}}},
        {"humidity", {{{"name", "Rack RH"}, {"value", 40}}}},
        {"door", {{{"name", "Front door"}, {"value", 0}}}},
        {"hid", {{{"aisle", 1}}, {{"aisle", 0}, {"harness", 4}}}}};
    // Sets only the temperature list, so whatever else the default state holds for PDU 2 stays as
    // it is.
    state["chain"][1]["sensors"]["temperature"] = {{{"name", "PDU2 Inlet"}, {"value", 22}}};
    return state;
}

// Runs the page handlers directly on one device, without a network connection. Each test gets a
// new device and a login made in the constructor; the cookie from that login goes into every later
// post. The same device state is then read through the pages, as a snapshot or through the SNMP
// functions.
class SimAlarmPages : public ::testing::Test
{
protected:
    SimAlarmPages() { m_cookie = login(); }

    // Takes the body by value because the session cookie is added to it. The answer is returned
    // whatever its status, so the tests for refused requests use this one rather than postJson.
    WebAnswer post(const std::string& page, Json body)
    {
        body["cookie"] = m_cookie;
        return sim::answerWebRequest(m_device, {page, body.dump(), "127.0.0.1"});
    }
    Json postJson(const std::string& page, const Json& body = Json::object())
    {
        WebAnswer answer = post(page, body);
        EXPECT_EQ(answer.status, 200) << page << " " << answer.body;
        // Parsing without exceptions turns an answer that is not JSON into a discarded value, so
        // the test goes on to report its failed checks.
        return Json::parse(answer.body, nullptr, false);
    }
    // Posts with cookie 0, as no session exists yet. An answer without a cookie throws here, so a
    // failed login stops the test in the fixture's constructor.
    long long login()
    {
        const Json body = {{"cookie", 0}, {"username", "admin"}, {"password", "admin"}};
        WebAnswer answer = sim::answerWebRequest(m_device, {"xhrlogin.jsp", body.dump(), "1.2"});
        return Json::parse(answer.body).at("cookie").get<long long>();
    }
    Json state() { return m_device.snapshot(); }
    // The journal entries of the page writes, in journal order. Entries from other channels and
    // the fixture's own login are left out, so the counts in the tests cover just the posts they
    // make.
    Json webWrites()
    {
        Json writes = Json::array();
        for (const Json& entry : m_device.journal())
            if (entry["channel"] == "web" && entry["page"] != "xhrlogin.jsp")
                writes.push_back(entry);
        return writes;
    }
    // Reads one value from the state the pages work on. The suffix goes below the root OID: in
    // "4.2.1.9.1.2", 4.2 is the temperature table, 9 the upper critical column, then PDU 1 and
    // sensor 2. It must be a well-formed OID, as the parse result is used unchecked.
    long long snmpValue(const std::string& suffix)
    {
        const auto oid = sim::ber::parseOid(std::string(sim::mib::kRootOid) + "." + suffix);
        return m_device.withState([&](Json& s) { return sim::mib::get(s, *oid, {}).number; });
    }

    // The device keeps its keys in this directory, so the directory is declared first and
    // destroyed last. The cookie comes after the device that issues it.
    TempDir m_dir;
    sim::SimDevice m_device{"127.0.0.10", alarmState(), m_dir.path() / "keys"};
    long long m_cookie = 0;
};

// The limits are passed in rising order, while the members are found by name. The lower flags are
// on and the upper ones off, so a page that mixed up the two pairs would read back differently.
Json thresholds(long long lowCritical, long long lowWarning, long long upWarning,
                long long upCritical)
{
    return {{"cblowcritical", 1},         {"cblowwarning", 1},
            {"cbupcritical", 0},          {"cbupwarning", 0},
            {"lowcritical", lowCritical}, {"lowwarning", lowWarning},
            {"upcritical", upCritical},   {"upwarning", upWarning},
            {"threshold", 1000},          {"delay", 5}};
}

// Members in `more` replace those of the same name and the others are added. The base is a copy,
// so one valid body can serve for many variants.
Json withMembers(Json base, const Json& more)
{
    base.update(more);
    return base;
}

TEST_F(SimAlarmPages, PhaseThresholdsAreKeptPerPhaseAndReadBack)
{
    // Ids on the pages count from 1 and the state's arrays from 0: PDU 2, phase 3 is read further
    // down as chain[1], phases[2].
    const Json current = withMembers(thresholds(0, 0, 14000, 16000), {{"pduid", 2}, {"phase", 3}});
    EXPECT_EQ(postJson("xhripscurrentalarmset.jsp", current), Json::object());
    EXPECT_EQ(postJson("xhripsvoltagealarmset.jsp",
                       withMembers(thresholds(180000, 190000, 250000, 255000),
                                   {{"pduid", 1}, {"phase", 1}})),
              Json::object());

    Json read = postJson("xhripscurrentalarmget.jsp", {{"pduid", 2}, {"phase", 3}});
    EXPECT_EQ(read["upcritical"], 16000);
    EXPECT_EQ(read["cblowcritical"], 1);
    EXPECT_EQ(read["delay"], 5);
    EXPECT_EQ(state()["chain"][1]["phases"][2]["currentAlarm"]["upwarning"], 14000);
    EXPECT_EQ(postJson("xhripscurrentalarmget.jsp", {{"pduid", 1}, {"phase", 3}})["upcritical"],
              16000)
        << "the default of another phase";
    EXPECT_EQ(postJson("xhripsvoltagealarmget.jsp", {{"pduid", 1}, {"phase", 1}})["upcritical"],
              255000);
    // Of the posts so far only the two set pages are journalled; the reads leave no entry.
    ASSERT_EQ(webWrites().size(), 2u);
    EXPECT_EQ(webWrites()[0]["alarm"]["upcritical"], 16000);

    // With two PDUs of three phases, PDU 3, phase 4 and PDU 0 are out of range. An id given as
    // text or left out is refused as well, not converted or given a default.
    for (const Json& where :
         {Json{{"pduid", 3}, {"phase", 1}}, Json{{"pduid", 1}, {"phase", 4}},
          Json{{"pduid", 0}, {"phase", 1}}, Json{{"pduid", "1"}, {"phase", 1}}, Json{{"phase", 1}}})
        EXPECT_EQ(post("xhripscurrentalarmget.jsp", where).status, 400) << where;
}

TEST_F(SimAlarmPages, PowerPagesAnswerEveryPduAndItsPhases)
{
    // Without ids the page answers an outer array of PDUs, each an array of its phases, so
    // all[1][2] is PDU 2, phase 3.
    Json all = postJson("xhripactpwralarmget");
    ASSERT_EQ(all.size(), 2u);
    ASSERT_EQ(all[1].size(), 3u);
    EXPECT_EQ(all[1][2]["pduid"], 2);
    EXPECT_EQ(all[1][2]["phase"], 3);

    postJson("xhripapppwralarmset",
             withMembers(thresholds(0, 0, 2000000, 2500000), {{"pduid", 1}, {"phase", 2}}));
    all = postJson("xhripapppwralarmget");
    EXPECT_EQ(all[0][1]["upcritical"], 2500000);
    EXPECT_NE(all[0][0]["upcritical"], 2500000);
    // The write went to the apparent power page, so its limit must not turn up on the active power
    // page for the same PDU and phase.
    EXPECT_NE(postJson("xhripactpwralarmget")[0][1]["upcritical"], 2500000)
        << "active and apparent power are separate";

    Json pdus = postJson("pdu_alarm_get");
    ASSERT_EQ(pdus.size(), 2u);
    EXPECT_EQ(pdus[1]["pduid"], 2);
    for (const char* name : {"cbupcritical", "upcritical", "threshold", "delay", "ectrl", "euc",
                             "euw", "edetla", "edelay"})
        EXPECT_TRUE(pdus[1].contains(name)) << name;

    // Goes to PDU 2, while the energy write below goes to PDU 1; each must leave the other's entry
    // alone.
    postJson("xhrpdualarmset.jsp", withMembers(thresholds(0, 0, 5000000, 6000000), {{"pduid", 2}}));
    // The energy page takes the whole entry back and keeps only the energy members.
    Json energy = pdus[0];
    // The entry read earlier for PDU 1 still carries its power limits and flags, and only the five
    // energy members are replaced before it is posted.
    energy.update({{"ectrl", 3}, {"euc", 90000}, {"euw", 80000}, {"edetla", 1000}, {"edelay", 2}});
    postJson("xhrpduKWHalarmset.jsp", energy);
    pdus = postJson("pdu_alarm_get");
    EXPECT_EQ(pdus[1]["upcritical"], 6000000);
    EXPECT_EQ(pdus[0]["ectrl"], 3);
    EXPECT_EQ(pdus[0]["euw"], 80000);
    // Comparing the whole object shows that just these five members are stored; a power limit that
    // slipped in from the posted entry would make it unequal.
    EXPECT_EQ(
        state()["chain"][0]["energyAlarm"],
        (Json{{"ectrl", 3}, {"euc", 90000}, {"euw", 80000}, {"edetla", 1000}, {"edelay", 2}}));
}

TEST_F(SimAlarmPages, SensorListsAreTheSnmpSensorsNumberedOnTheirPdu)
{
    const Json list = postJson("sensors_get", {{"pduid", 1}});
    ASSERT_EQ(list.size(), 4u) << list;
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "Inlet"}, {1, "Outlet"}, {2, "Rack RH"}, {3, "Front door"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(list[i]["id"], i + 1);
        EXPECT_EQ(list[i]["type"], expected[i].first);
        EXPECT_EQ(list[i]["name"], expected[i].second);
    }
    const Json all = postJson("sensors_get");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], list);
    EXPECT_EQ(all[1][0]["name"], "PDU2 Inlet");
    EXPECT_EQ(post("sensors_get", {{"pduid", 3}}).status, 400);
    EXPECT_EQ(post("sensors_alarm_get", {{"pduid", 0}}).status, 400);

    // The alarm list shows the thresholds the SNMP table serves, element n - 1 for id n.
    const Json alarms = postJson("sensors_alarm_get", {{"pduid", 1}});
    EXPECT_EQ(alarms[1]["id"], 2);
    EXPECT_EQ(alarms[1]["up_critical"], snmpValue("4.2.1.9.1.2"));
    EXPECT_EQ(alarms[2]["low_warning"], snmpValue("4.3.1.6.1.1"));
    EXPECT_EQ(alarms[1]["enable_up_critical"], 1);
    EXPECT_TRUE(alarms[3].contains("cbswitch") && alarms[3].contains("switch"));
    EXPECT_EQ(postJson("sensors_alarm_get").size(), 2u);

    m_device.withState([](Json& s) { s["web"]["sensorListsByPdu"] = false; });
    EXPECT_EQ(post("sensors_get", {{"pduid", 1}}).status, 400);
    EXPECT_EQ(postJson("sensors_get").size(), 2u);

    // Before 3.1.10 a request for one PDU's list answers every PDU's; a state member
    // overrides the release.
    m_device.withState([](Json& s) { s["web"] = {{"sessions", s["web"]["sessions"]}}; });
    const std::vector<std::pair<Json, bool>> releases = {
        {{{"chain", {{{"firmware", "3.1.9"}}}}}, true},
        {{{"chain", {{{"firmware", "3.1.10"}}}}}, false},
        {{{"chain", {{{"firmware", "3.1.9"}}}}, {"web", {{"oldSensorLists", false}}}}, false},
        {{{"chain", {{{"firmware", "3.2.0"}}}}, {"web", {{"oldSensorLists", true}}}}, true},
    };
    for (const auto& release : releases) {
        const Json& patch = release.first;
        const bool old = release.second;
        m_device.withState([&](Json& s) {
            s["chain"][0]["firmware"] = patch["chain"][0]["firmware"];
            s["web"]["oldSensorLists"] =
                patch.contains("web") ? patch["web"]["oldSensorLists"] : Json();
        });
        for (const char* page : {"sensors_get", "sensors_alarm_get"}) {
            const Json answer = postJson(page, {{"pduid", 2}});
            EXPECT_EQ(answer == postJson(page), old) << patch.dump() << " " << page;
            EXPECT_EQ(answer[0].is_array(), old) << patch.dump() << " " << page;
        }
    }
}

// A valid body for a temperature sensor, with limits 5, 12, 28 and 30. The two critical and two
// warning flags differ from each other, so swapped flags show up; the tests vary the ids to reach
// other sensors or none.
Json sensorPost(int pduid, int sensorid)
{
    return {{"pduid", pduid},   {"sensorid", sensorid}, {"upcritical", 30}, {"cbupcritical", 1},
            {"upwarning", 28},  {"cbupwarning", 0},     {"lowwarning", 12}, {"cblowwarning", 1},
            {"lowcritical", 5}, {"cblowcritical", 0},   {"delay", 0},       {"threshold", 1}};
}

TEST_F(SimAlarmPages, SensorAlarmWritesAreWhatSnmpServes)
{
    postJson("xhrsensortempalarmset.jsp", sensorPost(1, 2));
    EXPECT_EQ(snmpValue("4.2.1.9.1.2"), 30);
    EXPECT_EQ(snmpValue("4.2.1.6.1.2"), 12);
    // The upper critical and lower warning flags are 1 and the other two 0, which leaves two bits
    // set: 2 + 8 = 10.
    EXPECT_EQ(snmpValue("4.2.1.10.1.2"), 2 | 8) << "UWL and LCL off";
    EXPECT_EQ(snmpValue("4.2.1.9.1.1"), 40) << "the other sensor keeps the default";
    const Json entry = postJson("sensors_alarm_get", {{"pduid", 1}})[1];
    EXPECT_EQ(entry["up_warning"], 28);
    EXPECT_EQ(entry["enable_up_warning"], 0);
    EXPECT_EQ(entry["enable_low_warning"], 1);

    // And what SNMP writes the alarm list shows, stored or kept on the sensor.
    auto bind = [](const std::string& suffix, long long value) {
        return sim::ber::VarBind{
            *sim::ber::parseOid(std::string(sim::mib::kRootOid) + "." + suffix),
            sim::ber::Value::integer(value)};
    };
    // One request sets both sensors: the first has not been written through a page, the second
    // already holds the 28 posted above. The alarm list must show 33 and 27.
    const auto set = m_device.withState([&](Json& s) {
        return sim::mib::set(s, {bind("4.2.1.8.1.1", 33), bind("4.2.1.8.1.2", 27)});
    });
    ASSERT_EQ(set.errorStatus, sim::ber::kNoError);
    const Json alarms = postJson("sensors_alarm_get", {{"pduid", 1}});
    EXPECT_EQ(alarms[0]["up_warning"], 33);
    EXPECT_EQ(alarms[1]["up_warning"], 27);
    EXPECT_EQ(state()["chain"][0]["sensors"]["temperature"][1]["upWarning"], 27);

    // Page id 3 is the first humidity sensor of PDU 1, so the value appears under index 1.1 of the
    // humidity table.
    postJson("xhrsensorhumalarmset.jsp", withMembers(sensorPost(1, 3), {{"upcritical", 90}}));
    EXPECT_EQ(snmpValue("4.3.1.9.1.1"), 90);

    postJson("xhrsensordooralarmset.jsp",
             {{"pduid", 1}, {"sensorid", 4}, {"cbswitch", 1}, {"switch", 0}});
    // The page takes 0 and 1, but the state holds them as booleans: `cbswitch` becomes
    // alarmEnabled and `switch` becomes alarmWhenOpen.
    const Json door = state()["chain"][0]["sensors"]["door"][0];
    EXPECT_EQ(door["alarmEnabled"], true);
    EXPECT_EQ(door["alarmWhenOpen"], false);
    // Temperature, humidity and door make three; the SNMP request in between is not a web write.
    EXPECT_EQ(webWrites().size(), 3u);
}

TEST_F(SimAlarmPages, HarnessIsKeptPerHandleAndTheUnitPerAccount)
{
    // The handle is found by its aisle, not by position: aisle 1 is the first entry in the list.
    // That handle had no harness before, so the write has to add the member.
    postJson("xhrsetharnessconf", {{"pduid", 1}, {"aisle", 1}, {"harness_conf", 6}});
    Json handles = state()["chain"][0]["sensors"]["hid"];
    EXPECT_EQ(handles[0]["harness"], 6);
    EXPECT_EQ(handles[1]["harness"], 4) << "the hot aisle's handle is untouched";
    EXPECT_EQ(postJson("xhrgetharnessconf")[0]["harness_conf"], 6);
    EXPECT_EQ(snmpValue("4.10.1.1.2.1.2"), 0) << "the aisle as the handle table serves it";

    // The unit is kept under the user name, so each account can have its own.
    postJson("xhrchangeTemperature.jsp", {{"temperature", 1}, {"username", "admin"}});
    EXPECT_EQ(state()["temperatureUnits"]["admin"], 1);
    EXPECT_EQ(webWrites().size(), 2u);
}

// One request that must be refused. `what` names the broken rule in the failure message, since
// many cases share a page.
struct RefusedPost
{
    const char* what;
    const char* page;
    Json body;
};

// Works on a copy, so the valid body stays complete for the next case. Erasing a name that is not
// there does nothing, and the body would then be posted unchanged.
Json without(Json body, const char* name)
{
    body.erase(name);
    return body;
}

TEST_F(SimAlarmPages, WritesThePduCannotHoldAreRefusedAndChangeNothing)
{
    const Json phase = withMembers(thresholds(0, 0, 13000, 16000), {{"pduid", 1}, {"phase", 1}});
    const Json pdu = withMembers(thresholds(0, 0, 13000, 16000), {{"pduid", 1}});
    const Json energy = {{"pduid", 1}, {"ectrl", 1},  {"euc", 100},
                         {"euw", 90},  {"edetla", 1}, {"edelay", 0}};
    const Json door = {{"pduid", 1}, {"sensorid", 4}, {"cbswitch", 1}, {"switch", 1}};
    const Json harness = {{"pduid", 1}, {"aisle", 0}, {"harness_conf", 2}};
    const Json unit = {{"temperature", 0}, {"username", "admin"}};
    const std::vector<RefusedPost> cases = {
        {"no upper critical limit", "xhripscurrentalarmset.jsp", without(phase, "upcritical")},
        {"a limit as text", "xhripsvoltagealarmset.jsp", withMembers(phase, {{"upwarning", "1"}})},
        {"flag 2", "xhripscurrentalarmset.jsp", withMembers(phase, {{"cbupwarning", 2}})},
        {"flag as boolean", "xhripactpwralarmset", withMembers(phase, {{"cbupwarning", true}})},
        {"lower above upper", "xhripscurrentalarmset.jsp",
         withMembers(phase, {{"lowwarning", 17000}, {"lowcritical", 17000}})},
        {"warning above critical", "xhripapppwralarmset",
         withMembers(phase, {{"upwarning", 17000}})},
        {"negative limit", "xhrpdualarmset.jsp", withMembers(pdu, {{"lowcritical", -1}})},
        {"current beyond the rating", "xhripscurrentalarmset.jsp",
         withMembers(phase, {{"upcritical", 1000000}})},
        {"unknown phase", "xhripscurrentalarmset.jsp", withMembers(phase, {{"phase", 4}})},
        {"unknown pdu", "xhrpdualarmset.jsp", withMembers(pdu, {{"pduid", 3}})},
        {"no pduid", "xhrpduKWHalarmset.jsp", without(energy, "pduid")},
        {"energy bits beyond 3", "xhrpduKWHalarmset.jsp", withMembers(energy, {{"ectrl", 4}})},
        {"energy warning above critical", "xhrpduKWHalarmset.jsp",
         withMembers(energy, {{"euw", 200}})},
        {"energy: a member the entry lacks", "xhrpduKWHalarmset.jsp",
         withMembers(energy, {{"ecrtl", 1}})},
        {"energy: a power flag 2 riding along", "xhrpduKWHalarmset.jsp",
         withMembers(energy, {{"cbupcritical", 2}})},
        {"energy: a power limit beyond the PDU", "xhrpduKWHalarmset.jsp",
         withMembers(energy, {{"upcritical", 200000000}})},
        {"energy: a delay as text", "xhrpduKWHalarmset.jsp",
         withMembers(energy, {{"edelay", "2"}})},
        {"energy: a fraction", "xhrpduKWHalarmset.jsp", withMembers(energy, {{"euc", 100.5}})},
        {"temperature id of a humidity sensor", "xhrsensortempalarmset.jsp", sensorPost(1, 3)},
        {"humidity page for a temperature sensor", "xhrsensorhumalarmset.jsp", sensorPost(1, 1)},
        {"sensor id 0", "xhrsensortempalarmset.jsp", sensorPost(1, 0)},
        {"sensor of another PDU", "xhrsensortempalarmset.jsp", sensorPost(2, 2)},
        {"sensor lower above upper", "xhrsensortempalarmset.jsp",
         withMembers(sensorPost(1, 1), {{"lowcritical", 35}})},
        {"humidity over 100", "xhrsensorhumalarmset.jsp",
         withMembers(sensorPost(1, 3), {{"upcritical", 120}})},
        {"sensor flag 2", "xhrsensortempalarmset.jsp",
         withMembers(sensorPost(1, 1), {{"cbupcritical", 2}})},
        {"no sensor delay", "xhrsensortempalarmset.jsp", without(sensorPost(1, 1), "delay")},
        {"door flag as text", "xhrsensordooralarmset.jsp", withMembers(door, {{"switch", "1"}})},
        {"door page for a temperature sensor", "xhrsensordooralarmset.jsp",
         withMembers(door, {{"sensorid", 1}})},
        {"no handle on PDU 2", "xhrsetharnessconf", withMembers(harness, {{"pduid", 2}})},
        {"aisle 2", "xhrsetharnessconf", withMembers(harness, {{"aisle", 2}})},
        {"harness 3", "xhrsetharnessconf", withMembers(harness, {{"harness_conf", 3}})},
        {"unit 2", "xhrchangeTemperature.jsp", withMembers(unit, {{"temperature", 2}})},
        {"unknown account", "xhrchangeTemperature.jsp", withMembers(unit, {{"username", "bob"}})},
        {"no account", "xhrchangeTemperature.jsp", without(unit, "username")},
    };
    const Json before = state();
    for (const RefusedPost& c : cases)
        EXPECT_EQ(post(c.page, c.body).status, 400) << c.what;
    EXPECT_EQ(state(), before);
    EXPECT_EQ(webWrites(), Json::array());
}

} // namespace
} // namespace ostrel::test
