// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/transportErrors.h"
#include "ostrel/interface/ostrelSnmpInterface.h"
#include "ostrel/interface/snmpObjectMap.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel {
namespace {

constexpr Variant B = Variant::Bulk;
constexpr Variant L = Variant::LogicalBuild;
// Has no dot at the end; whoever appends a table path adds it.
const std::string kBase = "1.3.6.1.4.1.713705.10.1";

// An agent in memory: it answers from its two stores and records every request, so a
// test sees exactly which identifiers an accessor sends and what it writes.
struct FakeAgent
{
    struct Request
    {
        std::string op; // "getInt", "getText", "setInt", "setText"
        std::string oid;
        // Empty for reads; integers are kept as decimal text, so both kinds of write compare
        // alike.
        std::string value;
    };
    std::vector<Request> requests;
    // One entry for each client that was built, so the size also counts clients.
    std::vector<SnmpTarget> targets;
    std::map<std::string, long long> ints;
    std::map<std::string, std::string> texts;
    std::map<std::string, int> failingReads; // identifier -> status of its reads
};

// A client holds nothing but a reference to the agent. Requests and written values therefore
// outlive the client that sent them, and the agent has to outlive the accessors.
class FakeClient : public SnmpRequests
{
public:
    explicit FakeClient(FakeAgent& agent) : m_agent(agent) {}
    Result<long long> getCmdInteger(const std::string& oid) override
    {
        // Recorded before the failure check, so a failing read counts as a request too.
        m_agent.requests.push_back({"getInt", oid, ""});
        if (auto f = m_agent.failingReads.find(oid); f != m_agent.failingReads.end())
            return {f->second, 0};
        // An identifier that was not set up reads as 0 with status 0, which is why most cases need
        // no stored values.
        return {0, m_agent.ints[oid]};
    }
    Result<std::string> getCmdString(const std::string& oid) override
    {
        m_agent.requests.push_back({"getText", oid, ""});
        if (auto f = m_agent.failingReads.find(oid); f != m_agent.failingReads.end())
            return {f->second, " "};
        return {0, m_agent.texts[oid]};
    }
    int setCmdInteger(const std::string& oid, long long value) override
    {
        m_agent.requests.push_back({"setInt", oid, std::to_string(value)});
        // Stored so that a later read sees it, which the read-modify-write tests build on when
        // they switch one threshold after another.
        m_agent.ints[oid] = value;
        return 0;
    }
    int setCmdString(const std::string& oid, const std::string& value) override
    {
        m_agent.requests.push_back({"setText", oid, value});
        m_agent.texts[oid] = value;
        return 0;
    }

private:
    FakeAgent& m_agent;
};

// Builds accessors whose client factory records the target and returns a new fake client on the
// same agent. The agent is captured by reference and must live as long as the accessors. Leaving
// out verbose passes on no choice, which is not the same as false.
ostrelSnmpInterface accessorsOn(FakeAgent& agent, Variant variant,
                                std::optional<bool> verbose = std::nullopt)
{
    return ostrelSnmpInterface(variant, "127.0.0.10", "rd", "wr", verbose,
                               [&agent](const SnmpTarget& target) {
                                   agent.targets.push_back(target);
                                   return std::make_unique<FakeClient>(agent);
                               });
}

using Call = std::function<void(const ostrelSnmpInterface&)>;

struct OidCase
{
    const char* what;
    Variant variant;
    Call call;
    const char* op;
    std::string oid; // after base_oid, or whole when it starts with "1.3.6.1.2"
    // Stays empty for reads, matching what the fake client records for them.
    std::string value = "";
};

// Paths in the standard tree are already whole and pass through; others go below kBase, so "1.1.0"
// becomes "1.3.6.1.4.1.713705.10.1.1.1.0". The prefix is compared with its final dot, so that a
// path starting with 1.3.6.1.20 would not match.
std::string full(const std::string& oid)
{
    return oid.rfind("1.3.6.1.2.", 0) == 0 ? oid : kBase + "." + oid;
}

// One accessor of every table, both variants where both have it; the first entries are
// the composition examples the PDU's object layout is documented with.
TEST(SnmpObjectMap, AccessorsSendTheComposedIdentifiers)
{
    // Most paths are table, column, PDU, item: 5.2.1.3.2.5 is column 3 of table 5.2.1 for outlet 5
    // of PDU 2. PDU 0 is left out for sensor names and values, so sensor 3 gives 4.2.1.2.3, but it
    // is sent for the outlet count and the mechanical lock. Rack-access users have no PDU number
    // at all. A sensor's value is in column 4, except for handles, where it is in column 3. The
    // bulk variant names sensor types by number, the logical build by text.
    const OidCase cases[] = {
        {"name of PDU 1", B, [](auto& s) { (void)s.getPDUName(1); }, "getText", "1.2.1.2.1"},
        {"name of PDU 1", L, [](auto& s) { (void)s.getPDUName(1); }, "getText", "1.2.1.2.1"},
        {"PDU count", B, [](auto& s) { (void)s.getPduCount(); }, "getInt", "1.1.0"},
        {"PDU count", L, [](auto& s) { (void)s.getPduCount(); }, "getInt", "1.1.0"},
        {"switch on outlet 5 of PDU 2", B, [](auto& s) { (void)s.setOutletState(2, 5, 2); },
         "setInt", "5.2.1.3.2.5", "2"},
        {"switch on outlet 5 of PDU 2", L, [](auto& s) { (void)s.setOutletState(2, 5, 2); },
         "setInt", "5.2.1.3.2.5", "2"},
        {"temperature sensor 3 of PDU 1", B, [](auto& s) { (void)s.getSensorName(1, 1, 3); },
         "getText", "4.2.1.2.1.3"},
        {"temperature sensor 3 of PDU 1", L,
         [](auto& s) { (void)s.getSensorName("Temperature", 1, 3); }, "getText", "4.2.1.2.1.3"},
        {"temperature sensor 3, PDU 0", B, [](auto& s) { (void)s.getSensorName(1, 0, 3); },
         "getText", "4.2.1.2.3"},
        {"temperature sensor 2, PDU 0", L,
         [](auto& s) { (void)s.getSensorName("Temperature", 0, 2); }, "getText", "4.2.1.2.2"},
        {"rack-access user 4's name", B, [](auto& s) { (void)s.getRackAccessUser(4); }, "getText",
         "4.10.2.1.2.4"},
        {"rack-access user 4's card", L, [](auto& s) { (void)s.setRackAccessCardId(4, 77); },
         "setInt", "4.10.2.1.3.4", "77"},
        {"input power upper warning of PDU 1", L,
         [](auto& s) { (void)s.getPowerThValue(1, "UWL"); }, "getInt", "2.2.1.33.1"},

        {"outlet count, PDU 0 is sent", B, [](auto& s) { (void)s.getOutletCount(0); }, "getInt",
         "1.2.1.13.0"},
        {"phase count", L, [](auto& s) { (void)s.getPhaseCount(2); }, "getInt", "1.2.1.11.2"},
        {"breaker count", B, [](auto& s) { (void)s.getBreakerCount(1); }, "getInt", "1.2.1.12.1"},
        {"breaker count", L, [](auto& s) { (void)s.getCBCount(1); }, "getInt", "1.2.1.12.1"},
        {"serial number", B, [](auto& s) { (void)s.getSerialNumber(3); }, "getText", "1.2.1.8.3"},
        {"power share status", L, [](auto& s) { (void)s.getPSFuncUpstreamStatus(2); }, "getInt",
         "1.4.1.3.2"},
        {"input type", B, [](auto& s) { (void)s.getInputType(1); }, "getInt", "2.1.1.1.1"},
        {"input type", L, [](auto& s) { (void)s.getInputType(1); }, "getText", "2.1.1.1.1"},
        {"phase voltage", B, [](auto& s) { (void)s.getPhaseVoltage(1, 2); }, "getInt",
         "2.2.1.3.1.2"},
        {"phase voltage threshold", L,
         [](auto& s) { (void)s.setPhaseVoltageThValue(1, 3, "UCL", 250); }, "setInt", "2.2.1.8.1.3",
         "250"},
        {"phase current control", L, [](auto& s) { (void)s.getPhaseCurrentThCtr(2, 1); }, "getInt",
         "2.2.1.30.2.1"},
        {"input energy control, PDU alone", L, [](auto& s) { (void)s.setEnergyThCtr(2, 5); },
         "setInt", "2.2.1.42.2", "5"},
        {"breaker name", B, [](auto& s) { (void)s.getBreakerName(1, 3); }, "getText",
         "3.1.1.2.1.3"},
        {"breaker threshold", L, [](auto& s) { (void)s.setBreakerThValue(2, 1, "LCL", 7); },
         "setInt", "3.1.1.15.2.1", "7"},
        {"handle count", B, [](auto& s) { (void)s.getHidCount(1); }, "getInt", "4.1.1.10.1"},
        {"handle count", L, [](auto& s) { (void)s.getHidCount(1); }, "getInt", "4.1.1.10.1"},
        {"humidity upper warning", B, [](auto& s) { (void)s.getSensorThUWL(2, 1, 1); }, "getInt",
         "4.3.1.8.1.1"},
        {"humidity threshold by key", L,
         [](auto& s) { (void)s.setSensorTh("Humidity", 1, 1, "LWL", 20); }, "setInt", "4.3.1.6.1.1",
         "20"},
        {"door value", L, [](auto& s) { (void)s.getSensorValue("Door", 2, 1); }, "getInt",
         "4.4.1.4.2.1"},
        {"dry index", B, [](auto& s) { (void)s.getSensorIndex(4, 1, 1); }, "getInt", "4.5.1.1.1.1"},
        {"spot probe status", B, [](auto& s) { (void)s.getSensorProbeStatus(5, 1, 2); }, "getInt",
         "4.6.1.3.1.2"},
        {"rope control", B, [](auto& s) { (void)s.setSensorThCtrl(6, 1, 1, 3); }, "setInt",
         "4.7.1.10.1.1", "3"},
        {"handle value is column 3", B, [](auto& s) { (void)s.getSensorValue(9, 1, 2); }, "getInt",
         "4.10.1.1.3.1.2"},
        {"handle value, PDU 0", L, [](auto& s) { (void)s.getSensorValue("HID", 0, 2); }, "getInt",
         "4.10.1.1.3.2"},
        {"mechanical lock, PDU 0 is sent", L, [](auto& s) { (void)s.getMechanicalLock(0, 1); },
         "getInt", "4.10.1.1.5.0.1"},
        {"auto-lock time", L, [](auto& s) { (void)s.setAutoLockTime(1, 2, 30); }, "setInt",
         "4.10.1.1.8.1.2", "30"},
        {"outlet name", B, [](auto& s) { (void)s.setOutletName(1, 1, "Rack A"); }, "setText",
         "5.1.1.2.1.1", "Rack A"},
        {"outlet name", L, [](auto& s) { (void)s.getOutletStatusName(2, 3); }, "getText",
         "5.1.1.2.2.3"},
        {"outlet control by column", B, [](auto& s) { (void)s.getGeneric(1, 4, 7); }, "getInt",
         "5.2.1.7.1.4"},
        {"outlet control by column", L, [](auto& s) { (void)s.setOutletControlValue(1, 4, 9, 12); },
         "setInt", "5.2.1.9.1.4", "12"},
        {"startup state", L, [](auto& s) { (void)s.setStartupState(1, 2, 1); }, "setInt",
         "5.2.1.5.1.2", "1"},
        {"hardware model", B, [](auto& s) { (void)s.getHardwareModel(2); }, "getText",
         "1.3.6.1.2.1.1.1.0"},
    };
    for (const auto& c : cases) {
        // A fresh agent for each case, so the single request found below can only come from this
        // call.
        FakeAgent agent;
        c.call(accessorsOn(agent, c.variant));
        const auto label = std::string(c.what) + (c.variant == B ? " (bulk)" : " (lb)");
        // Stops here on any other count, because the checks below read the first request.
        ASSERT_EQ(agent.requests.size(), 1u) << label;
        EXPECT_EQ(agent.requests[0].op, c.op) << label;
        EXPECT_EQ(agent.requests[0].oid, full(c.oid)) << label;
        EXPECT_EQ(agent.requests[0].value, c.value) << label;
    }
}

// The third argument of setOutletState picks the column, 1 to 3 for columns 2 to 4, and the fourth
// is the value written, 2 when left out. The two calls that write column 10 send a code instead:
// rebootOutlet gives 5 for a delay of 0 and 6 for 9. oldsetOutletState gives 1 or 3 for state 1, 2
// or 4 for state 2 and 5 or 6 for the other states tried. The second code of each pair stands for
// a delay above 0, so -1 counts as none. The delay itself is not sent.
TEST(SnmpObjectMap, OutletSwitchingWritesTheCodeTables)
{
    struct Case
    {
        Call call;
        std::string oid;
        std::string value;
    } cases[] = {
        {[](auto& s) { (void)s.setOutletState(1, 2, 1); }, "5.2.1.2.1.2", "2"},
        {[](auto& s) { (void)s.setOutletState(1, 2, 2, 7); }, "5.2.1.3.1.2", "7"},
        {[](auto& s) { (void)s.setOutletState(1, 2, 3, 0); }, "5.2.1.4.1.2", "0"},
        {[](auto& s) { (void)s.rebootOutlet(1, 2, 0); }, "5.2.1.10.1.2", "5"},
        {[](auto& s) { (void)s.rebootOutlet(1, 2, 9); }, "5.2.1.10.1.2", "6"},
        {[](auto& s) { (void)s.oldsetOutletState(1, 2, 1, 0); }, "5.2.1.10.1.2", "1"},
        {[](auto& s) { (void)s.oldsetOutletState(1, 2, 1, 3); }, "5.2.1.10.1.2", "3"},
        {[](auto& s) { (void)s.oldsetOutletState(1, 2, 2, -1); }, "5.2.1.10.1.2", "2"},
        {[](auto& s) { (void)s.oldsetOutletState(1, 2, 2, 1); }, "5.2.1.10.1.2", "4"},
        {[](auto& s) { (void)s.oldsetOutletState(1, 2, 7, 0); }, "5.2.1.10.1.2", "5"},
        {[](auto& s) { (void)s.oldsetOutletState(1, 2, 0, 2); }, "5.2.1.10.1.2", "6"},
        {[](auto& s) { (void)s.oldrebootOutlet(1, 2); }, "5.2.1.4.1.2", "2"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        FakeAgent agent;
        // Runs on the bulk variant, because the logical build refuses oldsetOutletState.
        cases[i].call(accessorsOn(agent, B));
        ASSERT_EQ(agent.requests.size(), 1u) << "case " << i;
        EXPECT_EQ(agent.requests[0].oid, full(cases[i].oid)) << "case " << i;
        EXPECT_EQ(agent.requests[0].value, cases[i].value) << "case " << i;
    }
}

// The control column holds one bit per threshold, and a set bit means off: UCL 1, UWL 2, LWL 4,
// LCL 8. Switching one threshold has to read the column first, since writing a bare bit would
// change the other three.
TEST(SnmpObjectMap, ThresholdSwitchesReadModifyWriteTheControlColumn)
{
    FakeAgent agent;
    const auto s = accessorsOn(agent, L);
    const std::string ctrl = kBase + ".4.2.1.10.1.2";
    agent.ints[ctrl] = 5; // UCL and LWL off
    // Clears bit 4 of 5, which leaves 1.
    EXPECT_EQ(s.enableSensorThLWL("Temperature", 1, 2), 0);
    EXPECT_EQ(agent.ints[ctrl], 1);
    // Adds bit 8 to the 1 left by the call above, which gives 9. The two reads after it see LCL
    // off and UWL still on.
    EXPECT_EQ(s.disableSensorThLCL("Temperature", 1, 2), 0);
    EXPECT_EQ(agent.ints[ctrl], 9);
    EXPECT_FALSE(s.getSensorThLCLEnabled("Temperature", 1, 2));
    EXPECT_TRUE(s.getSensorThUWLEnabled("Temperature", 1, 2));

    // 0x30 | 9 is 57. Switching UCL on clears bit 1 and the bits above the low four, which leaves
    // 8; switching UWL off only adds bit 2 to 0x30.
    agent.ints[ctrl] = 0x30 | 9; // bits above the low four
    EXPECT_EQ(s.enableSensorThUCL("Temperature", 1, 2), 0);
    EXPECT_EQ(agent.ints[ctrl], 8) << "switching on clears the bits above the low four";
    agent.ints[ctrl] = 0x30;
    EXPECT_EQ(s.disableSensorThUWL("Temperature", 1, 2), 0);
    EXPECT_EQ(agent.ints[ctrl], 0x32) << "switching off only sets the bit";

    const std::string breaker = kBase + ".3.1.1.28.1.3";
    // All four off. Switching UWL on takes 2 away and leaves 13.
    agent.ints[breaker] = 15;
    EXPECT_EQ(s.enableBreakerThCtr(1, 3, "UWL"), 0);
    EXPECT_EQ(agent.ints[breaker], 13);
    const std::string phase = kBase + ".2.2.1.27.2.1";
    // The column was not set up and reads as 0, so switching LCL off writes just its bit, 8.
    EXPECT_EQ(s.disablePhaseVoltageThCtr(2, 1, "LCL"), 0);
    EXPECT_EQ(agent.ints[phase], 8);
    EXPECT_EQ(s.enablePhaseCurrentThCtr(1, 1, "LWL"), 0);
    EXPECT_EQ(agent.ints[kBase + ".2.2.1.30.1.1"], 0);
}

// The status of the failed read comes back unchanged, which is why both -1 and -2 are tried. A
// failed read carries the value 0, and a control value built from that would switch on thresholds
// that are off in the PDU, so no write may follow.
TEST(SnmpObjectMap, AFailedControlReadIsReportedAndNothingIsWritten)
{
    using Switch = std::function<int(const ostrelSnmpInterface&)>;
    struct Case
    {
        std::string ctrl;
        Switch call;
    } cases[] = {
        {"4.3.1.10.1.1", [](auto& s) { return s.enableSensorThUCL("Humidity", 1, 1); }},
        {"4.3.1.10.1.1", [](auto& s) { return s.disableSensorThLWL("Humidity", 1, 1); }},
        {"3.1.1.28.1.1", [](auto& s) { return s.disableBreakerThCtr(1, 1, "UCL"); }},
        {"2.2.1.27.1.1", [](auto& s) { return s.enablePhaseVoltageThCtr(1, 1, "UCL"); }},
        {"2.2.1.30.1.1", [](auto& s) { return s.disablePhaseCurrentThCtr(1, 1, "UWL"); }},
    };
    for (int status : {-1, -2}) {
        for (const auto& c : cases) {
            FakeAgent agent;
            agent.failingReads[full(c.ctrl)] = status;
            EXPECT_EQ(c.call(accessorsOn(agent, L)), status) << c.ctrl;
            // The one request is the read itself; a write after it would make two.
            ASSERT_EQ(agent.requests.size(), 1u) << c.ctrl;
            EXPECT_EQ(agent.requests[0].op, "getInt") << c.ctrl;
        }
    }
    // This accessor returns a bool and has no way to report a status. The 0 that comes with the
    // failed read has no bit set, and a clear bit means on.
    FakeAgent agent;
    agent.failingReads[full("4.2.1.10.1.1")] = -1;
    EXPECT_TRUE(accessorsOn(agent, L).getSensorThUCLEnabled("Temperature", 1, 1))
        << "a failed read counts as every threshold on";
}

// The bulk variant knows its sensor types by number and the logical build by name, so each refuses
// the other's form, and "hid" shows that case matters. An unknown type is an ordinary status of -1
// here, where an unknown threshold key throws.
TEST(SnmpObjectMap, UnknownSensorTypesAreRefusedWithoutARequest)
{
    struct Case
    {
        Variant variant;
        SensorType type;
    } cases[] = {{B, 7}, {B, 0}, {B, "Temperature"}, {L, 1}, {L, "Dry"}, {L, ""}, {L, "hid"}};
    for (const auto& c : cases) {
        FakeAgent agent;
        const auto s = accessorsOn(agent, c.variant);
        EXPECT_EQ(s.getSensorValue(c.type, 1, 1).status, -1);
        EXPECT_EQ(s.getSensorName(c.type, 1, 1).status, -1);
        EXPECT_EQ(s.getSensorThCtr(c.type, 1, 1).status, -1);
        // Only for the logical build, since the bulk variant throws on setSensorName before it
        // looks at the type.
        if (c.variant == L) {
            EXPECT_EQ(s.setSensorName(c.type, 1, 1, "x"), -1);
            EXPECT_EQ(s.disableSensorThUCL(c.type, 1, 1), -1);
        }
        // Checked after all the calls, so it covers every accessor tried above.
        EXPECT_TRUE(agent.requests.empty());
    }
}

// Energy has no lower thresholds, so LWL and LCL are refused there although other tables take
// them. Keys are matched by case. enableBreakerThCtr reads before it writes, and it too must throw
// before that first read.
TEST(SnmpObjectMap, ThresholdKeysOutsideTheMapThrowBeforeAnyRequest)
{
    FakeAgent agent;
    const auto s = accessorsOn(agent, L);
    EXPECT_THROW((void)s.getEnergyThValue(1, "LWL"), snmpmap::ThresholdKeyError);
    EXPECT_THROW((void)s.setEnergyThValue(1, "LCL", 3), snmpmap::ThresholdKeyError);
    EXPECT_THROW((void)s.getSensorTh("Temperature", 1, 1, "ucl"), snmpmap::ThresholdKeyError);
    EXPECT_THROW((void)s.enableBreakerThCtr(1, 1, "XYZ"), snmpmap::ThresholdKeyError);
    EXPECT_TRUE(agent.requests.empty());
    // A valid key on the same accessors shows that it is the key that was refused and not the
    // call.
    EXPECT_NO_THROW((void)s.getEnergyThValue(1, "UCL"));
    EXPECT_EQ(agent.requests.back().oid, kBase + ".2.2.1.39.1");
}

// Calling an accessor of the other variant is a mistake in the program, not an answer from a PDU,
// so it throws and returns no status. This holds even where both have a twin: getBreakerCount and
// getCBCount read the same identifier, yet each works in one variant only.
TEST(SnmpObjectMap, AccessorsOfOneVariantAreRefusedByTheOther)
{
    FakeAgent agent;
    const auto bulk = accessorsOn(agent, B);
    const auto lb = accessorsOn(agent, L);
    EXPECT_THROW((void)bulk.getCBCount(1), std::logic_error);
    EXPECT_THROW((void)bulk.setSensorName(1, 1, 1, "x"), std::logic_error);
    EXPECT_THROW((void)bulk.enableSensorThUCL(1, 1, 1), std::logic_error);
    EXPECT_THROW((void)bulk.getMaxSensorCount("Door"), std::logic_error);
    EXPECT_THROW((void)lb.getBreakerCount(1), std::logic_error);
    EXPECT_THROW((void)lb.getSysUptime(), std::logic_error);
    EXPECT_THROW((void)lb.oldsetOutletState(1, 1, 1), std::logic_error);
    EXPECT_THROW((void)lb.setSensorThCtrl("Door", 1, 1, 0), std::logic_error);
    EXPECT_TRUE(agent.requests.empty());
}

TEST(SnmpObjectMap, EveryRequestHasItsOwnClientAndOnlyTheLogicalBuildPassesVerbosity)
{
    FakeAgent agent;
    (void)accessorsOn(agent, B, true).getPDUName(1);
    (void)accessorsOn(agent, B, true).getPDUName(1);
    (void)accessorsOn(agent, L, true).getCBCount(1);
    (void)accessorsOn(agent, L, false).getCBCount(1);
    // Four accessor objects with one request each give four targets, in the order of the calls.
    ASSERT_EQ(agent.targets.size(), 4u);
    // The bulk accessors were built with verbose true, yet their target carries no choice. For the
    // logical build both true and false arrive as given.
    EXPECT_FALSE(agent.targets[0].verbose.has_value());
    EXPECT_EQ(agent.targets[2].verbose, std::optional<bool>(true));
    EXPECT_EQ(agent.targets[3].verbose, std::optional<bool>(false));
    EXPECT_EQ(agent.targets[2].variant, L);
    EXPECT_EQ(agent.targets[2].rdStr, "rd");
    EXPECT_EQ(agent.targets[2].wrStr, "wr");
}

// Uptime counts hundredths of a second: 12345 is 123.45 seconds, or 0:02:03.45. Hours are not
// padded, the day part appears from one full day on, and only a single day is written without the
// s.
TEST(SnmpObjectMap, UptimeTextForms)
{
    // 24 * 3600 * 100 hundredths. One less must still read 23:59:59.99 with no day part.
    constexpr long long kDay = 8640000;
    struct Case
    {
        long long hundredths;
        const char* text;
    } cases[] = {
        {12345, "0:02:03.45"},
        {kDay + 123, "1 day, 0:00:01.23"},
        {0, "0:00:00.00"},
        {kDay, "1 day, 0:00:00.00"},
        {2 * kDay, "2 days, 0:00:00.00"},
        {99, "0:00:00.99"},
        {kDay - 1, "23:59:59.99"},
        {10 * kDay + 3600 * 100 * 5, "10 days, 5:00:00.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uptimeText(c.hundredths), c.text) << c.hundredths;

    FakeAgent agent;
    const auto s = accessorsOn(agent, B);
    // The accessor asks for the uptime as text and converts it itself, so the value goes into the
    // text store.
    agent.texts["1.3.6.1.2.1.1.3.0"] = "12345";
    auto up = s.getSysUptime();
    EXPECT_EQ(up.status, 0);
    EXPECT_DOUBLE_EQ(up.value.seconds, 123.45);
    EXPECT_EQ(up.value.text, "0:02:03.45");
    agent.texts["1.3.6.1.2.1.1.3.0"] = "12 days";
    // The read succeeds but its text is not a number, which is a fault in the answer and throws.
    EXPECT_THROW((void)s.getSysUptime(), ProtocolError);
    // The text from the step before is still stored, so getting -1 and no exception shows that the
    // status is looked at before the text.
    agent.failingReads["1.3.6.1.2.1.1.3.0"] = -1;
    up = s.getSysUptime();
    EXPECT_EQ(up.status, -1);
    EXPECT_EQ(up.value.seconds, 0.0);
    EXPECT_EQ(up.value.text, "0:00:00.00");
}

// The model is what follows the first "Model:" with its spaces kept, so a second mark stays part
// of the text. The read goes to the system description, which has no PDU index, so the PDU number
// does not change the identifier.
TEST(SnmpObjectMap, HardwareModelIsTheTextAfterTheFirstModelMark)
{
    FakeAgent agent;
    const auto s = accessorsOn(agent, L);
    const std::string descr = "1.3.6.1.2.1.1.1.0";
    agent.texts[descr] = "Ostrel PDU Model: OS-8000 Model:X ";
    auto model = s.getHardwareModel(1);
    EXPECT_EQ(model.status, 0);
    EXPECT_EQ(model.value, " OS-8000 Model:X ");
    agent.texts[descr] = "Ostrel PDU";
    model = s.getHardwareModel(1);
    EXPECT_EQ(model.status, -1) << "no model is not a success";
    EXPECT_EQ(model.value, "");
    // A failed read keeps its own status and is not turned into the -1 of a description without a
    // model.
    agent.failingReads[descr] = -2;
    EXPECT_EQ(s.getHardwareModel(1).status, -2);
}

// The number 9 and the name "HID" lead to the same table, which is how both variants reach the
// handles. The numbers have gaps: 8 has no table and gives -1.
TEST(SnmpObjectMap, SensorTypeTablesAndCounts)
{
    EXPECT_EQ(snmpmap::convertSensorTypeToOidBase(9).value, "4.10.1.1");
    EXPECT_EQ(snmpmap::convertSensorTypeToOidBase("HID").value, "4.10.1.1");
    EXPECT_EQ(snmpmap::convertSensorTypeToOidBase(6).value, "4.7.1");
    EXPECT_EQ(snmpmap::convertSensorTypeToOidBase(8).status, -1);
    EXPECT_EQ(snmpmap::convertSensorTypeToOidBase("").status, -1);

    FakeAgent agent;
    const auto s = accessorsOn(agent, L);
    // The counts are fixed in the program, so no request is sent. "HID" has a table but no count
    // here and gives -1.
    EXPECT_EQ(s.getMaxSensorCount("Temperature").value, 6);
    EXPECT_EQ(s.getMaxSensorCount("Humidity").value, 6);
    EXPECT_EQ(s.getMaxSensorCount("Door").value, 2);
    EXPECT_EQ(s.getMaxSensorCount("HID").status, -1);
    EXPECT_TRUE(agent.requests.empty());
}

} // namespace
} // namespace ostrel
