// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The readiness probe against a rebooting simulated PDU that refuses connections until
// it is back: the probe asks again within its slot and sees the PDU in the slot where it
// came back, with one login once it is up.

#include "ostrel/bulk/readinessProbe.h"
#include "ostrel/interface/ostrelInterface.h"
#include "support/deviceJobTest.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

using test::SimFleet;
using test::SimFleetOptions;
using test::SimJson;

const std::string kAddress = "127.0.0.10";
const std::string kModule = "probe: ";

struct RebootCase
{
    int rebootSeconds;
    int answeringTry; // the slot of MAX_PDU_BOOT_TIME in which the PDU is back
};

class ReadinessProbe : public test::DeviceJobTest, public ::testing::WithParamInterface<RebootCase>
{
protected:
    SimFleetOptions fleet() const
    {
        SimFleetOptions o;
        o.timeScale = "0.05";
        o.fleet = SimJson::array(
            {{{"address", kAddress}, {"reboot", {{"seconds", GetParam().rebootSeconds}}}}});
        return o;
    }
};

// The events "up" (device) and "login" (ssh) in the order the PDU journaled them.
std::vector<std::string> upAndLogins(const SimJson& journal)
{
    std::vector<std::string> events;
    for (const SimJson& entry : journal) {
        const std::string event = entry.value("event", "");
        if (event == "up" || event == "login")
            events.push_back(event);
    }
    return events;
}

TEST_P(ReadinessProbe, RefusingPduIsSeenInTheSlotItComesBackIn)
{
    SimFleet sim(fleet());
    const ostrelInterface pdu(kAddress, "admin", "admin");
    const std::size_t eventsBefore = upAndLogins(sim.journal(kAddress)).size();
    sim.reboot(kAddress);

    EXPECT_TRUE(probeUntilReady(pdu, kModule, 3));

    const int answering = GetParam().answeringTry;
    for (int slot = 1; slot <= 3; ++slot)
        EXPECT_EQ(linesWith(kModule + "Wait for PDU to reboot. Try " + std::to_string(slot)),
                  slot <= answering ? 1u : 0u)
            << slot;
    // Each slot's opening probe is logged; the probes in between are not.
    EXPECT_EQ(linesWith(kModule + "Waiting for PDU to become ready."),
              static_cast<std::size_t>(answering));
    EXPECT_EQ(linesWith(kModule + "ssh is ready"), 1u);
    // Refused probes never reach the PDU: the one login comes after it is up.
    const std::vector<std::string> events = upAndLogins(sim.journal(kAddress));
    ASSERT_GE(events.size(), eventsBefore);
    EXPECT_EQ(
        std::vector<std::string>(events.begin() + static_cast<long>(eventsBefore), events.end()),
        (std::vector<std::string>{"up", "login"}));
}

// 7 s ends within the first 30 s slot, 45 s in the middle of the second: a slot's last probe
// may run past its end, and a slow machine (a sanitizer build) starts each probe late.
INSTANTIATE_TEST_SUITE_P(RebootEnds, ReadinessProbe,
                         ::testing::Values(RebootCase{7, 1}, RebootCase{45, 2}));

} // namespace
} // namespace ostrel
