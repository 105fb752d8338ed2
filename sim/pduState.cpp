// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "pduState.h"

#include "faultTable.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>

namespace ostrel::sim {

namespace {

// Lower critical, lower warning, upper warning, upper critical, reset threshold.
Json thresholdAlarm(long long lowCritical, long long lowWarning, long long upWarning,
                    long long upCritical, long long reset)
{
    // Two lower limits of 0 set both lower flags to 1: the current limits (0, 0, 13000, ...) give
    // 1, the voltage limits (190000, 200000, ...) give 0. The upper flags are 0 in either case.
    const int lowerOff = lowCritical == 0 && lowWarning == 0 ? 1 : 0;
    return {{"cblowcritical", lowerOff},  {"cblowwarning", lowerOff},
            {"cbupcritical", 0},          {"cbupwarning", 0},
            {"lowcritical", lowCritical}, {"lowwarning", lowWarning},
            {"upcritical", upCritical},   {"upwarning", upWarning},
            {"threshold", reset},         {"delay", 0}};
}

Json phases()
{
    Json list = Json::array();
    for (int i = 0; i < 3; ++i) {
        Json phase = {{"voltage", 230}, {"current", 1.5}};
        phase.update(defaultPhaseAlarms());
        list.push_back(std::move(phase));
    }
    return list;
}

Json breakers()
{
    Json list = Json::array();
    for (const char* name : {"A", "B", "C"})
        list.push_back({{"name", name}, {"voltage", 230}, {"current", 0.8}});
    return list;
}

// Names count from 1 while positions in the list count from 0. A count of 0 gives an empty array,
// not null. givePerPduOutletCounts uses the same entries for a chain member with its own count.
Json outletList(int count)
{
    Json list = Json::array();
    for (int i = 1; i <= count; ++i)
        list.push_back({{"name", "Outlet " + std::to_string(i)},
                        {"state", "on"},
                        {"startupState", "on"},
                        {"onDelay", 0},
                        {"offDelay", 0},
                        {"rebootDelay", 5}});
    return list;
}

// A braced list whose entries are all pairs starting with a text becomes an object, any other an
// array. The extra pair of braces therefore makes temperature and humidity arrays holding one
// object.
Json sensors()
{
    return {{"temperature", {{{"name", "Temperature 1"}, {"value", 24.5}}}},
            {"humidity", {{{"name", "Humidity 1"}, {"value", 40}}}},
            {"door", Json::array()},
            {"dry", Json::array()},
            {"spot", Json::array()},
            {"rope", Json::array()}};
}

Json v1Users()
{
    Json users = Json::array();
    users.push_back({{"name", "public"},
                     {"v4IP", "0.0.0.0"},
                     {"read", "public"},
                     {"write", "private"},
                     {"enable", true}});
    for (int i = 1; i < 5; ++i)
        users.push_back(
            {{"name", ""}, {"v4IP", nullptr}, {"read", ""}, {"write", ""}, {"enable", false}});
    return users;
}

Json v1TrapServers()
{
    Json servers = Json::array();
    for (int i = 0; i < 5; ++i)
        servers.push_back(
            {{"name", ""}, {"host", ""}, {"comm", "public"}, {"port", 162}, {"enable", false}});
    return servers;
}

Json email()
{
    Json receivers = Json::array();
    for (int i = 0; i < 5; ++i)
        receivers.push_back({{"address", ""}, {"enable", false}});
    return {{"server",
             {{"servername", ""},
              {"port", 25},
              {"senderemail", ""},
              {"chkreqauth", false},
              {"username", ""},
              {"password", ""},
              {"nosendingretries", 3},
              {"timeintervalforretries", 10}}},
            {"receivers", receivers}};
}

// Low bits: the event's own settings, which the notification bits sit beside.
Json eventRules()
{
    return {{"RACK", 0x10001}, {"DOOR", 0x30001}, {"OVCR", 0x70002}, {"OVVL", 0x20002},
            {"UNVL", 0x00002}, {"TEMP", 0x10003}, {"LOGN", 0x40000}, {"FWUP", 0x00001}};
}

std::uint32_t addressValue(const std::string& address)
{
    in_addr parsed{};
    inet_pton(AF_INET, address.c_str(), &parsed);
    return ntohl(parsed.s_addr);
}

// A locally administered MAC address made of the IPv4 address, so that every simulated
// PDU has its own.
std::string macAddressFor(const std::string& address)
{
    const std::uint32_t value = addressValue(address);
    char text[32];
    std::snprintf(text, sizeof text, "02:00:%02x:%02x:%02x:%02x", (value >> 24) & 0xffu,
                  (value >> 16) & 0xffu, (value >> 8) & 0xffu, value & 0xffu);
    return text;
}

std::string hostNameFor(const std::string& address)
{
    std::string name = "pdu-" + address;
    std::replace(name.begin(), name.end(), '.', '-');
    return name;
}

std::string serialFor(const std::string& address, int number)
{
    char text[32];
    std::snprintf(text, sizeof text, "SIM%05u%02d", addressValue(address) & 0xffffu, number);
    return text;
}

// A merge patch that also merges arrays of objects element by element, so that a fleet
// file can give only the members of PDU 2 that differ.
void mergeOver(Json& target, const Json& patch)
{
    if (patch.is_object() && target.is_object()) {
        for (const auto& [key, value] : patch.items()) {
            // A null removes the member, as in a JSON merge patch. A member the target lacks is
            // copied whole, and one it has is merged further down.
            if (value.is_null())
                target.erase(key);
            else if (target.contains(key))
                mergeOver(target[key], value);
            else
                target[key] = value;
        }
    } else if (patch.is_array() && target.is_array() && !patch.empty() &&
               patch.front().is_object()) {
        // Elements are matched by position alone, so a patch must list the earlier entries, if
        // only as {}, to reach a later one: [{}, {"name": "B"}] changes the second.
        for (std::size_t i = 0; i < patch.size(); ++i) {
            if (i < target.size())
                mergeOver(target[i], patch[i]);
            else
                target.push_back(patch[i]);
        }
        // The patch decides the length: two entries over the five default SNMP users leave two.
        // After a longer patch the target has grown to the same size and nothing is erased.
        target.erase(target.begin() + static_cast<std::ptrdiff_t>(patch.size()), target.end());
    } else {
        // Texts, numbers, an empty array and arrays of plain values replace the target outright,
        // so [] empties a list.
        target = patch;
    }
}

// A chain member whose entry lists its outlets has that many, each outlet with the
// defaults for what the entry leaves out; the others have as many as PDU 1.
void givePerPduOutletCounts(Json& state, const Json& entry)
{
    // This step has to run after defaultState and before mergeOver: it lays down complete default
    // outlets, into which the entry's partial ones are then merged.
    if (!entry.contains("chain") || !entry["chain"].is_array())
        return;
    const Json& members = entry["chain"];
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!members[i].is_object() || !members[i].contains("outlets") ||
            !members[i]["outlets"].is_array())
            continue;
        const int count = static_cast<int>(members[i]["outlets"].size());
        // The PDU at i exists, since stateFromEntry built the chain with chainLength of the same
        // entry. With 30 outlets listed for PDU 2 beside 24 for PDU 1, the last 6 would otherwise
        // hold just the members the entry names.
        state["chain"][i]["outlets"] = outletList(count);
        state["chain"][i]["model"] = "OS-8000-" + std::to_string(count);
    }
}

int chainLength(const Json& entry)
{
    if (entry.contains("chain") && entry["chain"].is_array() && !entry["chain"].empty())
        return static_cast<int>(entry["chain"].size());
    return 1;
}

Json stateFromEntry(const Json& entry)
{
    const std::string address = entry.at("address").get<std::string>();
    std::string firmware = "2.3.27";
    int outlets = 24;
    if (entry.contains("chain") && entry["chain"].is_array() && !entry["chain"].empty()) {
        // PDU 1 sets the pattern: its firmware and outlet count become the defaults of the whole
        // chain, so a release given there also applies to a second PDU that names none.
        const Json& first = entry["chain"][0];
        firmware = first.value("firmware", firmware);
        if (first.contains("outlets") && first["outlets"].is_array())
            outlets = static_cast<int>(first["outlets"].size());
    }
    Json state = defaultState(address, chainLength(entry), firmware, outlets);
    givePerPduOutletCounts(state, entry);
    mergeOver(state, entry);
    state["address"] = address;
    return state;
}

// The defaults and the entry are merge patches of the state, in which a null takes a
// fault out: a null under a misspelt name would take nothing out, so it is refused too.
void checkFleetFaults(const std::string& address, const Json& defaults, const Json& entry,
                      const Json& state)
{
    try {
        checkPatchFaults(defaults);
        checkPatchFaults(entry);
        checkStateFaults(state);
    } catch (const FaultError& e) {
        throw FleetError(address + ": " + e.what());
    }
}

} // namespace

// Voltage alone has lower limits other than 0, so thresholdAlarm sets the lower flags to 1 for the
// other three.
Json defaultPhaseAlarms()
{
    return {{"currentAlarm", thresholdAlarm(0, 0, 13000, 16000, 1000)},
            {"voltageAlarm", thresholdAlarm(190000, 200000, 250000, 260000, 2000)},
            {"activePowerAlarm", thresholdAlarm(0, 0, 3000000, 3600000, 100000)},
            {"apparentPowerAlarm", thresholdAlarm(0, 0, 3000000, 3600000, 100000)}};
}

Json defaultPduAlarms()
{
    return {{"powerAlarm", thresholdAlarm(0, 0, 9000000, 11000000, 100000)},
            {"energyAlarm", {{"ectrl", 0}, {"euc", 0}, {"euw", 0}, {"edetla", 0}, {"edelay", 0}}}};
}

Json defaultPdu(const std::string& address, int number, const std::string& firmware, int outlets)
{
    return {{"name", "PDU-" + address + "-" + std::to_string(number)},
            {"firmware", firmware},
            {"serial", serialFor(address, number)},
            {"partNumber", "OS-8000"},
            {"model", "OS-8000-" + std::to_string(outlets)},
            {"phases", phases()},
            {"breakers", breakers()},
            {"outlets", outletList(outlets)},
            {"sensors", sensors()},
            {"panelName", "Panel " + std::to_string(number)},
            {"uPosition", std::to_string(number)},
            {"coreLocation", ""},
            {"powerShare", false},
            {"powerAlarm", defaultPduAlarms()["powerAlarm"]},
            {"energyAlarm", defaultPduAlarms()["energyAlarm"]}};
}

// Returns four groups that defaultState puts at the top level of the state. The address goes into
// the network group three ways: as itself, in the host name and in the MAC address.
Json defaultSettings(const std::string& address)
{
    return {{"system",
             {{"systemName", "Ostrel PDU"},
              {"contactName", ""},
              {"contactEmail", ""},
              {"contactPhone", ""},
              {"contactLocation", ""},
              {"roomName", ""},
              {"rowName", ""},
              {"rowPosition", ""},
              {"rackName", ""},
              {"rackId", 0},
              {"rackHeight", 42}}},
            {"network",
             {{"ipMode", 1},
              {"ipAddress", address},
              {"netmask", "255.0.0.0"},
              {"gateway", "127.0.0.1"},
              {"primaryDns", "127.0.0.1"},
              {"secondaryDns", "0.0.0.0"},
              {"hostName", hostNameFor(address)},
              {"macAddress", macAddressFor(address)}}},
            {"clock",
             {{"autoAdjust", 0},
              {"source", 1},
              {"primaryServer", "127.0.0.1"},
              {"secondaryServer", "0.0.0.0"},
              {"timezone", 2002},
              {"offset", 0},
              {"date", "260101"},
              {"time", "000000"}}},
            {"syslog", {{"enable", 0}, {"address", "0.0.0.0"}, {"port", 514}, {"facility", 16}}}};
}

Json defaultState(const std::string& address, int chain, const std::string& firmware, int outlets)
{
    Json pdus = Json::array();
    for (int i = 1; i <= chain; ++i)
        pdus.push_back(defaultPdu(address, i, firmware, outlets));
    Json state = {{"address", address},
                  {"user", "admin"},
                  {"password", "admin"},
                  {"users", Json::array()},
                  {"userRoles", defaultUserRoles()},
                  {"passwordPolicy", defaultPasswordPolicy()},
                  {"rackAccess", defaultRackAccess()},
                  {"prompt", "QUORVEX>"},
                  {"banner", "Welcome to the Ostrel PDU"},
                  {"https", false},
                  {"restApi", false},
                  {"outletControl", true},
                  {"dualInput", "na"},
                  {"snmp",
                   {{"v1v2c", true},
                    {"v3", false},
                    {"v1Users", v1Users()},
                    {"v1TrapServers", v1TrapServers()}}},
                  {"email", email()},
                  {"eventRules", eventRules()},
                  {"eventLog", Json::array()},
                  {"files", Json::object()},
                  {"appliedConf", nullptr},
                  {"reboot",
                   {{"seconds", 5},
                    {"mode", "refuse"},
                    {"settleSeconds", 2},
                    {"regionDelaySeconds", kRegionRebootDelaySeconds},
                    {"neverReturns", false}}},
                  {"rebooting", false},
                  {"settling", false},
                  {"needsMkfs", false},
                  {"keys", {{"renewOnUpgrade", false}, {"renewOnMkfs", false}, {"generation", 0}}},
                  {"faults", Json::object()},
                  {"chain", pdus}};
    state.update(defaultSettings(address));
    return state;
}

// Policy bits: 1 a lower-case letter, 2 an upper-case letter, 4 a digit, 8 a special
// character; lengths in characters; aging in days, 0 for never.
Json defaultPasswordPolicy()
{
    // The bits add up: 5 would ask for a lower-case letter and a digit. The default 0 asks for
    // none of the four.
    return {{"pswpolicy", 0}, {"pswminlen", 4}, {"pswmaxlen", 32}, {"pswaging", 0}};
}

Json defaultUserRoles()
{
    // These are plain texts, so mergeOver takes a fleet file's list in place of this one instead
    // of joining the two.
    return Json::array({"admin", "user"});
}

// Times in seconds; work_mode 1 card and PIN, 2 keypad, 3 card; keypad_enable 1 both
// aisles' keypads act together, 2 the back one stands by.
Json defaultRackAccess()
{
    return {{"autolock_time", 30},
            {"door_latch_time", 5},
            {"pin_mode", 0},
            {"pin_len", 4},
            {"back_keypad_name", "Back"},
            {"keypad_enable", 1},
            {"front_keypad_name", "Front"},
            {"acu_name", "ACU"},
            {"work_mode", 1},
            {"standby_time", 300},
            {"dooropen_time", 600}};
}

std::string addressAfter(const std::string& base, int offset)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, base.c_str(), &parsed) != 1)
        throw FleetError("not an IPv4 address: \"" + base + "\"");
    const std::uint32_t first = ntohl(parsed.s_addr);
    const std::uint64_t value = static_cast<std::uint64_t>(first) + static_cast<unsigned>(offset);
    if ((first >> 24) != 127 || (value >> 24) != 127 || value == 0x7f000000u ||
        value == 0x7fffffffu)
        throw FleetError("addresses must stay inside 127.0.0.0/8 (" + base + " + " +
                         std::to_string(offset) + ")");
    in_addr out{};
    out.s_addr = htonl(static_cast<std::uint32_t>(value));
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &out, text, sizeof text);
    return text;
}

std::vector<Json> uniformFleet(const UniformFleet& fleet)
{
    // The command line parser lets 0 through for all three, so the lower bounds are checked here.
    // A PDU with no outlets is allowed and gets an empty list.
    if (fleet.count < 1 || fleet.chain < 1 || fleet.outlets < 0)
        throw FleetError("--count and --chain must be at least 1, --outlets at least 0");
    std::vector<Json> states;
    for (int i = 0; i < fleet.count; ++i) {
        Json state =
            defaultState(addressAfter(fleet.base, i), fleet.chain, fleet.firmware, fleet.outlets);
        state["user"] = fleet.user;
        state["password"] = fleet.password;
        states.push_back(std::move(state));
    }
    return states;
}

std::vector<Json> fleetFromJson(const Json& document)
{
    const Json* devices = &document;
    Json defaults = Json::object();
    if (document.is_object()) {
        defaults = document.value("defaults", Json::object());
        if (!document.contains("devices"))
            throw FleetError("the fleet file has no \"devices\" member");
        devices = &document["devices"];
    }
    if (!devices->is_array() || devices->empty())
        throw FleetError("the fleet file lists no devices");
    std::vector<Json> states;
    std::set<std::string> seen;
    for (const Json& device : *devices) {
        if (!device.is_object() || !device.contains("address") || !device["address"].is_string())
            throw FleetError("every device entry needs an \"address\" text");
        Json entry = defaults;
        mergeOver(entry, device);
        const std::string address = addressAfter(entry["address"].get<std::string>(), 0);
        if (!seen.insert(address).second)
            throw FleetError("address listed twice: " + address);
        entry["address"] = address;
        states.push_back(stateFromEntry(entry));
        checkFleetFaults(address, defaults, device, states.back());
    }
    return states;
}

std::vector<Json> loadFleetFile(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in)
        throw FleetError("cannot read the fleet file " + file.string());
    try {
        // The catch below covers both broken JSON and a member of the wrong type met while the
        // states are built, and adds the file name to either.
        return fleetFromJson(Json::parse(in));
    } catch (const Json::exception& e) {
        throw FleetError("fleet file " + file.string() + ": " + e.what());
    }
}

} // namespace ostrel::sim
