// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The MIB of a simulated PDU: the system group and the private tables under the
// enterprise root, as one sorted table of columns. Each column knows its type, whether
// it is writable, which member of the state document holds its value (the PDU's name,
// an outlet's state, ...) and what it answers when nothing does; values that only SNMP
// shows live under "snmpMib" in the state. Instances follow the device's daisy chain.
// The functions work on a state document that the caller holds locked; they keep no
// state of their own and may be called from any thread.
#pragma once

#include "berCodec.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::sim::mib {

using Json = nlohmann::ordered_json;

// The private enterprise root, also the value of sysObjectID.
inline constexpr const char* kRootOid = "1.3.6.1.4.1.713705.10.1";

// What a read needs beyond the state: the hundredths of a second since the agent
// started, for sysUpTime.
struct ReadContext
{
    std::uint32_t uptimeTicks = 0;
};

// The value of one instance: the value itself, noSuchObject when no column has the
// OID, noSuchInstance when the column exists but not this instance.
[[nodiscard]] ber::Value get(const Json& state, const ber::Oid& oid, const ReadContext& context);

// The first instance after `oid` in OID order with its value, or empty at the end of
// the MIB.
[[nodiscard]] std::optional<ber::VarBind> getNext(const Json& state, const ber::Oid& oid,
                                                  const ReadContext& context);

// One step of an outlet command: the outlet goes to `state` ("on" or "off") this many
// seconds after the command (before scaling).
struct OutletStep
{
    std::string state;
    double afterSeconds = 0;
};

// An outlet command that a SET wrote; its steps replace any steps still pending for
// that outlet.
struct OutletCommand
{
    int pdu = 0;
    int outlet = 0;
    std::vector<OutletStep> steps;
};

struct SetResult
{
    int errorStatus = ber::kNoError;
    int errorIndex = 0; // 1-based position of the failing binding, 0 when none failed
    std::vector<OutletCommand> commands;
};

// Validates and applies all bindings, or none: on the first failing binding the state
// is left as it was and its error-status and index are returned.
[[nodiscard]] SetResult set(Json& state, const std::vector<ber::VarBind>& bindings);

// Puts an outlet in "on" or "off"; false when the chain has no such outlet.
bool setOutletState(Json& state, int pdu, int outlet, const std::string& value);

// Whether the bytes are well-formed UTF-8 (texts in the state must be, to be JSON).
[[nodiscard]] bool isValidUtf8(const std::string& bytes);

} // namespace ostrel::sim::mib
