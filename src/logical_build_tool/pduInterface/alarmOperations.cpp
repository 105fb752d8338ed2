// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/pduInterface/alarmOperations.h"

#include "logical_build_tool/pduInterface/readChangeWrite.h"
#include "logical_build_tool/utils.h"
#include "ostrel/clients/transportErrors.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace ostrel::lbt {

namespace {

// Turns workbook attributes into the JSON objects that set a PDU's alarm limits and sensor
// options, and posts them. The threshold and door setters read the PDU's current values, lay the
// attributes over them and post the result, so a setting the workbook omits keeps its value; the
// units and harness setters post without reading. Tables pair attribute texts with JSON members,
// and page names come mostly from the session's operate table. A failed read or post prints a
// message and returns -1, while an answer lacking a needed member throws ProtocolError before
// anything is posted. No state is kept between calls.
constexpr long long kLimitScale = 1000; // phase and PDU limits are written in thousandths

// ---- attribute tables ----

// A limit or delay attribute and the member it sets.
struct NumberRule
{
    std::string_view attribute;
    const char* member;
    bool scaled; // times the multiplier
};

// A check box and the member it sets.
struct FlagRule
{
    // The rule does not hold the number that stands for "on", because the pages differ:
    // setcommonConfig writes 0 for a checked box, applySensorAttribute writes 1.
    std::string_view attribute;
    const char* member;
};

constexpr std::array<FlagRule, 4> kThresholdFlags{{{"LCL Enabled", "cblowcritical"},
                                                   {"LWL Enabled", "cblowwarning"},
                                                   {"UCL Enabled", "cbupcritical"},
                                                   {"UWL Enabled", "cbupwarning"}}};

// The delay is the one unscaled entry: with a multiplier of 1000, a limit of 16 is written as
// 16000, but an "Alarm State Change" of 5 stays 5.
constexpr std::array<NumberRule, 6> kThresholdNumbers{
    {{"Lower Critical Limit", "lowcritical", true},
     {"Lower Warning Limit", "lowwarning", true},
     {"Upper Critical Limit", "upcritical", true},
     {"Upper Warning Limit", "upwarning", true},
     {"Reset Threshold", "threshold", true},
     {"Alarm State Change", "delay", false}}};

// Three texts here also stand in kThresholdNumbers with other members, so the two tables cannot be
// merged: the attribute text alone does not tell which page is meant.
constexpr std::array<NumberRule, 4> kEnergyNumbers{{{"Upper Critical Limit", "euc", true},
                                                    {"Upper Warning Limit", "euw", true},
                                                    {"Reset Threshold", "edetla", true},
                                                    {"Alarm State Change", "edelay", false}}};

// "ectrl" bits, set while the limit is enabled.
constexpr std::array<std::pair<std::string_view, long long>, 2> kEnergyBits{
    {{"UCL Enabled", 1}, {"UWL Enabled", 2}}};

// Sensor pages: the same check boxes, 1 for on; the limits unscaled.
constexpr std::array<FlagRule, 4> kSensorFlags{{{"UCL Enabled", "cbupcritical"},
                                                {"UWL Enabled", "cbupwarning"},
                                                {"LWL Enabled", "cblowwarning"},
                                                {"LCL Enabled", "cblowcritical"}}};

// There is no entry for a reset threshold or a delay, since setSensorThresholds writes fixed
// values for both.
constexpr std::array<NumberRule, 4> kSensorNumbers{
    {{"Upper Critical Limit", "upcritical", false},
     {"Upper Warning Limit", "upwarning", false},
     {"Lower Warning Limit", "lowwarning", false},
     {"Lower Critical Limit", "lowcritical", false}}};

// The sensor alarm list's members and the set page's members they become.
constexpr std::array<std::pair<const char*, const char*>, 8> kSensorAlarmCopies{{
    {"up_critical", "upcritical"},
    {"enable_up_critical", "cbupcritical"},
    {"up_warning", "upwarning"},
    {"enable_up_warning", "cbupwarning"},
    {"low_warning", "lowwarning"},
    {"enable_low_warning", "cblowwarning"},
    {"low_critical", "lowcritical"},
    {"enable_low_critical", "cblowcritical"},
}};

// setPDUPowerThreshold copies exactly these members into a new object. A name added here must also
// be in the PDU's answer, or memberOf throws and no power threshold can be set.
constexpr std::array<const char*, 10> kPowerMembers{
    "cblowcritical", "cblowwarning", "cbupcritical", "cbupwarning", "lowcritical",
    "lowwarning",    "upcritical",   "upwarning",    "threshold",   "delay"};

// Matches the whole text, case included. The pointer leads into the table passed in, so the table
// must outlive it; the constexpr tables above do.
template <class Rule, std::size_t N>
const Rule* findRule(const std::array<Rule, N>& rules, const std::string& attribute)
{
    auto found = std::find_if(rules.begin(), rules.end(),
                              [&](const Rule& rule) { return rule.attribute == attribute; });
    return found == rules.end() ? nullptr : &*found;
}

// Applies one number rule; false when `attribute` has none.
template <std::size_t N>
bool applyNumber(const std::array<NumberRule, N>& rules, const std::string& attribute,
                 const std::string& value, long long multiplier, JsonValue& object)
{
    const NumberRule* rule = findRule(rules, attribute);
    if (!rule)
        return false;
    // Converted only once a rule is found, so the value of an unknown attribute, which may be any
    // text, is never read as a number.
    const long long number = getIntValue(value);
    object[rule->member] = rule->scaled ? number * multiplier : number;
    return true;
}

// ---- answers ----

// Element `instance` - 1 of a list answer, or null when it has none.
const JsonValue* entryOf(const JsonValue& list, int instance)
{
    // The test for less than 1 matters for 0: it is not above the size, and 0 - 1 as an unsigned
    // index would wrap to the largest value. An answer that is not a list, such as an empty
    // object, also gives null.
    if (!list.is_array() || instance < 1 || static_cast<std::size_t>(instance) > list.size())
        return nullptr;
    // Points into `list`, so callers copy the element before the answer that holds it goes out of
    // scope.
    return &list[static_cast<std::size_t>(instance) - 1];
}

const JsonValue& memberOf(ostrelJsonInterface& json, const JsonValue& entry, const char* name)
{
    // Checked first because a lookup in a const object cannot add a missing member. The exception
    // passes through the setters here, so their caller sees it instead of a -1.
    if (!entry.is_object() || !entry.contains(name))
        throw ProtocolError(std::string("the answer of ") + json.ipAddr() + " lacks the member \"" +
                            name + "\"");
    return entry[name];
}

// The start for setters that post chosen members only, rather than sending the whole entry back.
JsonValue withCookie(ostrelJsonInterface& json)
{
    JsonValue object = {{"cookie", 0}};
    putCookie(json, object);
    return object;
}

int post(ostrelJsonInterface& json, const char* operation, const std::string& page,
         const JsonValue& object)
{
    // Every non-zero status becomes -1; the session's own code is not passed on.
    if (json.sendJsonData(page, object) != 0) {
        json.printMessage(std::string(operation) + ": Set the data returned an error");
        return -1;
    }
    return 0;
}

// The reference leads into the operate table, and the sensor list functions hold on to its
// c_str(), so the entry must not change while a request is being prepared.
const std::string& page(ostrelJsonInterface& json, const std::string& key, int direction)
{
    return json.operateTable().at(key)[static_cast<std::size_t>(direction)];
}

// `fields` holds bare JSON members without the surrounding braces, for example "pduid": 2,
// "phase":1. When it is empty, the page is asked without a selection.
Result<JsonValue> readPage(ostrelJsonInterface& json, const std::string& pageName,
                           const std::string& failure, const std::string& fields = "")
{
    Result<JsonValue> answer = json.getJsonData(pageName, fields);
    if (answer.status != 0) {
        json.printMessage(failure + ": Get the data returned an error");
        return {-1, nullptr};
    }
    return answer;
}

// Decides how readPhaseObject reads: these two kinds are picked out of an answer for all PDUs, the
// other phase kinds are asked for one phase.
bool isPowerKind(const std::string& configType)
{
    return configType == THRESHOLD_PDU_PHASE_ACT_POWER ||
           configType == THRESHOLD_PDU_PHASE_APP_POWER;
}

bool isPhaseKind(const std::string& configType)
{
    return isPowerKind(configType) || configType == THRESHOLD_PDU_PHASE_CURRENT ||
           configType == THRESHOLD_PDU_PHASE_VOLTAGE;
}

// The threshold object of one phase. The power pages answer, per PDU, the objects of its
// phases; the current and voltage pages answer the one phase asked for.
Result<JsonValue> readPhaseObject(ostrelJsonInterface& json, const std::string& configType, int pdu,
                                  int phase)
{
    // Must come before the page lookup: the operate table also holds keys that are not phase
    // kinds, such as THRESHOLD_PDU_POWER, and those would otherwise be read as if they were a
    // single phase.
    if (!isPhaseKind(configType))
        throw std::invalid_argument("not a phase threshold kind: " + configType);
    const std::string& getPage = page(json, configType, ostrelJsonInterface::GET);
    if (!isPowerKind(configType))
        return readPage(json, getPage, "setPDUPhaseThreshold2",
                        "\"pduid\": " + std::to_string(pdu) +
                            ", \"phase\":" + std::to_string(phase));
    Result<JsonValue> all = readPage(json, getPage, "setPDUPhaseThreshold1");
    if (all.status != 0)
        return all;
    // The outer list is by PDU and the inner by phase, both counted from 1: PDU 2, phase 3 is
    // element [1][2]. A missing PDU skips the inner lookup and ends in the same message as a
    // missing phase.
    const JsonValue* phases = entryOf(all.value, pdu);
    const JsonValue* object = phases ? entryOf(*phases, phase) : nullptr;
    if (!object) {
        json.printMessage("setPDUPhaseThreshold: PDU " + std::to_string(pdu) + " has no phase " +
                          std::to_string(phase));
        return {-1, nullptr};
    }
    return {0, *object};
}

// Entry `pdu` - 1 of "pdu_alarm_get", or null after reporting that it has none.
Result<JsonValue> readPduAlarm(ostrelJsonInterface& json, const char* operation, int pdu)
{
    // The energy setter reads this page too; the power and energy thresholds differ only in the
    // page they are written to.
    Result<JsonValue> all =
        readPage(json, page(json, THRESHOLD_PDU_POWER, ostrelJsonInterface::GET), operation);
    if (all.status != 0)
        return all;
    const JsonValue* entry = entryOf(all.value, pdu);
    if (!entry) {
        json.printMessage(std::string(operation) + ": no PDU " + std::to_string(pdu));
        return {-1, nullptr};
    }
    return {0, *entry};
}

// A PDU's list from a page that answers one PDU when asked with "pduid", else one list
// per PDU.
struct SensorPages
{
    // Borrowed pointers, not copies: the struct is meant to live only for the call it is passed
    // to.
    const char* page;
    const char* countFailure;
    const char* listFailure;
};

Result<JsonValue> sensorListOfPdu(ostrelJsonInterface& json, int pduInstance,
                                  const SensorPages& pages)
{
    // Only the number of entries is used, as the count of PDUs to check the instance against.
    Result<JsonValue> chain = readPage(json, "energy_get", pages.countFailure);
    if (chain.status != 0)
        return chain;
    // An instance beyond the chain is not an error here: with two PDUs, instance 3 gives status 0
    // and an empty object.
    if (pduInstance < 0 || static_cast<std::size_t>(pduInstance) > chain.value.size())
        return {0, JsonValue::object()};
    // Calls the session directly instead of readPage, so that a page refusing "pduid" prints no
    // failure message here; the whole page is read next.
    Result<JsonValue> one =
        json.getJsonData(pages.page, "\"pduid\":" + std::to_string(pduInstance));
    if (one.status == 0)
        return one;
    Result<JsonValue> all = readPage(json, pages.page, pages.listFailure);
    if (all.status != 0)
        return all;
    const JsonValue* list = entryOf(all.value, pduInstance);
    return {0, list ? *list : JsonValue::object()};
}

// Entry `idInstance` - 1 of the PDU's sensor alarm list.
Result<JsonValue> readSensorAlarm(ostrelJsonInterface& json, const char* operation,
                                  const std::string& listFailure, int pduInstance, int idInstance)
{
    // A status of 0 may still come with an empty object instead of a list; entryOf then gives
    // null, and the sensor is reported as absent.
    Result<JsonValue> list = getSensorAlarmList(json, pduInstance);
    if (list.status != 0) {
        json.printMessage(listFailure);
        return {-1, nullptr};
    }
    const JsonValue* entry = entryOf(list.value, idInstance);
    if (!entry) {
        json.printMessage(std::string(operation) + ": PDU " + std::to_string(pduInstance) +
                          " has no sensor " + std::to_string(idInstance));
        return {-1, nullptr};
    }
    return {0, *entry};
}

// Attributes that are accepted but change nothing. "Configure Name" is passed over for the
// threshold setter only; the door setter reports it as unknown.
bool skippedSilently(const std::string& attribute, bool configureNameToo)
{
    return attribute == "PDU Instance" || attribute == "Default Name" ||
           attribute == "Factory Name" || (configureNameToo && attribute == "Configure Name");
}

// The order matters: an attribute is reported only after both tables and the silent list have
// failed to match it.
void applySensorAttribute(ostrelJsonInterface& json, const std::string& attribute,
                          const std::string& value, JsonValue& object)
{
    if (const FlagRule* rule = findRule(kSensorFlags, attribute))
        object[rule->member] = checkboxValue(value) ? 1 : 0;
    else if (!applyNumber(kSensorNumbers, attribute, value, 1, object) &&
             !skippedSilently(attribute, true))
        reportUnknownKey(json, attribute);
}

// Exact text only: "3T+D" gives 6, "T+D" gives 4, and anything else, an empty text included, gives
// 2.
int harnessCode(const std::string& harnessType)
{
    if (harnessType == "3T+D")
        return 6;
    return harnessType == "T+D" ? 4 : 2;
}

} // namespace

// Changes `jString` in place. An unknown attribute is reported and the rest still apply. The check
// boxes are inverted: a checked "UCL Enabled" writes 0 to "cbupcritical", an unchecked one writes
// 1.
void setcommonConfig(ostrelJsonInterface& json, const Attributes& configData, JsonValue& jString,
                     long long multiplier)
{
    for (const auto& [attribute, value] : configData) {
        if (const FlagRule* rule = findRule(kThresholdFlags, attribute))
            jString[rule->member] = checkboxValue(value) ? 0 : 1;
        else if (!applyNumber(kThresholdNumbers, attribute, value, multiplier, jString))
            reportUnknownKey(json, attribute);
    }
}

int setPDUPhaseThreshold(ostrelJsonInterface& json, const std::string& configType, int pdu,
                         int phase, const Attributes& configData)
{
    Result<JsonValue> object = readPhaseObject(json, configType, pdu, phase);
    if (object.status != 0)
        return -1;
    // The object just read is itself sent back, so members no attribute names return unchanged;
    // the cookie, PDU and phase are written over whatever the answer held.
    putCookie(json, object.value);
    object.value["pduid"] = pdu;
    object.value["phase"] = phase;
    setcommonConfig(json, configData, object.value, kLimitScale);
    return post(json, "setPDUPhaseThreshold", page(json, configType, ostrelJsonInterface::SET),
                object.value);
}

int setPDUPowerThreshold(ostrelJsonInterface& json, int pdu, const Attributes& pduData)
{
    constexpr const char* kOperation = "setPDUPowerThreshold";
    Result<JsonValue> entry = readPduAlarm(json, kOperation, pdu);
    if (entry.status != 0)
        return -1;
    JsonValue object = withCookie(json);
    object["pduid"] = pdu;
    // Copied before the attributes are applied, so that the workbook's values win. Other members
    // of the entry are not sent.
    for (const char* name : kPowerMembers)
        object[name] = memberOf(json, entry.value, name);
    setcommonConfig(json, pduData, object, kLimitScale);
    return post(json, kOperation, page(json, THRESHOLD_PDU_POWER, ostrelJsonInterface::SET),
                object);
}

int setPDUEnergyThreshold(ostrelJsonInterface& json, int pdu, const Attributes& pduData)
{
    constexpr const char* kOperation = "setPDUEnergyThreshold";
    Result<JsonValue> object = readPduAlarm(json, kOperation, pdu);
    if (object.status != 0)
        return -1;
    // Unlike the power setter, this one sends the whole entry back, changed in place.
    putCookie(json, object.value);
    object.value["pduid"] = pdu;
    for (const auto& [attribute, value] : pduData) {
        auto bit =
            std::find_if(kEnergyBits.begin(), kEnergyBits.end(),
                         [&key = attribute](const auto& entry) { return entry.first == key; });
        if (bit != kEnergyBits.end()) {
            // Read from the object being built, not from a copy taken before the loop, so the
            // second check box builds on the result of the first. "ectrl" is required only when
            // the workbook has one of these check boxes.
            const long long control = memberOf(json, object.value, "ectrl").get<long long>();
            object.value["ectrl"] = checkboxValue(value) ? enableBit(control, bit->second)
                                                         : disableBit(control, bit->second);
        } else if (!applyNumber(kEnergyNumbers, attribute, value, kLimitScale, object.value)) {
            reportUnknownKey(json, attribute);
        }
    }
    return post(json, kOperation, page(json, THRESHOLD_PDU_ENERGY, ostrelJsonInterface::SET),
                object.value);
}

// Status 0 does not promise a list: a PDU outside the chain or without an entry gives an empty
// object, so callers must check the shape as well.
Result<JsonValue> getSensorList(ostrelJsonInterface& json, int pduInstance)
{
    return sensorListOfPdu(json, pduInstance,
                           {page(json, "sensorInfo", ostrelJsonInterface::GET).c_str(),
                            "getSensorList", "getSensorList"});
}

// Without "pduid" this reads the alarm page whole, as the sensor list page has no alarm
// members to configure from.
Result<JsonValue> getSensorAlarmList(ostrelJsonInterface& json, int pduInstance)
{
    return sensorListOfPdu(json, pduInstance,
                           {page(json, "sensorAlarmInfo", ostrelJsonInterface::GET).c_str(),
                            "getSensorAlarmList1", "getSensorAlarmList2"});
}

int setSensorUnits(ostrelJsonInterface& json, const std::string& units)
{
    // Only the exact text "Celsius" selects 0; any other text, an empty one included, selects 1.
    JsonValue object = {{"temperature", units == "Celsius" ? 0 : 1}, {"username", "admin"}};
    putCookie(json, object);
    return post(json, "setSensorUnits", page(json, "tempUnits", ostrelJsonInterface::SET), object);
}

int setSensorHarness(ostrelJsonInterface& json, int pduid, int aisleLocation,
                     const std::string& harnessType)
{
    // Nothing is read first, so each call replaces the aisle and the harness type together. Any
    // location other than COLD_AISLE is sent as 0.
    JsonValue object = {{"pduid", pduid},
                        {"aisle", aisleLocation == COLD_AISLE ? 1 : 0},
                        {"harness_conf", harnessCode(harnessType)}};
    putCookie(json, object);
    return post(json, "setSensorHarness", page(json, "harnesscfg", ostrelJsonInterface::SET),
                object);
}

int setSensorThresholds(ostrelJsonInterface& json, const Attributes& sensor, int pduInstance,
                        int idInstance, const std::string& sensorType)
{
    constexpr const char* kOperation = "setSensorThresholds";
    Result<JsonValue> entry =
        readSensorAlarm(json, kOperation, "setSensorThresholds: json.getSensorAlarmList() failed",
                        pduInstance, idInstance);
    if (entry.status != 0)
        return -1;
    JsonValue object = withCookie(json);
    object["pduid"] = pduInstance;
    object["sensorid"] = idInstance;
    // The list and the set page name the same values differently, for example "up_critical"
    // becomes "upcritical". This runs before the attribute loop, which then overwrites what the
    // workbook sets.
    for (const auto& [from, to] : kSensorAlarmCopies)
        object[to] = memberOf(json, entry.value, from);
    // Fixed for every sensor, whatever the PDU held before. No attribute can change them: "Reset
    // Threshold" on a sensor is reported as unknown.
    object["delay"] = 0;
    object["threshold"] = 1;
    for (const auto& [attribute, value] : sensor)
        applySensorAttribute(json, attribute, value, object);
    // Every type except the exact text "Humidity" goes to the temperature page.
    const char* target =
        sensorType == "Humidity" ? "xhrsensorhumalarmset.jsp" : "xhrsensortempalarmset.jsp";
    return post(json, kOperation, target, object);
}

int setSensorDoor(ostrelJsonInterface& json, const Attributes& sensor, int pduInstance,
                  int idInstance)
{
    constexpr const char* kOperation = "setSensorDoor";
    Result<JsonValue> entry = readSensorAlarm(
        json, kOperation, "setSensorDoor: Get the data returned an error", pduInstance, idInstance);
    if (entry.status != 0)
        return -1;
    JsonValue object = withCookie(json);
    object["pduid"] = pduInstance;
    object["sensorid"] = idInstance;
    // Both current values are taken first, so a workbook that gives only "Alarm Enabled" leaves
    // the alarm state as it was, and the reverse.
    object["cbswitch"] = memberOf(json, entry.value, "cbswitch");
    object["switch"] = memberOf(json, entry.value, "switch");
    for (const auto& [attribute, value] : sensor) {
        // Here a checked box is 1, as on the other sensor pages. For "Alarm State" only the exact
        // text "Open" gives 1; any other text gives 0.
        if (attribute == "Alarm Enabled")
            object["cbswitch"] = checkboxValue(value) ? 1 : 0;
        else if (attribute == "Alarm State")
            object["switch"] = value == "Open" ? 1 : 0;
        else if (!skippedSilently(attribute, false))
            reportUnknownKey(json, attribute);
    }
    return post(json, kOperation, "xhrsensordooralarmset.jsp", object);
}

} // namespace ostrel::lbt
