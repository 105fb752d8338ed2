// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The web API configuration operations of the alarm thresholds of phases and whole PDUs
// and of the environmental sensors (lists, alarm settings, harness, temperature unit).
// Each takes a logged-in logical-build session first and, where it has one, a workbook
// subsection; it reads the PDU's page, changes what the subsection names and posts it.
//
// Results: 0, or -1 after printing the operation's message through the session's
// printMessage ("<operation>: Get the data returned an error", "... Set the data
// returned an error"). A PDU, phase or sensor id that the read answer holds no entry for
// is reported by name and gives -1 with nothing written. Attributes an operation does
// not know are printed as "Unknown key <name>". A limit without digits throws ValueError
// before anything is written; errors of the session (TransportError, ProtocolError,
// also an answer entry that lacks a member the operation copies) reach the caller.
//
// Threads: as the session, one worker at a time.
#pragma once

#include "logical_build_tool/cabinet.h"
#include "ostrel/common/result.h"
#include "ostrel/interface/ostrelJsonInterface.h"

#include <string>

namespace ostrel::lbt {

// Threshold kinds: keys of the session's operation table.
inline constexpr const char* THRESHOLD_PDU_PHASE_CURRENT = "phaseCurrent";
inline constexpr const char* THRESHOLD_PDU_PHASE_VOLTAGE = "phaseVolt";
inline constexpr const char* THRESHOLD_PDU_PHASE_ACT_POWER = "phaseActPower";
inline constexpr const char* THRESHOLD_PDU_PHASE_APP_POWER = "phaseAppPower";
inline constexpr const char* THRESHOLD_PDU_POWER = "pduPower";
inline constexpr const char* THRESHOLD_PDU_ENERGY = "pduEnergy";

// The aisle of a handle.
inline constexpr int COLD_AISLE = 1;
inline constexpr int HOT_AISLE = 0;

// Members of a sensor list entry: its name and its number on its PDU (from 1).
inline constexpr const char* SENSOR_LIST_NAME = "name";
inline constexpr const char* SENSOR_LIST_INDEX = "id";

// Changes the ten threshold members of `jString` from a threshold subsection: the
// "... Enabled" check boxes as 0 (on) or 1 (off), the limits and "Reset Threshold" as
// their leading number times `multiplier`, "Alarm State Change" as its leading number.
void setcommonConfig(ostrelJsonInterface& json, const Attributes& configData, JsonValue& jString,
                     long long multiplier);

// One phase threshold; `configType` one of the four THRESHOLD_PDU_PHASE_* kinds (another
// text throws std::invalid_argument), `pdu` and `phase` from 1. Limits are written times
// 1000. The read answer of the power kinds lists every PDU's phases; the phase's own
// object is the one changed.
[[nodiscard]] int setPDUPhaseThreshold(ostrelJsonInterface& json, const std::string& configType,
                                       int pdu, int phase, const Attributes& configData);
// One PDU's power or energy threshold, `pdu` from 1.
[[nodiscard]] int setPDUPowerThreshold(ostrelJsonInterface& json, int pdu,
                                       const Attributes& pduData);
[[nodiscard]] int setPDUEnergyThreshold(ostrelJsonInterface& json, int pdu,
                                        const Attributes& pduData);

// The sensor list (entries with "type", "name", "id") or the sensor alarm list (element
// n - 1 for the sensor with "id" n) of PDU `pduInstance` (from 1): (0, list), (0, an
// empty object) for a PDU number the chain does not have, or (-1, null).
[[nodiscard]] Result<JsonValue> getSensorList(ostrelJsonInterface& json, int pduInstance);
[[nodiscard]] Result<JsonValue> getSensorAlarmList(ostrelJsonInterface& json, int pduInstance);

// "Celsius" writes the unit 0, any other text 1.
[[nodiscard]] int setSensorUnits(ostrelJsonInterface& json, const std::string& units);
// `aisleLocation` COLD_AISLE or HOT_AISLE; `harnessType` "3T+D", "T+D" or anything else.
[[nodiscard]] int setSensorHarness(ostrelJsonInterface& json, int pduid, int aisleLocation,
                                   const std::string& harnessType);
// The alarm limits of the temperature or humidity sensor `idInstance` (its "id") of PDU
// `pduInstance`; `sensorType` "Humidity" writes the humidity page, anything else the
// temperature page. Limits are written as their leading number, unscaled.
[[nodiscard]] int setSensorThresholds(ostrelJsonInterface& json, const Attributes& sensor,
                                      int pduInstance, int idInstance,
                                      const std::string& sensorType);
// The alarm of door sensor `idInstance` of PDU `pduInstance`.
[[nodiscard]] int setSensorDoor(ostrelJsonInterface& json, const Attributes& sensor,
                                int pduInstance, int idInstance);

} // namespace ostrel::lbt
