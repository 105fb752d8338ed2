// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The PDU's private SNMP objects as the accessors use them: the root of the enterprise
// subtree, the table prefixes, the column numbers, the threshold-control bits and the
// threshold value maps, the sensor types, and the one rule that composes a full object
// identifier from a table, a column and instance numbers. Both accessor variants share
// this vocabulary. Constants and pure functions only: safe from any thread.
#pragma once

#include "ostrel/common/result.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::snmpmap {

// Root and standard objects.
inline constexpr std::string_view base_oid = "1.3.6.1.4.1.713705.10.1";
inline constexpr std::string_view sysDescr = "1.3.6.1.2.1.1.1.0";
inline constexpr std::string_view sysObjectID = "1.3.6.1.2.1.1.2.0";
inline constexpr std::string_view sysUpTime = "1.3.6.1.2.1.1.3.0";
// Under base_oid, with instance 0: how many PDUs answer through this agent.
inline constexpr std::string_view pduCountPath = "1.1";

// Table prefixes, each appended to base_oid after a dot.
inline constexpr std::string_view identOffset = "1.2.1";         // PDU
inline constexpr std::string_view configOffset = "1.3.1";        // PDU
inline constexpr std::string_view psOffset = "1.4.1";            // PDU
inline constexpr std::string_view pduInputOffset = "2.1.1";      // PDU
inline constexpr std::string_view pduInputPhaseOffset = "2.2.1"; // PDU, phase (31-42: PDU)
inline constexpr std::string_view pduBreakOffset = "3.1.1";      // PDU, group
inline constexpr std::string_view sensorObject = "4";
inline constexpr std::string_view sensorbase = "4.1.1";      // PDU
inline constexpr std::string_view temperatureBase = "4.2.1"; // PDU, sensor
inline constexpr std::string_view temperatureOid = temperatureBase;
inline constexpr std::string_view humidityBase = "4.3.1"; // PDU, sensor
inline constexpr std::string_view humidityOid = humidityBase;
inline constexpr std::string_view doorBase = "4.4.1";          // PDU, sensor
inline constexpr std::string_view dryBase = "4.5.1";           // PDU, sensor
inline constexpr std::string_view spotBase = "4.6.1";          // PDU, sensor
inline constexpr std::string_view ropeBase = "4.7.1";          // PDU, sensor
inline constexpr std::string_view hidStatusBase = "4.10.1.1";  // PDU, handle
inline constexpr std::string_view hidControlBase = "4.10.2.1"; // access user
inline constexpr std::string_view outletStatusBase = "5.1.1";  // PDU, outlet
inline constexpr std::string_view outletControlBase = "5.2.1"; // PDU, outlet

// Identity table (identOffset).
inline constexpr int pduostrelIdentIndex = 1;
inline constexpr int pduostrelName = 2;
inline constexpr int pduostrelModel = 3;
inline constexpr int pduostrelManufacturer = 4;
inline constexpr int pduostrelFirmwareVersion = 5;
inline constexpr int pduostrelFirmwareVersionTimeStamp = 6;
inline constexpr int pduostrelPartNumber = 7;
inline constexpr int pduostrelSerialNumber = 8;
inline constexpr int pduostrelStatus = 9;
inline constexpr int pduostrelControllable = 10;
inline constexpr int pduostrelInputPhaseCount = 11;
inline constexpr int pduostrelGroupCount = 12;
inline constexpr int pduostrelOutletCount = 13;
inline constexpr int pduostrelMACAddress = 14;
inline constexpr int pduostrelIPv4Address = 15;
inline constexpr int pduostrelIPv6Address = 16;

// Interface configuration table (configOffset).
inline constexpr int pduostrelConfigSsh = 2;
inline constexpr int pduostrelConfigFtps = 3;
inline constexpr int pduostrelConfigHttp = 4;
inline constexpr int pduostrelConfigHttps = 5;
inline constexpr int pduostrelConfigIPv4IPv6Switch = 6;
inline constexpr int pduostrelConfigRedfishAPI = 7;
inline constexpr int pduostrelConfigOledDispalyOrientation = 8;
inline constexpr int pduostrelConfigEnergyReset = 9;
inline constexpr int pduostrelConfigNetworkManagementCardReset = 10;
inline constexpr int pduostrelConfigDaisyChainStatus = 11;

// Power share table (psOffset).
inline constexpr int pduostrelPowershareFunctionUpstreamStatus = 3;

// Input table (pduInputOffset).
inline constexpr int pduostrelInputType = 1;
inline constexpr int pduostrelInputFrequency = 2;
inline constexpr int pduostrelInputFrequencyStatus = 3;
inline constexpr int pduostrelInputPowerVA = 4;
inline constexpr int pduostrelInputPowerWatts = 5;
inline constexpr int pduostrelInputTotalEnergy = 6;
inline constexpr int pduostrelInputPowerWattHourTimer = 7;
inline constexpr int pduostrelInputResettableEnergy = 8;
inline constexpr int pduostrelInputPowerFactor = 9;
inline constexpr int pduostrelInputPowerVAR = 10;
inline constexpr int pduostrelInputTotalCurrent = 11;

// Input phase table (pduInputPhaseOffset): columns 2 to 30 by PDU and phase.
inline constexpr int pduostrelInputPhaseVoltageMeasType = 2;
inline constexpr int pduostrelInputPhaseVoltage = 3;
inline constexpr int pduostrelInputPhaseVoltageThStatus = 4;
inline constexpr int pduostrelInputPhaseVoltageThLowerWarning = 5;
inline constexpr int pduostrelInputPhaseVoltageThLowerCritical = 6;
inline constexpr int pduostrelInputPhaseVoltageThUpperWarning = 7;
inline constexpr int pduostrelInputPhaseVoltageThUpperCritical = 8;
inline constexpr int pduostrelInputPhaseCurrentMeasType = 9;
inline constexpr int pduostrelInputPhaseCurrentRating = 10;
inline constexpr int pduostrelInputPhaseCurrent = 11;
inline constexpr int pduostrelInputPhaseCurrentThStatus = 12;
inline constexpr int pduostrelInputPhaseCurrentThLowerWarning = 13;
inline constexpr int pduostrelInputPhaseCurrentThLowerCritical = 14;
inline constexpr int pduostrelInputPhaseCurrentThUpperWarning = 15;
inline constexpr int pduostrelInputPhaseCurrentThUpperCritical = 16;
inline constexpr int pduostrelInputPhaseCurrentPercentLoad = 17;
inline constexpr int pduostrelInputPhasePowerMeasType = 18;
inline constexpr int pduostrelInputPhasePowerVA = 19;
inline constexpr int pduostrelInputPhasePowerWatts = 20;
inline constexpr int pduostrelInputPhasePowerWattHour = 21;
inline constexpr int pduostrelInputPhasePowerWattHourTimer = 22;
inline constexpr int pduostrelInputPhasePowerFactor = 23;
inline constexpr int pduostrelInputPhasePowerVAR = 24;
inline constexpr int pduostrelInputPhaseVoltageThResetThld = 25;
inline constexpr int pduostrelInputPhaseVoltageThChangeDelay = 26;
inline constexpr int pduostrelInputPhaseVoltageThCtrl = 27;
inline constexpr int pduostrelInputPhaseCurrentThResetThld = 28;
inline constexpr int pduostrelInputPhaseCurrentThChangeDelay = 29;
inline constexpr int pduostrelInputPhaseCurrentThCtrl = 30;
// Input phase table, columns 31 to 42: the whole input, by PDU alone.
inline constexpr int pduostrelInputPowerThresholdThLowerWarning = 31;
inline constexpr int pduostrelInputPowerThresholdThLowerCritical = 32;
inline constexpr int pduostrelInputPowerThresholdThUpperWarning = 33;
inline constexpr int pduostrelInputPowerThresholdThUpperCritical = 34;
inline constexpr int pduostrelInputPowerThresholdThResetThld = 35;
inline constexpr int pduostrelInputPowerThresholdThChangeDelay = 36;
inline constexpr int pduostrelInputPowerThresholdThCtrl = 37;
inline constexpr int pduostrelInputEnergyThresholdThUpperWarning = 38;
inline constexpr int pduostrelInputEnergyThresholdThUpperCritical = 39;
inline constexpr int pduostrelInputEnergyThresholdThResetThld = 40;
inline constexpr int pduostrelInputEnergyThresholdThChangeDelay = 41;
inline constexpr int pduostrelInputEnergyThresholdThCtrl = 42;

// Group (breaker) table (pduBreakOffset).
inline constexpr int pduostrelGroupName = 2;
inline constexpr int pduostrelGroupType = 3;
inline constexpr int pduostrelGroupVoltageMeasType = 4;
inline constexpr int pduostrelGroupVoltage = 5;
inline constexpr int pduostrelGroupVoltageThStatus = 6;
inline constexpr int pduostrelGroupVoltageThLowerWarning = 7;
inline constexpr int pduostrelGroupVoltageThLowerCritical = 8;
inline constexpr int pduostrelGroupVoltageThUpperWarning = 9;
inline constexpr int pduostrelGroupVoltageThUpperCritical = 10;
inline constexpr int pduostrelgroupCurrentRating = 11;
inline constexpr int pduostrelGroupCurrent = 12;
inline constexpr int pduostrelGroupCurrentThStatus = 13;
inline constexpr int pduostrelGroupCurrentThLowerWarning = 14;
inline constexpr int pduostrelGroupCurrentThLowerCritical = 15;
inline constexpr int pduostrelGroupCurrentThUpperWarning = 16;
inline constexpr int pduostrelGroupCurrentThUpperCritical = 17;
inline constexpr int pduostrelGroupCurrentPercentLoad = 18;
inline constexpr int pduostrelGroupPowerVA = 19;
inline constexpr int pduostrelGroupPowerWatts = 20;
inline constexpr int pduostrelGroupPowerWattHour = 21;
inline constexpr int pduostrelGroupPowerWattHourTimer = 22;
inline constexpr int pduostrelGroupPowerFactor = 23;
inline constexpr int pduostrelGroupPowerVAR = 24;
inline constexpr int pduostrelGroupOutletCount = 25;
inline constexpr int pduostrelGroupBreakerStatus = 26;
inline constexpr int pduostrelGroupVoltageThCtrl = 27;
inline constexpr int pduostrelGroupCurrentThCtrl = 28;

// Sensor summary table (sensorbase).
inline constexpr int pduostrelTemperatureScale = 1;
inline constexpr int pduostrelTemperatureCount = 2;
inline constexpr int pduostrelHumidityCount = 3;
inline constexpr int pduostrelDoorCount = 4;
inline constexpr int pduostrelDryCount = 5;
inline constexpr int pduostrelSpotCount = 6;
inline constexpr int pduostrelRopeCount = 7;
inline constexpr int pduostrelSmokeCount = 8;
inline constexpr int pduostrelBeaconCount = 9;
inline constexpr int pduostrelHidCount = 10;

// Sensor tables (temperature to rope, and the handle status table addressed as a sensor).
inline constexpr int pduostrelSensorIndex = 1;
inline constexpr int pduostrelSensorName = 2;
inline constexpr int pduostrelSensorProbeStatus = 3;
inline constexpr int pduostrelHidSensorValue = 3; // the handle's value column
inline constexpr int pduostrelSensorValue = 4;
inline constexpr int pduostrelSensorThStatus = 5;
inline constexpr int pduostrelSensorThLowerWarning = 6;
inline constexpr int pduostrelSensorThLowerCritical = 7;
inline constexpr int pduostrelSensorThUpperWarning = 8;
inline constexpr int pduostrelSensorThUpperCritical = 9;
inline constexpr int pduostrelSensorThCtrl = 10;

// Handle (HID) status table (hidStatusBase), as the handle accessors name it.
inline constexpr int pduostrelHIDIndex = 1;
inline constexpr int pduostrelHidAisle = 2;
inline constexpr int pduostrelHidHandleOperation = 3;
inline constexpr int kHidMechanicalLock = 5; // the device gives this column no name
inline constexpr int pduostrelHIDAutoLockTime = 8;

// Rack-access control table (hidControlBase), by access user.
inline constexpr int pduostrelHidControlUserName = 2;
inline constexpr int pduostrelHidControlCardID = 3;
inline constexpr int pduostrelHidControlTimestamp = 4;
inline constexpr int pduostrelHidControlCardAisle = 5;

// Outlet status table (outletStatusBase).
inline constexpr int pduostrelOutletName = 2;
inline constexpr int pduostrelOutletType = 3;
inline constexpr int pduostrelOutletCurrentRating = 4;
inline constexpr int pduostrelOutletCurrent = 5;
inline constexpr int pduostrelOutletActivePowerThStatus = 6;
inline constexpr int pduostrelOutletActivePowerThLowerWarning = 7;
inline constexpr int pduostrelOutletActivePowerThLowerCritical = 8;
inline constexpr int pduostrelOutletActivePowerThUpperWarning = 9;
inline constexpr int pduostrelOutletActivePowerThUpperCritical = 10;
inline constexpr int pduostrelOutletCurrentPercentLoad = 11;
inline constexpr int pduostrelOutletVA = 12;
inline constexpr int pduostrelOutletWatts = 13;
inline constexpr int pduostrelOutletWh = 14;
inline constexpr int pduostrelOutletWhTimer = 15;
inline constexpr int pduostrelOutletPowerFactor = 16;
inline constexpr int pduostrelOutletVAR = 17;
inline constexpr int pduostrelOutletBranch = 18;
inline constexpr int pduostrelOutletActivePowerThResetThld = 19;
inline constexpr int pduostrelOutletActivePowerThChangeDelay = 20;
inline constexpr int pduostrelOutletActivePowerThCtrl = 21;

// Outlet control table (outletControlBase), all INTEGER.
inline constexpr int pduostrelOutletControlStatus = 1; // 1 off, 2 on
inline constexpr int pduostrelOutletControlOffCmd = 2; // written with a delay
inline constexpr int pduostrelOutletControlOnCmd = 3;
inline constexpr int pduostrelOutletControlRebootCmd = 4;
inline constexpr int pduostrelOutletControlPowerOnState = 5; // 1 off, 2 on
inline constexpr int pduostrelOutletControlSequenceDelay = 6;
inline constexpr int pduostrelOutletControlRebootOffTime = 7;
inline constexpr int pduostrelOutletControlSwitchable = 8;
inline constexpr int pduostrelOutletControlShutoffDelay = 9;
inline constexpr int pduostrelOutletControlCommand = 10; // one of the codes below

// Codes of pduostrelOutletControlCommand.
inline constexpr int immediateOff = 1;
inline constexpr int immediateOn = 2;
inline constexpr int delayedOff = 3;
inline constexpr int delayedOn = 4;
inline constexpr int immediateReboot = 5;
inline constexpr int delayedReboot = 6;

// A threshold-type key ("UCL", "UWL", "LWL", "LCL") with the number it selects.
struct KeyedNumber
{
    std::string_view key;
    int number;
};
using KeyMap = std::span<const KeyedNumber>;

// Bits of every ...ThCtrl column: a set bit turns that threshold off.
inline constexpr std::array<KeyedNumber, 4> thCtrlBitMask{
    {{"UCL", 1}, {"UWL", 2}, {"LWL", 4}, {"LCL", 8}}};
// The low four bits: everything a control column holds that the switches keep.
inline constexpr int kThCtrlAllBits = 15;

// A control value with one threshold switched: on clears its bit and every bit above
// the low four, off sets its bit.
[[nodiscard]] long long switchedThCtrl(long long value, int bit, bool on);

// Threshold value columns by key.
inline constexpr std::array<KeyedNumber, 4> pduostrelSensorThType{
    {{"LWL", pduostrelSensorThLowerWarning},
     {"LCL", pduostrelSensorThLowerCritical},
     {"UWL", pduostrelSensorThUpperWarning},
     {"UCL", pduostrelSensorThUpperCritical}}};
inline constexpr std::array<KeyedNumber, 4> pduostrelGroupCurrentThValue{
    {{"LWL", pduostrelGroupCurrentThLowerWarning},
     {"LCL", pduostrelGroupCurrentThLowerCritical},
     {"UWL", pduostrelGroupCurrentThUpperWarning},
     {"UCL", pduostrelGroupCurrentThUpperCritical}}};
inline constexpr std::array<KeyedNumber, 4> pduostrelInputPhaseVoltageThValue{
    {{"LWL", pduostrelInputPhaseVoltageThLowerWarning},
     {"LCL", pduostrelInputPhaseVoltageThLowerCritical},
     {"UWL", pduostrelInputPhaseVoltageThUpperWarning},
     {"UCL", pduostrelInputPhaseVoltageThUpperCritical}}};
inline constexpr std::array<KeyedNumber, 4> pduostrelInputPhaseCurrentThValue{
    {{"LWL", pduostrelInputPhaseCurrentThLowerWarning},
     {"LCL", pduostrelInputPhaseCurrentThLowerCritical},
     {"UWL", pduostrelInputPhaseCurrentThUpperWarning},
     {"UCL", pduostrelInputPhaseCurrentThUpperCritical}}};
inline constexpr std::array<KeyedNumber, 4> pduostrelInputPowerThresholdThValue{
    {{"LWL", pduostrelInputPowerThresholdThLowerWarning},
     {"LCL", pduostrelInputPowerThresholdThLowerCritical},
     {"UWL", pduostrelInputPowerThresholdThUpperWarning},
     {"UCL", pduostrelInputPowerThresholdThUpperCritical}}};
inline constexpr std::array<KeyedNumber, 2> pduostrelInputEnergyThresholdThValue{
    {{"UWL", pduostrelInputEnergyThresholdThUpperWarning},
     {"UCL", pduostrelInputEnergyThresholdThUpperCritical}}};

// A threshold key that the map in use does not have.
class ThresholdKeyError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The number the key selects in the map; ThresholdKeyError when the map lacks the key.
[[nodiscard]] int lookupThreshold(KeyMap map, std::string_view key);

// Sensor types: the bulk accessors name them by code, the logical-build accessors by key
// (an empty key: that variant has no name for the type).
struct SensorKind
{
    int code;
    std::string_view key;
    std::string_view prefix;
};
inline constexpr std::array<SensorKind, 7> kSensorKinds{{
    {1, "Temperature", temperatureBase},
    {2, "Humidity", humidityBase},
    {3, "Door", doorBase},
    {4, "", dryBase},
    {5, "", spotBase},
    {6, "", ropeBase},
    {9, "HID", hidStatusBase},
}};

// (0, the sensor table prefix) for a known code or key, (-1, "") for any other.
[[nodiscard]] Result<std::string_view> convertSensorTypeToOidBase(int code);
[[nodiscard]] Result<std::string_view> convertSensorTypeToOidBase(std::string_view key);

// How many sensors of a kind a PDU can have: (0, count), or (-1, 0) for other keys.
[[nodiscard]] Result<int> getMaxSensorCount(std::string_view key);

// The value column of a sensor table: the handle keeps its value where the others keep
// the probe status.
[[nodiscard]] int sensorValueColumn(std::string_view sensorPrefix);

// The one composition rule: base_oid, the path (a table prefix, or a prefix with its
// column), then the numbers (the column where the path lacks it, the PDU number, the
// second number), joined with dots. Numbers are written in decimal exactly as passed;
// nothing is added or dropped.
[[nodiscard]] std::string composeOid(std::string_view path, std::initializer_list<long> numbers);

// The prefix and a column as one path: "4.2.1" and 2 give "4.2.1.2".
[[nodiscard]] std::string columnPath(std::string_view prefix, int column);

// A per-sensor object: the sensor tables leave the PDU number out when it is 0.
[[nodiscard]] std::string sensorOid(std::string_view path, long pdu, long sensor);

// The hardware model within a sysDescr text: what follows the first "Model:", unchanged;
// nothing when the text has no "Model:".
[[nodiscard]] std::optional<std::string> hardwareModelFromDescr(std::string_view descr);

} // namespace ostrel::snmpmap
