// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The SNMP v1/v2c agent of a simulated PDU (UDP port 161). Access follows the PDU's v1
// user table: an enabled entry whose address is the requester's (or "0.0.0.0", any
// host) lets its read community read and its write community read and write, and only
// while SNMP v1/v2c is on; any other request gets no answer, as from a real agent
// with a wrong community. Every SET is journaled on the channel "snmp", and so is each
// outlet switched by one. Outlet commands with a delay take effect later, on a timer
// thread of the agent. Safe to call from any thread.
#pragma once

#include "simDevice.h"

#include <netinet/in.h>

#include <optional>
#include <string>

namespace ostrel::sim {

// Answers one datagram sent to `device` by `from`: the encoded response, or empty when
// the agent stays silent (a malformed or unauthorised request, the snmpSilent fault).
[[nodiscard]] std::optional<std::string>
handleSnmpDatagram(SimDevice& device, const std::string& datagram, const sockaddr_in& from);

// Drops the device's outlet steps still pending; once it returns none of them runs.
// Call it before a device that the agent has served is destroyed.
void cancelOutletTimers(SimDevice& device);

} // namespace ostrel::sim
