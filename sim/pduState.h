// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The default state document of a simulated address (members in sim/STATE.md) and the
// two ways a fleet is described: a uniform fleet from command-line values, or a fleet
// file that gives any part of each address's state. Pure functions, any thread.
#pragma once

#include "simDevice.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::sim {

// How long a PDU goes on answering after it confirmed a new input region, before it
// reboots to take it (seconds, scaled): reboot.regionDelaySeconds when the state has none.
inline constexpr double kRegionRebootDelaySeconds = 2;

// Thrown for a fleet description that cannot be used; the text says why.
class FleetError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct UniformFleet
{
    int count = 1;
    std::string base = "127.0.0.10"; // the first address; the others follow it
    std::string user = "admin";
    std::string password = "admin";
    std::string firmware = "2.3.27";
    int chain = 1;    // PDUs behind each address
    int outlets = 24; // outlets of each PDU
};

// The alarm thresholds as the web pages show them, members named as the pages name them
// ("cb..." 0 for an enabled limit, 1 for a disabled one; limits in thousandths of the
// unit). Of one input phase: {"currentAlarm", "voltageAlarm", "activePowerAlarm",
// "apparentPowerAlarm"}; of a whole PDU: {"powerAlarm", "energyAlarm"}.
Json defaultPhaseAlarms();
Json defaultPduAlarms();

// One PDU of a chain (number counts from 1) with the given firmware and outlet count.
Json defaultPdu(const std::string& address, int number, const std::string& firmware, int outlets);

// The members of the configuration pages' settings ("system", "network", "clock",
// "syslog") as a new PDU at `address` has them. The pages fall back to them for a member
// that a patched state lacks.
Json defaultSettings(const std::string& address);

// The whole state of one address: a chain of `chain` default PDUs.
Json defaultState(const std::string& address, int chain = 1, const std::string& firmware = "2.3.27",
                  int outlets = 24);

// The account settings of a new PDU: the password policy as its page shows it, the roles
// an account may have, the settings of the rack access unit ("conf" of its page). The
// pages fall back to them for a member that a patched state lacks.
Json defaultPasswordPolicy();
Json defaultUserRoles();
Json defaultRackAccess();

// The states of a uniform fleet; FleetError on a bad address or count.
std::vector<Json> uniformFleet(const UniformFleet& fleet);

// Reads a fleet file: {"defaults": {...}, "devices": [{"address": ..., ...}, ...]} or a bare
// array of device entries. Each entry is merged over the defaults, and over the default
// state; its "chain" array is merged PDU by PDU over default PDUs. FleetError on a file
// that cannot be read, bad JSON, a missing or repeated address, a fault outside the table
// of faultTable.h or a value of another form (the text names the address and the fault).
std::vector<Json> loadFleetFile(const std::filesystem::path& file);
std::vector<Json> fleetFromJson(const Json& document);

// The address `offset` places after `base` ("127.0.0.10" + 2 = "127.0.0.12"); FleetError
// when base is not a dotted IPv4 address or the result leaves 127.0.0.0/8.
std::string addressAfter(const std::string& base, int offset);

} // namespace ostrel::sim
