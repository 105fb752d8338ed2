// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The device handle against the simulated PDU: whatever enableInterface switches on,
// restoreInterface puts back, judged by the PDU's own state and journal.

#include "ostrel/clients/transportErrors.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "ostrel/common/worker.h"
#include "ostrel/interface/ostrelInterface.h"
#include "support/deviceJobTest.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::SimFleet;
using test::SimJson;
namespace fs = std::filesystem;

// The address is JSON rather than a string so that an unused entry can pass nullptr and end up
// with a null "v4IP", the case recordOf() has to tell apart.
SimJson v1User(const std::string& name, const SimJson& ip, const std::string& read,
               const std::string& write, bool enable)
{
    return {{"name", name}, {"v4IP", ip}, {"read", read}, {"write", write}, {"enable", enable}};
}

// Builds the complete five-entry table: two users in use at indexes 0 and 1, two blank ones, and
// the caller's entry at index 4. The filled lower entries matter, since a write to the wrong index
// would then show up when expectEnabled() compares them.
SimJson v1Users(const SimJson& entry4)
{
    SimJson users = SimJson::array();
    users.push_back(v1User("public", "0.0.0.0", "public", "private", true));
    users.push_back(v1User("noc", "10.0.0.5", "nocread", "nocwrite", true));
    for (int i = 2; i < 4; ++i)
        users.push_back(v1User("", nullptr, "", "", false));
    users.push_back(entry4);
    return users;
}

// Turns a simulator entry into the tool's own record type, so that a saved record can be compared
// whole with what the PDU held before.
SnmpV1User recordOf(const SimJson& entry)
{
    SnmpV1User r;
    r.name = entry["name"].get<std::string>();
    // A blank entry has a null address, which cannot be read as a string; ipaddr then keeps the
    // value it was constructed with.
    if (!entry["v4IP"].is_null())
        r.ipaddr = entry["v4IP"].get<std::string>();
    r.readStr = entry["read"].get<std::string>();
    r.writeStr = entry["write"].get<std::string>();
    r.enable = entry["enable"].get<bool>();
    return r;
}

std::size_t countCommand(const SimJson& sshJournal, const std::string& command)
{
    // The whole command must match, not a part of it. Journal entries lacking either key fall back
    // to an empty string and are not counted.
    return static_cast<std::size_t>(
        std::count_if(sshJournal.begin(), sshJournal.end(), [&](const SimJson& e) {
            return e.value("event", "") == "command" && e.value("command", "") == command;
        }));
}

// One simulated PDU, this process on its time scale, the guarded CLI operations run by
// the built tool, and every console line collected (debug lines included).
class DeviceHandle : public test::DeviceJobTest
{
protected:
    std::string address() const { return m_sim.address(); }
    // Returns a copy, so a snapshot taken before enabling stays as it was while the PDU changes.
    SimJson state() { return m_sim.state(address()); }
    // Web API and SNMP v1/v2c off, an operator's user in entry 4; returns that entry.
    SimJson lockDown()
    {
        const SimJson entry4 = v1User("ops", "10.9.8.7", "opsread", "opswrite", true);
        m_sim.patch(address(),
                    {{"restApi", false},
                     {"snmp", {{"v1v2c", false}, {"v3", false}, {"v1Users", v1Users(entry4)}}}});
        return entry4;
    }
    // Constructing the handle already asks the PDU over SSH whether it serves HTTPS. Settings and
    // faults meant to affect that answer must therefore be patched in before this is called.
    ostrelInterface handle(const std::string& password = "admin")
    {
        return ostrelInterface(address(), "admin", password, SNMP_READ_COMMUNITY(),
                               SNMP_WRITE_COMMUNITY());
    }

    SimFleet m_sim; // time scale 0.05, as in this process
};

// ---- enabling then restoring, per caller and initial state ----

struct Options
{
    // Becomes part of the generated test name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    // This flag and the next two go to enableInterface(), in this order.
    bool enableOutletControl;
    bool enableSNMP;
    bool logoutHTTP;
    // The last two flags go to restoreInterface() and are independent of the enabling ones.
    bool restoreOutletControlEnable;
    bool restoreSNMP;
};

// With no option set, just the web API is switched on, and the web session stays open because
// logoutHTTP is false.
constexpr Options kUpgrade{"upgrade", false, false, false, false, false};
constexpr Options kNameConfig{"namecfg", true, true, true, true, true};
constexpr Options kDefaults{"defaults", false, true, true, false, true};

struct Initial
{
    const char* name;
    // Applied before the handle is built. A setting left out here, such as https in "allOff",
    // keeps the simulator's value, which is why the test reads its starting point back from the
    // PDU.
    SimJson patch;
};

const std::vector<Initial>& initialStates()
{
    // The states differ in what entry 4 holds: a filled but disabled user, a blank one with a null
    // address, and an enabled one. Each must come back exactly, whatever the temporary user wrote
    // over it.
    static const std::vector<Initial> states = {
        {"allOff",
         {{"restApi", false},
          {"outletControl", false},
          {"snmp",
           {{"v1v2c", false},
            {"v3", false},
            {"v1Users", v1Users(v1User("ops", "10.9.8.7", "opsread", "opswrite", false))}}}}},
        {"allOn",
         {{"restApi", true},
          {"outletControl", true},
          {"snmp",
           {{"v1v2c", true},
            {"v3", true},
            {"v1Users", v1Users(v1User("", nullptr, "", "", false))}}}}},
        {"httpsV3Only",
         {{"restApi", false},
          {"https", true},
          {"outletControl", true},
          {"snmp",
           {{"v1v2c", false},
            {"v3", true},
            {"v1Users", v1Users(v1User("old", "0.0.0.0", "r", "w", true))}}}}},
    };
    return states;
}

struct RoundTrip
{
    Options options;
    Initial initial;
};

// googletest finds this by argument lookup and uses it to describe the parameter, instead of
// dumping the raw bytes of the struct.
void PrintTo(const RoundTrip& trip, std::ostream* os)
{
    *os << trip.options.name << "/" << trip.initial.name;
}

class EnableRestore : public DeviceHandle, public ::testing::WithParamInterface<RoundTrip>
{
protected:
    // While enabled: the PDU has what the options asked for, and the handle saved what was
    // there before.
    void expectEnabled(const SimJson& before, const currentState& saved, ostrelInterface& pdu)
    {
        // A fatal assertion in this helper returns from the helper alone, so the calling test
        // still goes on to restore the PDU.
        const Options& o = GetParam().options;
        const SimJson now = state();
        EXPECT_TRUE(now["restApi"].get<bool>());
        // The saved flag is the earlier state, not the present one: starting from "allOff" it is
        // false although the web API is now on.
        EXPECT_EQ(saved.restfulEnabled, before["restApi"].get<bool>());
        // The cookie stands for an open web session, so it must be gone exactly when a logout was
        // asked for.
        EXPECT_EQ(pdu.json.cookie().has_value(), !o.logoutHTTP);
        // An optional is filled only for a part that was asked for; restoring relies on this to
        // know what it may write back.
        EXPECT_EQ(saved.outletControlData.has_value(), o.enableOutletControl);
        if (o.enableOutletControl) {
            EXPECT_TRUE(now["outletControl"].get<bool>());
            // The tool keeps this switch as a number, the simulator as a boolean: false before
            // means 0 saved.
            EXPECT_EQ(saved.outletControlData->enable, before["outletControl"].get<bool>() ? 1 : 0);
        }
        EXPECT_EQ(saved.snmpData.has_value(), o.enableSNMP);
        EXPECT_EQ(saved.snmpEnableData.has_value(), o.enableSNMP);
        // Without the SNMP option the whole SNMP subtree must be untouched. The return also keeps
        // the checks below from dereferencing optionals that are empty in this case.
        if (!o.enableSNMP) {
            EXPECT_EQ(now["snmp"], before["snmp"]);
            return;
        }
        EXPECT_EQ(*saved.snmpData, recordOf(before["snmp"]["v1Users"][SNMP_USER_INDEX]));
        // The same switch under two names: "v12_enable" in the data the tool saved, "v1v2c" in the
        // simulator.
        EXPECT_EQ((*saved.snmpEnableData)["main"]["v12_enable"], before["snmp"]["v1v2c"]);
        EXPECT_TRUE(now["snmp"]["v1v2c"].get<bool>());
        // Enabling is about v1/v2c; v3 must stay as found, whether on or off.
        EXPECT_EQ(now["snmp"]["v3"], before["snmp"]["v3"]);
        const SimJson& entry = now["snmp"]["v1Users"][SNMP_USER_INDEX];
        EXPECT_EQ(entry["name"], "temp");
        // The temporary user is limited to the address this host has according to the web client,
        // not open to all hosts.
        EXPECT_EQ(entry["v4IP"], *pdu.json.myIPaddress());
        EXPECT_EQ(entry["read"], SNMP_READ_COMMUNITY());
        EXPECT_EQ(entry["write"], SNMP_WRITE_COMMUNITY());
        EXPECT_TRUE(entry["enable"].get<bool>());
        for (int i = 0; i < SNMP_USER_INDEX; ++i)
            EXPECT_EQ(now["snmp"]["v1Users"][i], before["snmp"]["v1Users"][i]) << i;
        // The entry grants this tool SNMP access with the run's communities.
        ASSERT_TRUE(pdu.snmp);
        // A real SNMP request, which shows that the entry works and not merely that it was
        // written.
        EXPECT_EQ(pdu.snmp->getPduCount().status, 0);
    }
};

TEST_P(EnableRestore, PduEndsAsItWas)
{
    const Options& o = GetParam().options;
    m_sim.patch(address(), GetParam().initial.patch);
    const SimJson before = test::interfaceSettings(state());

    ::testing::internal::CaptureStdout();
    // Capturing starts before the handle exists, so output from its first SSH question is searched
    // for the communities too.
    ostrelInterface pdu = handle();
    EXPECT_EQ(pdu.json.isHttpsMode(), before["https"].get<bool>());
    auto [status, saved] = enableInterface(pdu, o.enableOutletControl, o.enableSNMP, o.logoutHTTP);
    // Without a successful enable there is no state worth restoring, hence a fatal check.
    ASSERT_EQ(status, 0);
    expectEnabled(before, saved, pdu);
    EXPECT_EQ(restoreInterface(pdu, saved, o.restoreOutletControlEnable, o.restoreSNMP), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(test::interfaceSettings(state()), before);
    const SimJson ssh = m_sim.journal(address(), "ssh");
    // A web API that is already on needs no SSH switch in either direction. "allOn" thus expects
    // no switch commands, the other two states one "on" and one "off".
    const std::size_t switches = before["restApi"].get<bool>() ? 0 : 1;
    EXPECT_EQ(countCommand(ssh, "net redfish on"), switches);
    EXPECT_EQ(countCommand(ssh, "net redfish off"), switches);
    // The communities are secrets: neither the console nor standard output shows them.
    EXPECT_GT(linesWith("Logging into the PDU. Try 1"), 0u) << "debug lines are collected";
    // Both counts are unsigned, so a sum of zero means that neither community appeared.
    EXPECT_EQ(linesWith(SNMP_READ_COMMUNITY()) + linesWith(SNMP_WRITE_COMMUNITY()), 0u);
    EXPECT_EQ(out.find(SNMP_READ_COMMUNITY()), std::string::npos);
    EXPECT_EQ(out.find(SNMP_WRITE_COMMUNITY()), std::string::npos);
}

std::vector<RoundTrip> roundTrips()
{
    std::vector<RoundTrip> trips;
    // Three option sets times three initial states give nine round trips.
    for (const Options& o : {kUpgrade, kNameConfig, kDefaults})
        for (const Initial& i : initialStates())
            trips.push_back({o, i});
    return trips;
}

INSTANTIATE_TEST_SUITE_P(CallersAndStates, EnableRestore, ::testing::ValuesIn(roundTrips()),
                         [](const auto& info) {
                             // Gives names such as "upgrade_allOff". The slash used by PrintTo()
                             // is not allowed in a test name, hence the underscore.
                             return std::string(info.param.options.name) + "_" +
                                    info.param.initial.name;
                         });

// ---- failures ----

TEST_F(DeviceHandle, RefusedCredentialsEndEnablingAtOnceWithoutWebRequest)
{
    // The web login would succeed; only SSH refuses, so any web request would show.
    m_sim.patch(address(), {{"restApi", true},
                            {"https", false},
                            {"faults", {{"refuseLogin", SimJson::array({"ssh"})}}}});
    // The full state is kept here, not just the interface settings, because the event log is
    // compared as well.
    const SimJson before = state();

    ostrelInterface pdu = handle();
    EXPECT_EQ(linesWith("ssh.isHttpsMode() failed"), 1u);
    EXPECT_TRUE(pdu.json.isHttpsMode()) << "a PDU that cannot answer is taken to serve HTTPS";
    // All options are on, so any saved part that is filled in spite of the refusal would be
    // noticed.
    const auto [status, saved] = enableInterface(pdu, true, true, true);

    EXPECT_EQ(status, -2);
    EXPECT_FALSE(saved.snmpData || saved.snmpEnableData || saved.outletControlData);
    EXPECT_EQ(linesWith("ERROR: The username or password is incorrect."), 1u);
    // Refused credentials are not retried: one SSH login for each of the two questions.
    const SimJson ssh = m_sim.journal(address(), "ssh");
    // The first login is the HTTPS question asked while constructing the handle, the second the
    // web API question that opens enableInterface().
    EXPECT_EQ(std::count_if(ssh.begin(), ssh.end(),
                            [](const SimJson& e) { return e.value("event", "") == "login"; }),
              2);
    EXPECT_EQ(linesWith("Logging into the PDU"), 0u);
    EXPECT_TRUE(m_sim.journal(address(), "web").empty());
    EXPECT_EQ(state()["eventLog"], before["eventLog"]);
    EXPECT_EQ(test::interfaceSettings(state()), test::interfaceSettings(before));
}

TEST_F(DeviceHandle, FailedRestApiQuestionEndsEnablingWithItsStatus)
{
    m_sim.patch(address(), {{"restApi", true}, {"faults", {{"dropAfterCommand", true}}}});
    ostrelInterface pdu = handle();
    const auto [status, saved] = enableInterface(pdu);

    // The SSH status is handed on unchanged rather than folded into a general error code.
    EXPECT_EQ(status, ETIMEDOUT);
    EXPECT_EQ(linesWith("enableInterface: ssh.isRestfulEnabled() failed: status:" +
                        std::to_string(ETIMEDOUT) + " state:false"),
              1u);
    // The web API is really on here; false is merely the state that came with the failed answer.
    EXPECT_FALSE(saved.restfulEnabled);
    EXPECT_EQ(linesWith("Logging into the PDU"), 0u);
    EXPECT_TRUE(m_sim.journal(address(), "web").empty());
}

TEST_F(DeviceHandle, SetV1UserFailingOnceResumesThereAndKeepsTheFirstSavedState)
{
    const SimJson entry4 = lockDown();
    const SimJson before = test::interfaceSettings(state());
    ostrelInterface pdu = handle();

    // The web server fails from the temporary entry's write until the handle has
    // reported that failure, so exactly one setV1User fails.
    bool failed = false;
    onLine([&](const std::string& line) {
        // The second try prints this line again. Without the flag the fault would return and that
        // try would fail too.
        if (!failed && line.find("Configuring SNMP interface") != std::string::npos) {
            failed = true;
            m_sim.patch(address(), {{"faults", {{"http500", true}}}});
        } else if (line.find("enableInterface: json.setV1User() failed. status:-1") !=
                   std::string::npos) {
            // Patching a fault to null removes it, so the next try meets a working web server.
            m_sim.patch(address(), {{"faults", {{"http500", nullptr}}}});
        }
    });
    const auto [status, saved] = enableInterface(pdu);
    // The callback refers to a local variable of this test, so it is detached once enabling is
    // done.
    onLine({});

    ASSERT_EQ(status, 0);
    EXPECT_EQ(linesWith("enableInterface: json.setV1User() failed"), 1u);
    EXPECT_EQ(linesWith("Logging into the PDU. Try 2"), 1u);
    EXPECT_EQ(linesWith("Logging into the PDU. Try 3"), 0u);
    // SNMP was switched on once only, and the saved state is from before that switch.
    EXPECT_EQ(linesWith("Turning on SNMP interface"), 1u);
    ASSERT_TRUE(saved.snmpEnableData && saved.snmpData);
    // By the second try v1/v2c was already on. Had the state been saved anew, this would be true
    // and restoring would leave SNMP switched on.
    EXPECT_EQ((*saved.snmpEnableData)["main"]["v12_enable"], false);
    EXPECT_EQ(*saved.snmpData, recordOf(entry4));
    EXPECT_EQ(state()["snmp"]["v1Users"][SNMP_USER_INDEX]["name"], "temp");

    EXPECT_EQ(restoreInterface(pdu, saved), 0);
    EXPECT_EQ(test::interfaceSettings(state()), before);
}

// An error of the web session half-way still reaches the caller, but only after the PDU
// has been put back: SNMP v1/v2c off again, entry 4 as it was, the web API off.
TEST_F(DeviceHandle, AnErrorHalfWayIsPassedOnAfterTheChangesAreUndone)
{
    const SimJson entry4 = lockDown();
    const SimJson before = test::interfaceSettings(state());
    ostrelInterface pdu = handle();
    // The fault lasts from the temporary entry's write until undoing begins, so the undo itself
    // talks to a working web server.
    onLine([&](const std::string& line) {
        if (line.find("Configuring SNMP interface") != std::string::npos)
            m_sim.patch(address(), {{"faults", {{"malformedJson", true}}}});
        else if (line.find("Undo enabling") != std::string::npos)
            m_sim.patch(address(), {{"faults", {{"malformedJson", nullptr}}}});
    });
    // When it throws, the caller gets no saved state and could not restore anything itself, so the
    // undo has to happen inside enableInterface().
    EXPECT_THROW((void)enableInterface(pdu), ProtocolError);
    onLine({});

    EXPECT_EQ(test::interfaceSettings(state()), before);
    EXPECT_EQ(countCommand(m_sim.journal(address(), "ssh"), "net redfish off"), 1u);
    // The settings alone cannot tell "switched on and undone" from "never switched"; the order of
    // writes in the journal can.
    std::vector<bool> v1v2cWrites;
    for (const SimJson& entry : m_sim.journal(address(), "web"))
        if (entry.contains("v1v2c"))
            v1v2cWrites.push_back(entry["v1v2c"].get<bool>());
    EXPECT_EQ(v1v2cWrites, (std::vector<bool>{true, false})) << "switched on, then back off";
    EXPECT_FALSE(pdu.json.cookie().has_value()) << "no session left open on the PDU";
    EXPECT_TRUE(state()["web"]["sessions"].empty());
}

TEST_F(DeviceHandle, SevenFailedLoginsGiveMinusOneAfterSevenPauses)
{
    // Only the web login is refused. SSH still answers that the web API is on, so enabling gets as
    // far as logging in.
    m_sim.patch(address(),
                {{"restApi", true}, {"faults", {{"refuseLogin", SimJson::array({"web"})}}}});
    const SimJson before = test::interfaceSettings(state());
    ostrelInterface pdu = handle();

    const auto started = timing::Clock::now();
    const auto [status, saved] = enableInterface(pdu, true, true, true);
    const auto took = timing::Clock::now() - started;

    // Each refused login is logged with its own status -3, but running out of tries is reported as
    // -1.
    EXPECT_EQ(status, -1);
    EXPECT_EQ(linesWith("enableInterface: json.loginIntoToPDU() failed. status:-3"), 7u);
    EXPECT_EQ(linesWith("Logging into the PDU. Try 7"), 1u);
    EXPECT_EQ(linesWith("Logging into the PDU. Try 8"), 0u);
    // Seven pauses of five seconds make 35, about 1.75 seconds at time scale 0.05. It is a lower
    // bound, since the logins take time as well.
    EXPECT_GE(took, timing::scaled(35s));
    EXPECT_TRUE(saved.restfulEnabled);
    EXPECT_FALSE(saved.snmpData || saved.snmpEnableData || saved.outletControlData);
    EXPECT_EQ(test::interfaceSettings(state()), before);
}

TEST_F(DeviceHandle, RestoreGivesUpAfterFiveTriesWithTheLastStatus)
{
    m_sim.patch(address(), {{"restApi", false}});
    ostrelInterface pdu = handle();
    const auto [status, saved] = enableInterface(pdu);
    ASSERT_EQ(status, 0);

    // The fault is set after enabling, which needs the web login itself.
    m_sim.patch(address(), {{"faults", {{"refuseLogin", SimJson::array({"web"})}}}});
    // Unlike enabling, which ends with -1, restoring returns the status of the last failed login.
    EXPECT_EQ(restoreInterface(pdu, saved), -3);
    EXPECT_EQ(linesWith("restoreInterface: json.loginIntoToPDU() failed"), 5u);
    // Nothing was put back, so the web API is left on for the operator to see.
    EXPECT_TRUE(state()["restApi"].get<bool>());
    EXPECT_EQ(linesWith("Disable Restful API mode"), 0u);
}

TEST_F(DeviceHandle, RestoreWritesBackOnlyWhatEnablingSaved)
{
    // SNMP left alone when enabling, but restored: there is nothing to write back, and an
    // empty record must not replace the PDU's settings.
    m_sim.patch(address(), {{"restApi", false}, {"outletControl", false}});
    const SimJson before = test::interfaceSettings(state());
    ostrelInterface pdu = handle();
    const auto [status, saved] = enableInterface(pdu, false, false, true);
    ASSERT_EQ(status, 0);

    EXPECT_EQ(restoreInterface(pdu, saved, true, true), 0);
    EXPECT_EQ(test::interfaceSettings(state()), before);
    // Rewriting the same values would leave the settings equal, so the journal is checked too:
    // nothing but login and logout pages may have been requested.
    for (const SimJson& entry : m_sim.journal(address(), "web"))
        EXPECT_TRUE(entry["page"] == "xhrlogin.jsp" || entry["page"] == "xhrlogout.jsp")
            << entry.dump();
}

TEST_F(DeviceHandle, RestoreReportsAWebApiThatCannotBeSwitchedOffAgain)
{
    m_sim.patch(address(), {{"restApi", false}});
    ostrelInterface pdu = handle();
    const auto [status, saved] = enableInterface(pdu);
    ASSERT_EQ(status, 0);

    // Set only now because enabling also depends on SSH, to switch the web API on.
    m_sim.patch(address(), {{"faults", {{"dropAfterCommand", true}}}});
    EXPECT_EQ(restoreInterface(pdu, saved), -1);
    EXPECT_EQ(linesWith("restoreInterface: sshInterface.disableRestfulApi() failed"), 1u);
    // The web settings were put back before the switch failed.
    EXPECT_EQ(state()["snmp"]["v1Users"][SNMP_USER_INDEX]["name"], "");
    EXPECT_TRUE(state()["restApi"].get<bool>());
}

} // namespace
} // namespace ostrel
