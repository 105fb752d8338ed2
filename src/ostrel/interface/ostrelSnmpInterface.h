// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Typed accessors over one PDU's SNMP objects: each names one thing to read or write and
// does it with one request through a new SNMP client, returning the client's status
// unchanged and letting through whatever the client lets through. One class serves both
// variants; an accessor that only one variant has throws std::logic_error on the other.
// An object holds no mutable state: it belongs to one worker, and objects for different
// PDUs may be used in parallel.
#pragma once

#include "ostrel/clients/variant.h"
#include "ostrel/common/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel {

// The longest outlet name a PDU keeps, in characters.
inline constexpr std::size_t kOutletNameMaxCharacters = 31;

// The four requests an accessor makes, one object each. snmpClient makes them on the
// wire; the seam lets a test see every identifier an accessor sends.
class SnmpRequests
{
public:
    virtual ~SnmpRequests() = default;
    [[nodiscard]] virtual Result<long long> getCmdInteger(const std::string& oid) = 0;
    [[nodiscard]] virtual Result<std::string> getCmdString(const std::string& oid) = 0;
    [[nodiscard]] virtual int setCmdInteger(const std::string& oid, long long value) = 0;
    [[nodiscard]] virtual int setCmdString(const std::string& oid, const std::string& value) = 0;
};

// What a new client is made for. `verbose` is unset where the variant does not pass
// its own verbosity on.
struct SnmpTarget
{
    Variant variant;
    std::string host;
    std::string rdStr;
    std::string wrStr;
    std::optional<bool> verbose;
};

using SnmpClientFactory = std::function<std::unique_ptr<SnmpRequests>(const SnmpTarget&)>;

// A real snmpClient for the target.
[[nodiscard]] std::unique_ptr<SnmpRequests> makeSnmpClient(const SnmpTarget& target);

// A sensor type: a code (1 temperature ... 9 handle) in the bulk variant, a key
// ("Temperature", "Humidity", "Door", "HID") in the logical-build variant.
using SensorType = std::variant<int, std::string_view>;

// The input type: an integer in the bulk variant, a text in the logical-build variant.
using InputTypeValue = std::variant<long long, std::string>;

struct Uptime
{
    double seconds;
    std::string text; // "[D day(s), ]H:MM:SS.hh"
};

// The text form of an uptime in hundredths of a second: "0:02:03.45",
// "1 day, 0:00:01.23", "2 days, 0:00:00.00".
[[nodiscard]] std::string uptimeText(long long hundredths);

class ostrelSnmpInterface
{
public:
    // A missing `verbose` is off in the bulk variant and the logical-build debug switch
    // in the logical-build variant. Without a factory the accessors use snmpClient.
    ostrelSnmpInterface(Variant variant, std::string host, std::string rdStr, std::string wrStr,
                        std::optional<bool> verbose = std::nullopt, SnmpClientFactory factory = {});

    [[nodiscard]] Variant variant() const { return m_variant; }
    [[nodiscard]] const std::string& ipAddr() const { return m_ipAddr; }
    [[nodiscard]] bool verbose() const { return m_verbose; }

    // Identity and counts. L: logical-build only; B: bulk only.
    void identify() const; // prints sysDescr and an empty line
    [[nodiscard]] Result<long long> getPduCount() const;
    [[nodiscard]] Result<long long> getOutletCount(int pdu) const;
    [[nodiscard]] Result<long long> getBreakerCount(int pdu) const; // B
    [[nodiscard]] Result<long long> getCBCount(int pdu) const;      // L
    [[nodiscard]] Result<long long> getPhaseCount(int pdu) const;   // L
    [[nodiscard]] Result<std::string> getFirmwareVersion(int pdu) const;
    [[nodiscard]] Result<std::string> getPartNumber(int pdu) const;
    [[nodiscard]] Result<std::string> getSerialNumber(int pdu) const;
    [[nodiscard]] Result<InputTypeValue> getInputType(int pdu) const;
    // The text after the first "Model:" of sysDescr; the agent-wide description, so
    // `pdu` is not used. A description without "Model:" gives (-1, "").
    [[nodiscard]] Result<std::string> getHardwareModel(int pdu) const;
    // A failed read gives its status with 0 seconds and "0:00:00.00". B.
    [[nodiscard]] Result<Uptime> getSysUptime() const;
    [[nodiscard]] Result<long long> getPhaseVoltage(int pdu, int phase) const;     // B
    [[nodiscard]] Result<long long> getPhaseVoltageType(int pdu, int phase) const; // B
    [[nodiscard]] Result<long long> getBreakerVoltage(int pdu, int breaker) const; // B
    [[nodiscard]] Result<long long> getBreakerCurrent(int pdu, int breaker) const; // B
    [[nodiscard]] Result<std::string> getBreakerName(int pdu, int breaker) const;  // B

    // Names.
    [[nodiscard]] int setPDUName(int pdu, const std::string& value) const;
    [[nodiscard]] Result<std::string> getPDUName(int pdu) const;
    [[nodiscard]] int setOutletName(int pdu, int outlet, const std::string& value) const; // B
    [[nodiscard]] Result<std::string> getOutletName(int pdu, int outlet) const;           // B
    // The current the outlet draws now, in tenths of an ampere.
    [[nodiscard]] Result<long long> getOutletCurrent(int pdu, int outlet) const;
    [[nodiscard]] int setOutletStatusName(int pdu, int outlet,
                                          const std::string& name) const;             // L
    [[nodiscard]] Result<std::string> getOutletStatusName(int pdu, int outlet) const; // L

    // Outlet control; `param` is a column of the outlet control table.
    [[nodiscard]] Result<long long> getGeneric(int pdu, int outlet, int param) const; // B
    [[nodiscard]] int setGeneric(int pdu, int outlet, int param, long long value) const;
    [[nodiscard]] Result<long long> getOutletControlValue(int pdu, int outlet,
                                                          int param) const; // L
    [[nodiscard]] int setOutletControlValue(int pdu, int outlet, int param,
                                            long long value) const;            // L
    [[nodiscard]] Result<long long> getOutletState(int pdu, int outlet) const; // 1 off, 2 on
    // Writes `delay` into the off (state 1), on (2) or reboot (other) command column;
    // does not wait for the outlet to change.
    [[nodiscard]] int setOutletState(int pdu, int outlet, int state, long long delay = 2) const;
    // Writes delayedReboot when `delay` is above 0, else immediateReboot; the delay
    // itself is not sent.
    [[nodiscard]] int rebootOutlet(int pdu, int outlet, long long delay = 2) const;
    // The command column: delayed or immediate off, on or reboot by state and delay. B.
    [[nodiscard]] int oldsetOutletState(int pdu, int outlet, int state, long long delay = 0) const;
    [[nodiscard]] int oldrebootOutlet(int pdu, int outlet, long long delay = 2) const; // B
    [[nodiscard]] Result<long long> getStartupState(int pdu, int outlet) const;
    [[nodiscard]] int setStartupState(int pdu, int outlet, long long value) const;
    [[nodiscard]] Result<long long> getSequencyDelay(int pdu, int outlet) const;
    [[nodiscard]] int setSequencyDelay(int pdu, int outlet, long long value) const;
    [[nodiscard]] Result<long long> getRebootOffTime(int pdu, int outlet) const;
    [[nodiscard]] int setRebootOffTime(int pdu, int outlet, long long value) const;
    [[nodiscard]] Result<long long> getIsOutletSwitchable(int pdu, int outlet) const;
    [[nodiscard]] Result<long long> getShutoffDelay(int pdu, int outlet) const;
    [[nodiscard]] int setShutoffDelay(int pdu, int outlet, long long value) const;

    // Sensor summary per PDU; `param` is a column of the summary table.
    [[nodiscard]] Result<long long> getEnviroValue(int pdu, int param) const;
    [[nodiscard]] Result<long long> getTempScale(int pdu) const;
    [[nodiscard]] Result<long long> getTemperatureCount(int pdu) const;
    [[nodiscard]] Result<long long> getHumidityCount(int pdu) const;
    [[nodiscard]] Result<long long> getDoorCount(int pdu) const;
    [[nodiscard]] Result<long long> getDryCount(int pdu) const;
    [[nodiscard]] Result<long long> getSpotCount(int pdu) const;
    [[nodiscard]] Result<long long> getRopeCount(int pdu) const;
    [[nodiscard]] Result<long long> getHidCount(int pdu) const;

    // Per-sensor values. A sensor type this variant does not know gives -1 (reads:
    // (-1, 0) or (-1, " ")) without a request; a `pdu` of 0 leaves the PDU number out.
    [[nodiscard]] Result<std::string_view> convertSensorTypeToOidBase(SensorType type) const;
    [[nodiscard]] Result<long long> getSensorIndex(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] Result<std::string> getSensorName(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] int setSensorName(SensorType type, int pdu, int sensor,
                                    const std::string& value) const; // L
    [[nodiscard]] Result<long long> getSensorProbeStatus(SensorType type, int pdu,
                                                         int sensor) const;
    [[nodiscard]] Result<long long> getSensorValue(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] Result<long long> getSensorThStatus(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] Result<long long> getSensorThLWL(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] Result<long long> getSensorThLCL(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] Result<long long> getSensorThUWL(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] Result<long long> getSensorThUCL(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] int setSensorThLWL(SensorType type, int pdu, int sensor,
                                     long long value) const; // L
    [[nodiscard]] int setSensorThLCL(SensorType type, int pdu, int sensor,
                                     long long value) const; // L
    [[nodiscard]] int setSensorThUWL(SensorType type, int pdu, int sensor,
                                     long long value) const; // L
    [[nodiscard]] int setSensorThUCL(SensorType type, int pdu, int sensor,
                                     long long value) const; // L
    // `threshType` is "LWL", "LCL", "UWL" or "UCL"; another key throws
    // snmpmap::ThresholdKeyError before any request. L.
    [[nodiscard]] Result<long long> getSensorTh(SensorType type, int pdu, int sensor,
                                                std::string_view threshType) const;
    [[nodiscard]] int setSensorTh(SensorType type, int pdu, int sensor, std::string_view threshType,
                                  long long value) const;
    [[nodiscard]] Result<long long> getSensorThCtr(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] int setSensorThCtrl(SensorType type, int pdu, int sensor,
                                      long long value) const; // B
    [[nodiscard]] int setSensorThCtr(SensorType type, int pdu, int sensor,
                                     long long value) const; // L

    // Building blocks: `path` is a sensor table prefix and a column ("4.2.1.2").
    [[nodiscard]] Result<long long> getSensorIntValue(int pdu, int sensor,
                                                      const std::string& path) const;
    [[nodiscard]] int setSensorIntValue(int pdu, int sensor, const std::string& path,
                                        long long value) const;
    [[nodiscard]] Result<std::string> getSensorStringValue(int pdu, int sensor,
                                                           const std::string& path) const;
    [[nodiscard]] int setSensorStringValue(int pdu, int sensor, const std::string& path,
                                           const std::string& value) const;         // L
    [[nodiscard]] Result<int> getMaxSensorCount(std::string_view sensorType) const; // L

    // Sensor threshold switches (L): a read-modify-write of the control column that
    // returns the write's status, or the read's status (and writes nothing) when the
    // read fails.
    [[nodiscard]] int enableSensorThUCL(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] int enableSensorThUWL(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] int enableSensorThLWL(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] int enableSensorThLCL(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] int disableSensorThUCL(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] int disableSensorThUWL(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] int disableSensorThLWL(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] int disableSensorThLCL(SensorType type, int pdu, int sensor) const;
    // True when the threshold is on; a failed read counts as every threshold on.
    [[nodiscard]] bool getSensorThUCLEnabled(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] bool getSensorThUWLEnabled(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] bool getSensorThLWLEnabled(SensorType type, int pdu, int sensor) const;
    [[nodiscard]] bool getSensorThLCLEnabled(SensorType type, int pdu, int sensor) const;

    // Breaker, phase and input thresholds (L). A `threshType` the column's map lacks
    // throws snmpmap::ThresholdKeyError before any request.
    [[nodiscard]] Result<long long> getBreakerThValue(int pdu, int breaker,
                                                      std::string_view threshType) const;
    [[nodiscard]] int setBreakerThValue(int pdu, int breaker, std::string_view threshType,
                                        long long value) const;
    [[nodiscard]] Result<long long> getBreakerThCtr(int pdu, int breaker) const;
    [[nodiscard]] int setBreakerThCtr(int pdu, int breaker, long long value) const;
    [[nodiscard]] Result<long long> getPhaseVoltageThValue(int pdu, int phase,
                                                           std::string_view threshType) const;
    [[nodiscard]] int setPhaseVoltageThValue(int pdu, int phase, std::string_view threshType,
                                             long long value) const;
    [[nodiscard]] Result<long long> getPhaseVoltageThCtr(int pdu, int phase) const;
    [[nodiscard]] int setPhaseVoltageThCtr(int pdu, int phase, long long value) const;
    [[nodiscard]] Result<long long> getPhaseCurrentThValue(int pdu, int phase,
                                                           std::string_view threshType) const;
    [[nodiscard]] int setPhaseCurrentThValue(int pdu, int phase, std::string_view threshType,
                                             long long value) const;
    [[nodiscard]] Result<long long> getPhaseCurrentThCtr(int pdu, int phase) const;
    [[nodiscard]] int setPhaseCurrentThCtr(int pdu, int phase, long long value) const;
    [[nodiscard]] Result<long long> getPowerThValue(int pdu, std::string_view threshType) const;
    [[nodiscard]] int setPowerThValue(int pdu, std::string_view threshType, long long value) const;
    [[nodiscard]] Result<long long> getPowerThCtr(int pdu) const;
    [[nodiscard]] int setPowerThCtr(int pdu, long long value) const;
    [[nodiscard]] Result<long long> getEnergyThValue(int pdu, std::string_view threshType) const;
    [[nodiscard]] int setEnergyThValue(int pdu, std::string_view threshType, long long value) const;
    [[nodiscard]] Result<long long> getEnergyThCtr(int pdu) const;
    [[nodiscard]] int setEnergyThCtr(int pdu, long long value) const;
    // Read-modify-write switches, as the sensor switches above.
    [[nodiscard]] int enableBreakerThCtr(int pdu, int breaker, std::string_view threshType) const;
    [[nodiscard]] int disableBreakerThCtr(int pdu, int breaker, std::string_view threshType) const;
    [[nodiscard]] int enablePhaseVoltageThCtr(int pdu, int phase,
                                              std::string_view threshType) const;
    [[nodiscard]] int disablePhaseVoltageThCtr(int pdu, int phase,
                                               std::string_view threshType) const;
    [[nodiscard]] int enablePhaseCurrentThCtr(int pdu, int phase,
                                              std::string_view threshType) const;
    [[nodiscard]] int disablePhaseCurrentThCtr(int pdu, int phase,
                                               std::string_view threshType) const;

    // Handle and rack access; `user` is the access user's number, `param` and `index`
    // the handle's second number.
    [[nodiscard]] Result<std::string> getRackAccessUser(int user) const;
    [[nodiscard]] int setRackAccessUser(int user, const std::string& value) const;
    [[nodiscard]] Result<long long> getRackAccessCardId(int user) const;
    [[nodiscard]] int setRackAccessCardId(int user, long long value) const;
    [[nodiscard]] Result<std::string> getRackAccessTimestamp(int user) const;
    [[nodiscard]] Result<long long> getRackAccessAisleLocation(int user) const;
    [[nodiscard]] int setRackAccessAisleLocation(int user, long long value) const;
    [[nodiscard]] Result<long long> getHidAisleLocation(int pdu, int param) const;   // L
    [[nodiscard]] Result<long long> getHandleOperation(int pdu, int param) const;    // L
    [[nodiscard]] int setHandleOperation(int pdu, int param, long long value) const; // L
    [[nodiscard]] Result<long long> getMechanicalLock(int pdu, int param) const;     // L
    [[nodiscard]] int setAutoLockTime(int pdu, int index, long long value) const;    // L

    // Power share (L).
    [[nodiscard]] Result<long long> getPSFuncUpstreamStatus(int pdu) const;

private:
    void only(Variant variant, std::string_view accessor) const;
    [[nodiscard]] std::unique_ptr<SnmpRequests> client() const;
    [[nodiscard]] Result<long long> readInt(const std::string& oid) const;
    [[nodiscard]] Result<std::string> readText(const std::string& oid) const;
    [[nodiscard]] int writeInt(const std::string& oid, long long value) const;
    [[nodiscard]] int writeText(const std::string& oid, const std::string& value) const;
    [[nodiscard]] std::optional<std::string> sensorColumnOid(SensorType type, int pdu, int sensor,
                                                             int column) const;
    [[nodiscard]] Result<long long> readSensorInt(SensorType type, int pdu, int sensor,
                                                  int column) const;
    [[nodiscard]] int writeSensorInt(SensorType type, int pdu, int sensor, int column,
                                     long long value) const;
    [[nodiscard]] int switchThreshold(const std::string& controlOid, int bit, bool on) const;
    [[nodiscard]] int switchSensorThreshold(SensorType type, int pdu, int sensor,
                                            std::string_view key, bool on) const;
    [[nodiscard]] bool sensorThresholdOn(SensorType type, int pdu, int sensor,
                                         std::string_view key) const;

    Variant m_variant;
    std::string m_ipAddr;
    std::string m_readString;
    std::string m_writeString;
    bool m_verbose;
    SnmpClientFactory m_factory;
};

} // namespace ostrel
