// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The configuration pages of the phase, PDU and sensor alarm thresholds, the sensor list,
// the sensor harness and the temperature unit. The read pages answer from the chain
// entries (sensors and handles as the SNMP tables serve them); a write page checks its
// post as the PDU does (every member present and of its type, a known PDU, phase, sensor
// or handle, limits the PDU can hold, flags 0 or 1) and refuses it with 400 and nothing
// changed, or keeps it and journals what it stored.

#include "firmwareImage.h"
#include "pduState.h"
#include "simMib.h"
#include "webPageKit.h"
#include "webPages.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::sim {

namespace {

constexpr long long kMaxDelaySeconds = 3600;
constexpr int kCelsius = 0;
constexpr int kFahrenheit = 1;

// ---- posted values ----

// ---- the chain ----

std::size_t pduCount(const Json& state)
{
    const Json& chain = child(state, "chain");
    if (!chain.is_array())
        return 0;
    return member<bool>(state, "settling", false) && !chain.empty() ? 1 : chain.size();
}

// The chain entry that a posted "pduid" (from 1) names, or null.
Json* unitOf(Json& state, const Json& pduid)
{
    if (!integerIn(pduid, 1, static_cast<long long>(pduCount(state))))
        return nullptr;
    return &state["chain"][pduid.get<std::size_t>() - 1];
}

Json* phaseOf(Json& unit, const Json& phase)
{
    const Json& phases = child(unit, "phases");
    if (!phases.is_array() || !integerIn(phase, 1, static_cast<long long>(phases.size())))
        return nullptr;
    return &unit["phases"][phase.get<std::size_t>() - 1];
}

// ---- threshold objects of phases and PDUs ----

constexpr std::array<const char*, 10> kThresholdMembers{
    "cblowcritical", "cblowwarning", "cbupcritical", "cbupwarning", "lowcritical",
    "lowwarning",    "upcritical",   "upwarning",    "threshold",   "delay"};

constexpr std::array<const char*, 5> kEnergyMembers{"ectrl", "euc", "euw", "edetla", "edelay"};

struct AlarmKind
{
    const char* member;  // of the phase or PDU entry
    long long highest;   // the largest limit the PDU holds, in thousandths of the unit
    const char* setPage; // for the journal
};

constexpr AlarmKind kPhaseCurrent{"currentAlarm", 100'000, "xhripscurrentalarmset.jsp"};
constexpr AlarmKind kPhaseVoltage{"voltageAlarm", 400'000, "xhripsvoltagealarmset.jsp"};
constexpr AlarmKind kPhaseActPower{"activePowerAlarm", 100'000'000, "xhripactpwralarmset"};
constexpr AlarmKind kPhaseAppPower{"apparentPowerAlarm", 100'000'000, "xhripapppwralarmset"};
constexpr AlarmKind kPduPower{"powerAlarm", 100'000'000, "xhrpdualarmset.jsp"};

// The entry's alarm object with the defaults for what it lacks (a fleet may list phases
// or PDUs without them).
Json alarmOf(const Json& holder, const char* name, const Json& defaults)
{
    Json alarm = defaults.at(name);
    const Json& stored = child(holder, name);
    for (const auto& [key, value] : alarm.items())
        if (stored.contains(key))
            value = stored[key];
    return alarm;
}

Json phaseAlarm(const Json& phase, const AlarmKind& kind)
{
    return alarmOf(phase, kind.member, defaultPhaseAlarms());
}

Json pduAlarm(const Json& unit, const char* name)
{
    return alarmOf(unit, name, defaultPduAlarms());
}

// The ten threshold members of a post, each of its type and range, the limits in order.
bool validThresholds(const Json& body, long long highest)
{
    for (const char* name : {"cblowcritical", "cblowwarning", "cbupcritical", "cbupwarning"})
        if (!flag01(child(body, name)))
            return false;
    for (const char* name : {"lowcritical", "lowwarning", "upwarning", "upcritical", "threshold"})
        if (!integerIn(child(body, name), 0, highest))
            return false;
    if (!integerIn(child(body, "delay"), 0, kMaxDelaySeconds))
        return false;
    return body["lowcritical"] <= body["lowwarning"] && body["lowwarning"] <= body["upwarning"] &&
           body["upwarning"] <= body["upcritical"];
}

Json pickMembers(const Json& body, std::span<const char* const> names)
{
    Json picked = Json::object();
    for (const char* name : names)
        picked[name] = body[name];
    return picked;
}

Json withIds(Json ids, const Json& alarm)
{
    ids.update(alarm);
    return ids;
}

// ---- phase thresholds ----

// The alarm object of one phase, addressed by "pduid" and "phase".
WebAnswer phaseGet(PageCall& call, const AlarmKind& kind)
{
    Json* unit = unitOf(call.state, child(call.body, "pduid"));
    Json* phase = unit ? phaseOf(*unit, child(call.body, "phase")) : nullptr;
    if (!phase)
        return errorAnswer(400, "no such PDU or phase");
    return jsonAnswer(withIds({{"pduid", call.body["pduid"]}, {"phase", call.body["phase"]}},
                              phaseAlarm(*phase, kind)));
}

// One entry per PDU: the alarm objects of its phases, in phase order.
WebAnswer phasesOfEveryPdu(PageCall& call, const AlarmKind& kind)
{
    Json answer = Json::array();
    for (std::size_t i = 0; i < pduCount(call.state); ++i) {
        Json phases = Json::array();
        const Json& list = child(call.state["chain"][i], "phases");
        for (std::size_t k = 0; list.is_array() && k < list.size(); ++k)
            phases.push_back(
                withIds({{"pduid", i + 1}, {"phase", k + 1}}, phaseAlarm(list[k], kind)));
        answer.push_back(std::move(phases));
    }
    return jsonAnswer(answer);
}

WebAnswer phaseSet(PageCall& call, const AlarmKind& kind)
{
    Json* unit = unitOf(call.state, child(call.body, "pduid"));
    Json* phase = unit ? phaseOf(*unit, child(call.body, "phase")) : nullptr;
    if (!phase)
        return errorAnswer(400, "no such PDU or phase");
    if (!validThresholds(call.body, kind.highest))
        return errorAnswer(400, "invalid threshold settings");
    (*phase)[kind.member] = pickMembers(call.body, kThresholdMembers);
    call.journal = {{"page", kind.setPage},
                    {"pduid", call.body["pduid"]},
                    {"phase", call.body["phase"]},
                    {"alarm", (*phase)[kind.member]}};
    return jsonAnswer(Json::object());
}

WebAnswer currentAlarmGetPage(PageCall& call)
{
    return phaseGet(call, kPhaseCurrent);
}
WebAnswer currentAlarmSetPage(PageCall& call)
{
    return phaseSet(call, kPhaseCurrent);
}
WebAnswer voltageAlarmGetPage(PageCall& call)
{
    return phaseGet(call, kPhaseVoltage);
}
WebAnswer voltageAlarmSetPage(PageCall& call)
{
    return phaseSet(call, kPhaseVoltage);
}
WebAnswer actPowerAlarmGetPage(PageCall& call)
{
    return phasesOfEveryPdu(call, kPhaseActPower);
}
WebAnswer actPowerAlarmSetPage(PageCall& call)
{
    return phaseSet(call, kPhaseActPower);
}
WebAnswer appPowerAlarmGetPage(PageCall& call)
{
    return phasesOfEveryPdu(call, kPhaseAppPower);
}
WebAnswer appPowerAlarmSetPage(PageCall& call)
{
    return phaseSet(call, kPhaseAppPower);
}

// ---- PDU power and energy thresholds ----

// One entry per PDU: "pduid", the power threshold members, the energy members.
WebAnswer pduAlarmGetPage(PageCall& call)
{
    Json answer = Json::array();
    for (std::size_t i = 0; i < pduCount(call.state); ++i) {
        const Json& unit = call.state["chain"][i];
        Json entry = withIds({{"pduid", i + 1}}, pduAlarm(unit, kPduPower.member));
        entry.update(pduAlarm(unit, "energyAlarm"));
        answer.push_back(std::move(entry));
    }
    return jsonAnswer(answer);
}

WebAnswer pduPowerAlarmSetPage(PageCall& call)
{
    Json* unit = unitOf(call.state, child(call.body, "pduid"));
    if (!unit)
        return errorAnswer(400, "no such PDU");
    if (!validThresholds(call.body, kPduPower.highest))
        return errorAnswer(400, "invalid threshold settings");
    (*unit)[kPduPower.member] = pickMembers(call.body, kThresholdMembers);
    call.journal = {{"page", kPduPower.setPage},
                    {"pduid", call.body["pduid"]},
                    {"alarm", (*unit)[kPduPower.member]}};
    return jsonAnswer(Json::object());
}

// "ectrl": bit 1 the upper critical, bit 2 the upper warning limit, set when enabled.
bool validEnergy(const Json& body)
{
    if (!integerIn(child(body, "ectrl"), 0, 3) ||
        !integerIn(child(body, "edelay"), 0, kMaxDelaySeconds))
        return false;
    for (const char* name : {"euc", "euw", "edetla"})
        if (!integerIn(child(body, name), 0, std::numeric_limits<std::int32_t>::max()))
            return false;
    return body["euw"] <= body["euc"] || body["euc"] == 0;
}

// The page takes back the whole entry of "pdu_alarm_get" and keeps its energy members;
// the power members riding along are checked as the power page checks them, and a
// member the entry does not have is refused.
bool validRidingPowerMembers(const Json& body)
{
    for (const auto& [name, value] : body.items()) {
        const bool energy =
            std::find(kEnergyMembers.begin(), kEnergyMembers.end(), name) != kEnergyMembers.end();
        if (name == "cookie" || name == "pduid" || energy)
            continue;
        if (std::find(kThresholdMembers.begin(), kThresholdMembers.end(), name) ==
            kThresholdMembers.end())
            return false;
        const bool valid = name.starts_with("cb") ? flag01(value)
                           : name == "delay"      ? integerIn(value, 0, kMaxDelaySeconds)
                                                  : integerIn(value, 0, kPduPower.highest);
        if (!valid)
            return false;
    }
    return true;
}

WebAnswer pduEnergyAlarmSetPage(PageCall& call)
{
    Json* unit = unitOf(call.state, child(call.body, "pduid"));
    if (!unit)
        return errorAnswer(400, "no such PDU");
    if (!validEnergy(call.body) || !validRidingPowerMembers(call.body))
        return errorAnswer(400, "invalid energy threshold settings");
    (*unit)["energyAlarm"] = pickMembers(call.body, kEnergyMembers);
    call.journal = {{"page", "xhrpduKWHalarmset.jsp"},
                    {"pduid", call.body["pduid"]},
                    {"alarm", (*unit)["energyAlarm"]}};
    return jsonAnswer(Json::object());
}

// ---- sensors ----

// The sensors the web pages list: the temperature, humidity and door sensors of the SNMP
// tables, numbered on their PDU ("id" from 1) in that order.
struct SensorKind
{
    const char* member; // of "sensors"
    int type;           // "type" in the lists
    const char* table;  // the SNMP table, for the thresholds it serves
    long long lowest, highest;
};

constexpr std::array<SensorKind, 3> kSensorKinds{{{"temperature", 1, "4.2.1", -40, 257},
                                                  {"humidity", 2, "4.3.1", 0, 100},
                                                  {"door", 3, "4.4.1", 0, 0}}};
const SensorKind& kTemperature = kSensorKinds[0];
const SensorKind& kHumidity = kSensorKinds[1];
const SensorKind& kDoor = kSensorKinds[2];

struct SensorRef
{
    const SensorKind* kind;
    std::size_t number; // from 1 within its SNMP table
    int id;
};

std::vector<SensorRef> sensorsOf(const Json& unit)
{
    std::vector<SensorRef> refs;
    const Json& sensors = child(unit, "sensors");
    for (const SensorKind& kind : kSensorKinds) {
        const Json& list = child(sensors, kind.member);
        for (std::size_t k = 0; list.is_array() && k < list.size(); ++k)
            refs.push_back({&kind, k + 1, static_cast<int>(refs.size()) + 1});
    }
    return refs;
}

Json& sensorEntry(Json& unit, const SensorRef& ref)
{
    return unit["sensors"][ref.kind->member][ref.number - 1];
}

// The sensor of the given kind that a posted "sensorid" names, or none.
std::optional<SensorRef> postedSensor(const Json& unit, const Json& id, const SensorKind& kind)
{
    for (const SensorRef& ref : sensorsOf(unit))
        if (integerIn(id, ref.id, ref.id) && ref.kind == &kind)
            return ref;
    return std::nullopt;
}

// A threshold column as the SNMP agent serves it (member, stored value or default).
long long snmpColumn(const Json& state, const SensorRef& ref, std::size_t pdu, int column)
{
    const std::string oid = std::string(mib::kRootOid) + "." + ref.kind->table + "." +
                            std::to_string(column) + "." + std::to_string(pdu) + "." +
                            std::to_string(ref.number);
    return mib::get(state, *ber::parseOid(oid), {}).number;
}

// The SNMP threshold columns and their control bit (set: the limit is off).
struct ThresholdColumn
{
    const char* value;  // member of the alarm list
    const char* enable; // member of the alarm list
    const char* posted; // member of the set pages
    const char* flag;   // member of the set pages
    const char* key;    // member of the sensor entry
    int column;
    int offBit;
};

constexpr std::array<ThresholdColumn, 4> kSensorThresholds{{
    {"up_critical", "enable_up_critical", "upcritical", "cbupcritical", "upCritical", 9, 1},
    {"up_warning", "enable_up_warning", "upwarning", "cbupwarning", "upWarning", 8, 2},
    {"low_warning", "enable_low_warning", "lowwarning", "cblowwarning", "lowWarning", 6, 4},
    {"low_critical", "enable_low_critical", "lowcritical", "cblowcritical", "lowCritical", 7, 8},
}};
constexpr int kControlColumn = 10;

Json listEntry(std::size_t pdu, const SensorRef& ref, const Json& sensor)
{
    return {{"pduid", pdu},
            {"id", ref.id},
            {"type", ref.kind->type},
            {"name", member<std::string>(sensor, "name", "")},
            {"value", member<double>(sensor, "value", 0.0)}};
}

Json alarmEntry(const Json& state, std::size_t pdu, const SensorRef& ref, const Json& sensor)
{
    Json entry = listEntry(pdu, ref, sensor);
    if (ref.kind == &kDoor) {
        entry["cbswitch"] = member<bool>(sensor, "alarmEnabled", false) ? 1 : 0;
        entry["switch"] = member<bool>(sensor, "alarmWhenOpen", true) ? 1 : 0;
        return entry;
    }
    const long long control = snmpColumn(state, ref, pdu, kControlColumn);
    for (const ThresholdColumn& column : kSensorThresholds) {
        entry[column.value] = snmpColumn(state, ref, pdu, column.column);
        entry[column.enable] = (control & column.offBit) ? 0 : 1;
    }
    entry["delay"] = member<long long>(sensor, "alarmDelay", 0);
    entry["threshold"] = member<long long>(sensor, "resetThreshold", 1);
    return entry;
}

using EntryOf = Json (*)(const Json& state, std::size_t pdu, const SensorRef&, const Json&);

Json listOfPdu(Json& state, std::size_t pdu, EntryOf entryOf)
{
    Json& unit = state["chain"][pdu - 1];
    Json list = Json::array();
    for (const SensorRef& ref : sensorsOf(unit))
        list.push_back(entryOf(state, pdu, ref, sensorEntry(unit, ref)));
    return list;
}

bool pduidsRefused(const Json& state)
{
    return !member<bool>(child(state, "web"), "sensorListsByPdu", true);
}

// The first release whose sensor pages answer one PDU's list when asked with "pduid";
// the ones before answer every PDU's list whatever they are asked.
constexpr const char* kFirstPerPduSensorLists = "3.1.10";

bool oldSensorLists(const Json& state)
{
    const Json& chain = child(state, "chain");
    const std::string firmware =
        chain.is_array() && !chain.empty() ? member<std::string>(chain[0], "firmware", "") : "";
    return member<bool>(child(state, "web"), "oldSensorLists",
                        !firmware.empty() &&
                            compareVersions(firmware, kFirstPerPduSensorLists) < 0);
}

// With "pduid": the PDU's list; without (and on old firmware): one list per PDU.
WebAnswer sensorListAnswer(PageCall& call, EntryOf entryOf)
{
    const Json& pduid = child(call.body, "pduid");
    if (!pduid.is_null() && !oldSensorLists(call.state)) {
        if (pduidsRefused(call.state) || !unitOf(call.state, pduid))
            return errorAnswer(400, "no such PDU");
        return jsonAnswer(listOfPdu(call.state, pduid.get<std::size_t>(), entryOf));
    }
    Json answer = Json::array();
    for (std::size_t pdu = 1; pdu <= pduCount(call.state); ++pdu)
        answer.push_back(listOfPdu(call.state, pdu, entryOf));
    return jsonAnswer(answer);
}

WebAnswer sensorsGetPage(PageCall& call)
{
    return sensorListAnswer(call, [](const Json&, std::size_t pdu, const SensorRef& ref,
                                     const Json& sensor) { return listEntry(pdu, ref, sensor); });
}

WebAnswer sensorsAlarmGetPage(PageCall& call)
{
    return sensorListAnswer(call, alarmEntry);
}

bool validSensorThresholds(const Json& body, const SensorKind& kind)
{
    for (const ThresholdColumn& column : kSensorThresholds)
        if (!flag01(child(body, column.flag)) ||
            !integerIn(child(body, column.posted), kind.lowest, kind.highest))
            return false;
    if (!integerIn(child(body, "delay"), 0, kMaxDelaySeconds) ||
        !integerIn(child(body, "threshold"), 0, kind.highest - kind.lowest))
        return false;
    return body["lowcritical"] <= body["lowwarning"] && body["lowwarning"] <= body["upwarning"] &&
           body["upwarning"] <= body["upcritical"];
}

WebAnswer sensorAlarmSet(PageCall& call, const SensorKind& kind, const char* page)
{
    Json* unit = unitOf(call.state, child(call.body, "pduid"));
    const auto ref = unit ? postedSensor(*unit, child(call.body, "sensorid"), kind) : std::nullopt;
    if (!ref)
        return errorAnswer(400, "no such sensor");
    if (!validSensorThresholds(call.body, kind))
        return errorAnswer(400, "invalid sensor threshold settings");
    Json& sensor = sensorEntry(*unit, *ref);
    long long control = 0;
    for (const ThresholdColumn& column : kSensorThresholds) {
        sensor[column.key] = call.body[column.posted];
        control |= call.body[column.flag] == 0 ? column.offBit : 0;
    }
    sensor["thresholdControl"] = control;
    sensor["alarmDelay"] = call.body["delay"];
    sensor["resetThreshold"] = call.body["threshold"];
    call.journal = {
        {"page", page},
        {"pduid", call.body["pduid"]},
        {"sensorid", call.body["sensorid"]},
        {"alarm", alarmEntry(call.state, call.body["pduid"].get<std::size_t>(), *ref, sensor)}};
    return jsonAnswer(Json::object());
}

WebAnswer temperatureAlarmSetPage(PageCall& call)
{
    return sensorAlarmSet(call, kTemperature, "xhrsensortempalarmset.jsp");
}

WebAnswer humidityAlarmSetPage(PageCall& call)
{
    return sensorAlarmSet(call, kHumidity, "xhrsensorhumalarmset.jsp");
}

// "cbswitch" 1: the door raises an alarm; "switch" 1: when it opens, 0: when it closes.
WebAnswer doorAlarmSetPage(PageCall& call)
{
    Json* unit = unitOf(call.state, child(call.body, "pduid"));
    const auto ref = unit ? postedSensor(*unit, child(call.body, "sensorid"), kDoor) : std::nullopt;
    if (!ref)
        return errorAnswer(400, "no such sensor");
    if (!flag01(child(call.body, "cbswitch")) || !flag01(child(call.body, "switch")))
        return errorAnswer(400, "invalid door alarm settings");
    Json& sensor = sensorEntry(*unit, *ref);
    sensor["alarmEnabled"] = call.body["cbswitch"] == 1;
    sensor["alarmWhenOpen"] = call.body["switch"] == 1;
    call.journal = {{"page", "xhrsensordooralarmset.jsp"},
                    {"pduid", call.body["pduid"]},
                    {"sensorid", call.body["sensorid"]},
                    {"alarmEnabled", sensor["alarmEnabled"]},
                    {"alarmWhenOpen", sensor["alarmWhenOpen"]}};
    return jsonAnswer(Json::object());
}

// ---- handles and their harness ----

constexpr int kDefaultHarness = 2; // no sensors on the harness

bool knownHarness(const Json& value)
{
    return integerIn(value, 2, 2) || integerIn(value, 4, 4) || integerIn(value, 6, 6);
}

// The handle of the PDU on the given aisle (1 cold, 0 hot), or null.
Json* handleOn(Json& unit, const Json& aisle)
{
    const Json& handles = child(child(unit, "sensors"), "hid");
    for (std::size_t k = 0; handles.is_array() && k < handles.size(); ++k)
        if (aisle == member<long long>(handles[k], "aisle", 1))
            return &unit["sensors"]["hid"][k];
    return nullptr;
}

WebAnswer harnessGetPage(PageCall& call)
{
    Json answer = Json::array();
    for (std::size_t i = 0; i < pduCount(call.state); ++i) {
        const Json& handles = child(child(call.state["chain"][i], "sensors"), "hid");
        for (std::size_t k = 0; handles.is_array() && k < handles.size(); ++k)
            answer.push_back(
                {{"pduid", i + 1},
                 {"aisle", member<long long>(handles[k], "aisle", 1)},
                 {"harness_conf", member<long long>(handles[k], "harness", kDefaultHarness)}});
    }
    return jsonAnswer(answer);
}

WebAnswer harnessSetPage(PageCall& call)
{
    Json* unit = unitOf(call.state, child(call.body, "pduid"));
    const Json& aisle = child(call.body, "aisle");
    Json* handle = unit && flag01(aisle) ? handleOn(*unit, aisle) : nullptr;
    if (!handle)
        return errorAnswer(400, "no such handle");
    if (!knownHarness(child(call.body, "harness_conf")))
        return errorAnswer(400, "unknown harness");
    (*handle)["harness"] = call.body["harness_conf"];
    call.journal = {{"page", "xhrsetharnessconf"},
                    {"pduid", call.body["pduid"]},
                    {"aisle", aisle},
                    {"harness", call.body["harness_conf"]}};
    return jsonAnswer(Json::object());
}

// ---- temperature unit ----

// The unit is a setting of each account; "admin" always exists, beside the login user.
WebAnswer temperatureUnitPage(PageCall& call)
{
    const Json& user = child(call.body, "username");
    const bool known = user == "admin" || user == member<std::string>(call.state, "user", "admin");
    if (!user.is_string() || !known)
        return errorAnswer(400, "no such user");
    if (!integerIn(child(call.body, "temperature"), kCelsius, kFahrenheit))
        return errorAnswer(400, "temperature must be 0 or 1");
    objectMember(call.state, "temperatureUnits")[user.get<std::string>()] =
        call.body["temperature"];
    call.journal = {{"page", "xhrchangeTemperature.jsp"},
                    {"username", user},
                    {"temperature", call.body["temperature"]}};
    return jsonAnswer(Json::object());
}

constexpr std::array kPages{
    WebPage{"xhripscurrentalarmget.jsp", currentAlarmGetPage, true},
    WebPage{"xhripscurrentalarmset.jsp", currentAlarmSetPage, true},
    WebPage{"xhripsvoltagealarmget.jsp", voltageAlarmGetPage, true},
    WebPage{"xhripsvoltagealarmset.jsp", voltageAlarmSetPage, true},
    WebPage{"xhripactpwralarmget", actPowerAlarmGetPage, true},
    WebPage{"xhripactpwralarmset", actPowerAlarmSetPage, true},
    WebPage{"xhripapppwralarmget", appPowerAlarmGetPage, true},
    WebPage{"xhripapppwralarmset", appPowerAlarmSetPage, true},
    WebPage{"pdu_alarm_get", pduAlarmGetPage, true},
    WebPage{"xhrpdualarmset.jsp", pduPowerAlarmSetPage, true},
    WebPage{"xhrpduKWHalarmset.jsp", pduEnergyAlarmSetPage, true},
    WebPage{"sensors_get", sensorsGetPage, true},
    WebPage{"sensors_alarm_get", sensorsAlarmGetPage, true},
    WebPage{"xhrsensortempalarmset.jsp", temperatureAlarmSetPage, true},
    WebPage{"xhrsensorhumalarmset.jsp", humidityAlarmSetPage, true},
    WebPage{"xhrsensordooralarmset.jsp", doorAlarmSetPage, true},
    WebPage{"xhrgetharnessconf", harnessGetPage, true},
    WebPage{"xhrsetharnessconf", harnessSetPage, true},
    WebPage{"xhrchangeTemperature.jsp", temperatureUnitPage, true},
};

} // namespace

std::span<const WebPage> alarmPages()
{
    return kPages;
}

} // namespace ostrel::sim
