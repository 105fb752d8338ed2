// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The SNMP accessors against the simulated PDU: what they write is what the device
// holds afterwards, and what the device answers is what they return.

#include "ostrel/common/timing.h"
#include "ostrel/interface/ostrelSnmpInterface.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::SimFleet;
using test::SimJson;

// Checks the accessors of ostrelSnmpInterface in both directions: what a setter writes is looked
// up in the simulator's state or journal, and what the device holds is read back through the
// getters. The base fixture owns the simulator and sets the time scale around each test. The
// parameterized fixture runs its tests once for each variant, while the two threshold tests use
// the base fixture with the LogicalBuild variant alone.
constexpr double kTimeScale = 0.05;

// One simulated PDU (24 outlets, one temperature and one humidity sensor), with this
// process on the simulator's time scale.
class SnmpAccessorPdu : public ::testing::Test
{
protected:
    void SetUp() override { timing::setScale(kTimeScale); }
    // Puts the real time scale back, so that a later test in the same process does not inherit
    // this one.
    void TearDown() override { timing::setScale(1.0); }

    ostrelSnmpInterface accessors(Variant variant) const
    {
        return ostrelSnmpInterface(variant, m_sim.address(), "public", "private", false);
    }
    std::size_t snmpSets()
    {
        std::size_t sets = 0;
        for (const auto& entry : m_sim.journal(m_sim.address(), "snmp"))
            sets += entry.contains("event") && entry["event"] == "set";
        return sets;
    }

    SimFleet m_sim; // time scale 0.05, as in this process
};

// The accessors() without arguments hides the base's overload of that name, which is why it calls
// the base by its qualified name.
class SnmpAccessors : public SnmpAccessorPdu, public ::testing::WithParamInterface<Variant>
{
protected:
    ostrelSnmpInterface accessors() const { return SnmpAccessorPdu::accessors(GetParam()); }
    bool bulk() const { return GetParam() == Variant::Bulk; }
};

TEST_P(SnmpAccessors, NamesWrittenReadBackEqualAndReachTheDevice)
{
    const auto s = accessors();
    for (const std::string name : {"Rack 12 / Row B", "Büro Ost – Schrank ✓ 東京"}) {
        ASSERT_EQ(s.setPDUName(1, name), 0);
        auto read = s.getPDUName(1);
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.value, name);
        // The accessors count PDUs and outlets from 1, the simulator's arrays from 0: PDU 1 is
        // chain[0] and outlet 3 is outlets[2].
        EXPECT_EQ(m_sim.state(m_sim.address())["chain"][0]["name"], name);

        const std::string outletName = name + " #3";
        if (bulk()) {
            ASSERT_EQ(s.setOutletName(1, 3, outletName), 0);
            EXPECT_EQ(s.getOutletName(1, 3).value, outletName);
        } else {
            ASSERT_EQ(s.setOutletStatusName(1, 3, outletName), 0);
            EXPECT_EQ(s.getOutletStatusName(1, 3).value, outletName);
        }
        EXPECT_EQ(m_sim.state(m_sim.address())["chain"][0]["outlets"][2]["name"], outletName);
    }
}

TEST_P(SnmpAccessors, OutletSwitchesAfterTheDelayItWasSent)
{
    const auto s = accessors();
    // In outlet states 2 is on and 1 is off.
    ASSERT_EQ(s.getOutletState(1, 4).value, 2) << "outlets start on";

    constexpr int kDelay = 20; // 1 s at the simulator's time scale
    ASSERT_EQ(s.setOutletState(1, 4, 1, kDelay), 0);
    // The journal is kept in a local because binding refers into it. Its last entry is the set
    // just sent: the OID ends in PDU 1 and outlet 4, and the value is the delay, not the state
    // asked for.
    auto sets = m_sim.journal(m_sim.address(), "snmp");
    const auto& binding = sets.back()["bindings"][0];
    EXPECT_EQ(binding["oid"], "1.3.6.1.4.1.713705.10.1.5.2.1.2.1.4");
    EXPECT_EQ(binding["value"], kDelay);
    EXPECT_EQ(s.getOutletState(1, 4).value, 2) << "still on before the delay has passed";

    // Leaves 20 seconds beyond the delay. The loop ends at the first "off" or at the deadline, and
    // the check after it tells which.
    const auto deadline = timing::deadlineIn(std::chrono::seconds(kDelay + 20));
    long long state = 2;
    while (state != 1 && timing::Clock::now() < deadline) {
        timing::sleepFor(1s);
        state = s.getOutletState(1, 4).value;
    }
    EXPECT_EQ(state, 1) << "off once the delay has passed";

    ASSERT_EQ(s.setOutletState(1, 4, 2, 0), 0);
    EXPECT_EQ(s.getOutletState(1, 4).value, 2) << "a delay of 0 switches at once";
}

TEST_F(SnmpAccessorPdu, SensorThresholdSwitchesOnTheControlValue)
{
    const auto s = accessors(Variant::LogicalBuild);
    const std::string kTemp = "Temperature";
    // Fetches the state anew at each call, so each check sees the value after the latest write.
    auto control = [&] {
        return m_sim.state(m_sim.address())["snmpMib"]["values"]["4.2.1.10.1.1"];
    };
    // A set bit switches a threshold off. 5 is 4 + 1, LWL and UCL off; enabling LWL clears the 4
    // and leaves 1; disabling LCL adds 8 and gives 9. UCL thus stays off throughout, and UWL,
    // never touched, stays on.
    ASSERT_EQ(s.setSensorThCtr(kTemp, 1, 1, 5), 0); // UCL and LWL off
    ASSERT_EQ(s.enableSensorThLWL(kTemp, 1, 1), 0);
    EXPECT_EQ(control(), 1);
    ASSERT_EQ(s.disableSensorThLCL(kTemp, 1, 1), 0);
    EXPECT_EQ(control(), 9);
    EXPECT_FALSE(s.getSensorThLCLEnabled(kTemp, 1, 1));
    EXPECT_TRUE(s.getSensorThUWLEnabled(kTemp, 1, 1));
    EXPECT_FALSE(s.getSensorThUCLEnabled(kTemp, 1, 1));
}

TEST_F(SnmpAccessorPdu, AFailedControlReadLeavesTheControlColumnUntouched)
{
    const auto s = accessors(Variant::LogicalBuild);
    // With 9, LCL and UCL are off and UWL is on, so both calls below would have to change the
    // value if they went ahead. The sets are counted after this write to leave it out.
    ASSERT_EQ(s.setSensorThCtr("Humidity", 1, 1, 9), 0);
    const auto setsBefore = snmpSets();

    m_sim.patch(m_sim.address(), {{"faults", {{"snmpNoSuchInstance", true}}}});
    // Switching one threshold needs the current control value first. A failed read yields 0, and a
    // write built on that would also switch UCL back on, so the read's -2 must end the call.
    EXPECT_EQ(s.enableSensorThLCL("Humidity", 1, 1), -2);
    EXPECT_EQ(s.disableSensorThUWL("Humidity", 1, 1), -2);
    // The null takes the fault away again; without this the read at the end would fail too.
    m_sim.patch(m_sim.address(), {{"faults", {{"snmpNoSuchInstance", nullptr}}}});

    EXPECT_EQ(snmpSets(), setsBefore) << "nothing may be written after a failed read";
    EXPECT_EQ(s.getSensorThCtr("Humidity", 1, 1).value, 9);
}

TEST_P(SnmpAccessors, AMissingInstanceSurfacesAsMinusTwo)
{
    const auto s = accessors();
    auto state = s.getOutletState(1, 99);
    EXPECT_EQ(state.status, -2);
    EXPECT_EQ(state.value, 0);
    auto name = bulk() ? s.getOutletName(1, 99) : s.getOutletStatusName(1, 99);
    EXPECT_EQ(name.status, -2);
    // The text of a failed read is a single space, not an empty string, so callers must go by the
    // status.
    EXPECT_EQ(name.value, " ");
    EXPECT_EQ(s.getPDUName(2).status, -2) << "a chain of one PDU has no PDU 2";
    // Bulk names a sensor type by number, LogicalBuild by its name.
    const SensorType temperature = bulk() ? SensorType{1} : SensorType{"Temperature"};
    EXPECT_EQ(s.getSensorName(temperature, 1, 6).status, -2);
    // Reading sensor 1 with the same type shows that the -2 above came from the index 6 and not
    // from the type.
    auto present = s.getSensorName(temperature, 1, 1);
    EXPECT_EQ(present.status, 0);
    EXPECT_EQ(present.value, "Temperature 1");
}

INSTANTIATE_TEST_SUITE_P(BothVariants, SnmpAccessors,
                         ::testing::Values(Variant::Bulk, Variant::LogicalBuild),
                         [](const auto& info) {
                             return info.param == Variant::Bulk ? "Bulk" : "LogicalBuild";
                         });

} // namespace
} // namespace ostrel
