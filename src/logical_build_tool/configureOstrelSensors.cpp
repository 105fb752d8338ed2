// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/defines.h"
#include "logical_build_tool/pduInterface/alarmOperations.h"
#include "logical_build_tool/sections.h"
#include "logical_build_tool/tempSnmpAccess.h"
#include "logical_build_tool/utils.h"
#include "logical_build_tool/workbookRules.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <string_view>

namespace ostrel::lbt {

namespace {

using namespace std::chrono_literals;

// Brings one PDU's sensors in line with a workbook section, over a web session and an SNMP access
// opened for the run. The section is passed over once for harnesses and once for sensors, then the
// temperature unit is picked out. For a sensor, SensorWalk fetches the PDU's list, finds the entry
// by name, renames it over SNMP and sets its alarms over the web session by the entry's index. A
// refused setting adds to a count and the run goes on; a list that cannot be fetched or read, or
// an exception, ends the section with -1.
constexpr const char* kName = "configureSensorSection";
constexpr const char* kTemperatureUnit = "Temperature";
// Slept after each harness call, refused or not, so three harnesses add 15 seconds and the last
// pause falls before the first sensor.
constexpr auto kPauseAfterHarness = 5s;

// A sensor subsection's kind, by the word in its name (the first that matches).
struct SensorKindWord
{
    const char* word;
    int listType;        // "type" in the PDU's sensor list
    const char* snmpKey; // the SNMP sensor table
    int maxOffset;       // the highest SNMP sensor offset searched
};
// The order matters to kindOf(): a name with both Temperature and Door in it gets the Temperature
// row. With maxOffset 2 a door's name is looked for at offsets 1 and 2, a temperature sensor's at
// 1 to 6.
constexpr std::array<SensorKindWord, 3> kKinds{{
    {"Temperature", 1, "Temperature", 6},
    {"Humidity", 2, "Humidity", 6},
    {"Door", 3, "Door", 2},
}};

const SensorKindWord* kindOf(const std::string& name)
{
    for (const SensorKindWord& kind : kKinds)
        if (nameHasWord(name, kind.word))
            return &kind;
    return nullptr;
}

SubsectionKind kindOfSubsection(const std::string& name)
{
    return subsectionRule(SENSOR_SECTION, name).kind;
}

bool isHandle(const std::string& name)
{
    return kindOfSubsection(name) == SubsectionKind::Handle;
}

// Every other subsection but the unit is a sensor, of a kind named in it or of none.
bool isSensor(const std::string& name)
{
    const SubsectionKind kind = kindOfSubsection(name);
    return kind != SubsectionKind::TemperatureUnit && kind != SubsectionKind::Handle;
}

// The names a subsection knows its sensor by.
constexpr std::array<const char*, 3> kNameAttributes{"Default Name", "Factory Name",
                                                     "Configure Name"};

std::optional<std::string> attribute(const Attributes& data, const char* name)
{
    const auto found = data.find(name);
    return found == data.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// Why a sensor list cannot be walked as sensor entries; empty when it can.
std::string unreadableList(const JsonValue& list)
{
    if (list.is_object() && list.empty())
        return ""; // a PDU the chain does not have: no sensors
    if (!list.is_array())
        return "the sensor list is not a list";
    // One bad entry refuses the whole list, so findSensor() and sensor() can read these three
    // members unchecked. Each key is tested before it is read, because operator[] on a const JSON
    // object must not be given a missing key.
    for (const JsonValue& entry : list)
        if (!entry.is_object() || !entry.contains("type") || !entry.contains(SENSOR_LIST_NAME) ||
            !entry.contains(SENSOR_LIST_INDEX) || !entry["type"].is_number_integer() ||
            !entry[SENSOR_LIST_NAME].is_string() || !entry[SENSOR_LIST_INDEX].is_number_integer())
            return "a sensor list entry is not a sensor: " + entry.dump();
    return "";
}

// The first entry of the kind whose name is one the subsection gives.
const JsonValue* findSensor(const JsonValue& list, const SensorKindWord& kind,
                            const Attributes& data)
{
    // The empty object of an absent PDU passes unreadableList() and ends here, so its sensors
    // count as failed settings and the section goes on.
    if (!list.is_array())
        return nullptr;
    // The list's order decides before the attributes' order: an earlier entry that bears the
    // Configure Name wins over a later one that bears the Default Name. The result points into the
    // list, which must outlive it.
    for (const JsonValue& entry : list) {
        if (entry["type"] != kind.listType)
            continue;
        for (const char* name : kNameAttributes)
            if (const auto known = attribute(data, name);
                known && entry[SENSOR_LIST_NAME] == *known)
                return &entry;
    }
    return nullptr;
}

// SettingFailed adds one to the count and the walk goes on. SectionFailed stops it, and sensor()
// has by then called access.restore() itself.
enum class Outcome { Done, SettingFailed, SectionFailed };

struct SensorWalk
{
    ostrelJsonInterface& json;
    const ostrelSnmpInterface& snmp;
    TemporarySnmpAccess& access;
    const std::string& ipaddr;

    Outcome sensor(const std::string& name, const Attributes& data);
    bool rename(const SensorKindWord& kind, int pdu, const std::string& current,
                const Attributes& data);
};

// The SNMP offset of the sensor named `current` on the PDU; absent when none shows it.
std::optional<int> snmpOffset(const ostrelSnmpInterface& snmp, const SensorKindWord& kind, int pdu,
                              const std::string& current)
{
    for (int offset = 1; offset <= kind.maxOffset; ++offset) {
        // A read that fails is passed over like a name that differs, so a gap in the table does
        // not end the search.
        const Result<std::string> read =
            snmp.getSensorName(std::string_view(kind.snmpKey), pdu, offset);
        if (read.status == 0 && read.value == current)
            return offset;
    }
    return std::nullopt;
}

// Gives the sensor its configured or factory name; false when the PDU did not take it.
bool SensorWalk::rename(const SensorKindWord& kind, int pdu, const std::string& current,
                        const Attributes& data)
{
    std::optional<std::string> wanted = attribute(data, "Configure Name");
    if (!wanted || *wanted == current)
        wanted = attribute(data, "Factory Name");
    // Having no other name to give counts as success, without a search or a write over SNMP.
    if (!wanted || *wanted == current)
        return true;
    // The SNMP table is addressed by kind, PDU and offset, so the place is searched for by the
    // name the sensor still bears; the index from the web list is not used for it.
    const std::optional<int> offset = snmpOffset(snmp, kind, pdu, current);
    if (!offset) {
        lbt::logError(ipaddr, fmt::format("{}: sensor {} of PDU {} not found over SNMP; it keeps "
                                          "its name",
                                          kName, current, pdu));
        return false;
    }
    if (snmp.setSensorName(std::string_view(kind.snmpKey), pdu, *offset, *wanted) == 0)
        return true;
    lbt::logError(ipaddr, std::string(kName) + ": snmp.setSensorName() failed");
    return false;
}

Outcome SensorWalk::sensor(const std::string& name, const Attributes& data)
{
    lbt::myPrint(name);
    const SensorKindWord* kind = kindOf(name);
    if (!kind) {
        lbt::logDebug(ipaddr, "Unknown Sensor type " + name);
        return Outcome::Done;
    }
    // at() throws when the subsection has no PDU Instance; the catch in configureSensorSection
    // then logs the subsection's name and ends the section.
    const int pdu = wholeNumber(data.at("PDU Instance"));
    const Result<JsonValue> list = getSensorList(json, pdu);
    if (list.status != 0) {
        lbt::logError(ipaddr, std::string(kName) + ": json.getSensorList() failed");
        // Must happen before this return, as the caller leaves on SectionFailed without
        // closeAccess().
        access.restore("configureSensorSection: cleanup1: json.setV1User() failed");
        return Outcome::SectionFailed;
    }
    if (const std::string why = unreadableList(list.value); !why.empty()) {
        lbt::logError(ipaddr, std::string(kName) +
                                  ": Sensor configuration is only supported on PDU Firmware "
                                  "v3.1.10 and newer.\n" +
                                  why);
        access.restore("configureSensorSection: cleanup2: json.setV1User() failed");
        return Outcome::SectionFailed;
    }
    const JsonValue* found = findSensor(list.value, *kind, data);
    if (!found) {
        lbt::logError(ipaddr, fmt::format("{}: Sensor {} not found", kName,
                                          attribute(data, "Default Name").value_or(name)));
        return Outcome::SettingFailed;
    }
    const std::string current = (*found)[SENSOR_LIST_NAME].get<std::string>();
    const int id = (*found)[SENSOR_LIST_INDEX].get<int>();
    lbt::logInfo(ipaddr, "    Updating Sensor: " + current);
    // A failed rename does not stop the alarm step, which addresses the sensor by PDU and index.
    // If both fail, the sensor still counts as one failed setting.
    bool applied = rename(*kind, pdu, current, data);
    const int alarm = std::string_view(kind->word) == "Door"
                          ? setSensorDoor(json, data, pdu, id)
                          : setSensorThresholds(json, data, pdu, id, kind->word);
    if (alarm != 0) {
        lbt::logError(ipaddr, std::string(kName) + ": json.setSenor() failed");
        applied = false;
    }
    return applied ? Outcome::Done : Outcome::SettingFailed;
}

int aisleOf(const std::string& name)
{
    return nameHasWord(name, "COLD") ? COLD_AISLE : HOT_AISLE;
}

} // namespace

// Harnesses first, then the sensors in workbook order, the unit last, so that limits are
// taken in the unit the PDU used before the run. An error inside those steps ends them
// and fails the section, after the temporary SNMP access is put back.
SectionResult configureSensorSection(const Section& section, const std::string& ipaddr,
                                     bool isHttps, const std::string& username,
                                     const std::string& password)
{
    HandlerSession session(kName, ipaddr, isHttps, username, password);
    if (const int status = session.login(); status != 0)
        return {status, username, password};
    TemporarySnmpAccess access(session.json(), kName);
    if (openAccess(session, access) != 0)
        return {-1, username, password};
    const ostrelSnmpInterface snmp = access.snmp();
    SensorWalk walk{session.json(), snmp, access, ipaddr};
    int failed = 0;
    int status = 0;
    std::string current;
    try {
        for (const auto& [name, data] : section) {
            if (!isHandle(name))
                continue;
            current = name;
            // The comparison adds 0 or 1 whatever the code is; adding the codes themselves would
            // let a -1 lower the count.
            failed += setSensorHarness(session.json(), getPDUInstance(name), aisleOf(name),
                                       data.at("HARNESS")) != 0;
            timing::sleepFor(kPauseAfterHarness);
        }
        for (const auto& [name, data] : section) {
            if (!isSensor(name))
                continue;
            current = name;
            const Outcome outcome = walk.sensor(name, data);
            if (outcome == Outcome::SectionFailed)
                return {-1, username, password, failed};
            failed += outcome == Outcome::SettingFailed;
        }
        if (const auto unit = section.find(kTemperatureUnit); unit != section.end()) {
            current = kTemperatureUnit;
            failed += setSensorUnits(session.json(), unit->second.at("Scale")) != 0;
        }
    } catch (const std::exception& e) {
        lbt::logError(ipaddr, fmt::format("{}: Exception while processing {}\n{}", kName, current,
                                          exceptionTrace(e)));
        // Control goes on to closeAccess(), so the failures counted before the exception are still
        // passed on with the -1.
        status = -1;
    }
    return closeAccess(session, access, "configureSensorSection: cleanup3: json.setV1User() failed",
                       {status, username, password, failed});
}

} // namespace ostrel::lbt
