// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "webPages.h"

#include "faultTable.h"
#include "userAccounts.h"
#include "webPageKit.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <arpa/inet.h>

namespace ostrel::sim {

// ---- the page kit ----

WebAnswer jsonAnswer(const Json& value)
{
    return {200, "application/json", value.dump()};
}

WebAnswer errorAnswer(int status, std::string_view message)
{
    return {status, "application/json", Json{{"error", message}}.dump()};
}

// Hands back a reference to the member itself, without a copy, so it holds only while `object`
// lives and is not restructured. A missing member and an `object` that is no JSON object both give
// the same null, which is why calls can be nested: child(child(state, "snmp"), "v1Users") is null
// when "snmp" is missing.
const Json& child(const Json& object, const char* name)
{
    // Static, so that the reference returned for a missing member outlives the call.
    static const Json kNull;
    if (!object.is_object())
        return kNull;
    auto found = object.find(name);
    return found == object.end() ? kNull : *found;
}

// Unlike child(), this changes the document: a missing member is created, and a value of another
// type is dropped for an empty object. `object` must itself be an object or null, since operator[]
// throws on any other JSON type.
Json& objectMember(Json& object, const char* name)
{
    Json& value = object[name];
    if (!value.is_object())
        value = Json::object();
    return value;
}

// The array counterpart of objectMember(), with the same effect on the document: whatever was
// stored under the name is lost if it was not an array.
Json& arrayMember(Json& object, const char* name)
{
    Json& value = object[name];
    if (!value.is_array())
        value = Json::array();
    return value;
}

namespace {

bool flagsAsNumbers(const Json& state)
{
    return member<bool>(child(state, "web"), "flagsAsNumbers", false);
}

} // namespace

Json flag(const Json& state, bool on)
{
    return flagsAsNumbers(state) ? Json(on ? 1 : 0) : Json(on);
}

// The opposite of flag(). A boolean is taken in either mode, but 1/0 only where the state asks for
// numbers; elsewhere a posted 1 gives nothing, and the callers turn that into a refusal.
std::optional<bool> postedFlag(const Json& state, const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    // The integer test has to stand beside the comparison: JSON numbers compare by value, so 1.0
    // == 1 would hold and a fraction type would pass as a flag.
    if (flagsAsNumbers(state) && value.is_number_integer() && (value == 0 || value == 1))
        return value == 1;
    return std::nullopt;
}

// inet_pton returns 1 only for a complete dotted address of four numbers; "10.0.0" gives 0 and is
// refused. The parsed address itself is not used.
bool validIpv4(const std::string& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool integerIn(const Json& value, long long lowest, long long highest)
{
    // is_number_integer() is also true for unsigned values, and those above the long long maximum
    // would wrap on conversion: 18446744073709551615 would become -1 and pass a range that starts
    // at -1. The unsigned test comes before the cast because a negative number read as uint64_t
    // would look huge.
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() &&
         value.get<std::uint64_t>() >
             static_cast<std::uint64_t>(std::numeric_limits<long long>::max())))
        return false;
    const long long number = value.get<long long>();
    return number >= lowest && number <= highest;
}

bool flag01(const Json& value)
{
    return integerIn(value, 0, 1);
}

// Also the bound for pdu(): an index below this count is present in "chain". A missing, empty or
// mistyped chain gives 0 even while settling, so the answer 1 is given only when there is a first
// PDU.
std::size_t visiblePduCount(const Json& state)
{
    const Json& chain = child(state, "chain");
    if (!chain.is_array() || chain.empty())
        return 0;
    return member<bool>(state, "settling", false) ? 1 : chain.size();
}

namespace {

constexpr std::size_t kMaxSessions = 16;  // default size of the session table
constexpr std::size_t kMaxEventLog = 200; // oldest event log lines are dropped beyond this
constexpr const char* kGiantLineHost = "6.6.6.6";
constexpr const char* kNoEventLog = "No event log found\n";

bool faultSet(const Json& state, const char* name)
{
    return member<bool>(child(state, "faults"), name, false);
}

bool loginRefused(const Json& state)
{
    const Json& channels = child(child(state, "faults"), faultName::kRefuseLogin);
    return channels.is_array() &&
           std::find(channels.begin(), channels.end(), "web") != channels.end();
}

// "webLoginsBeforeRefusal": N: the next N logins are let in, every later one is refused,
// as when the password is changed or the account locked part-way through a job.
bool loginAllowanceSpent(Json& state)
{
    Json& faults = objectMember(state, "faults");
    const auto left = member<long long>(faults, faultName::kWebLoginsBeforeRefusal, -1);
    if (left < 0)
        return false;
    if (left == 0)
        return true;
    faults[faultName::kWebLoginsBeforeRefusal] = left - 1;
    return false;
}

// ---- sessions ----

Json& sessions(Json& state)
{
    // Creates the "web" object and the list when they are missing, so even callers that only look
    // at the sessions need a state they may change.
    return arrayMember(objectMember(state, "web"), "sessions");
}

// Like the PDU, which keeps a fixed number of sessions and refuses logins beyond it
// until one ends (logout or reboot).
bool sessionTableFull(Json& state)
{
    // The limit can be set in the state. The comparison is made in signed numbers, so a limit of 0
    // or below makes the table count as full even with no session in it.
    const auto size =
        member<long long>(child(state, "web"), "maxSessions", static_cast<long long>(kMaxSessions));
    return static_cast<long long>(sessions(state).size()) >= size;
}

// Draws a random cookie from 1 to 2147483647. 0 is kept free to report that the random generator
// failed, and loginPage() relies on that.
std::int64_t newCookie()
{
    std::uint32_t number = 0;
    while (number == 0) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&number), sizeof number) != 1)
            return 0;
        // Clears the top bit, so the cookie also fits a signed 32-bit integer. A draw of
        // 0x80000000 becomes 0 here and is drawn again.
        number &= 0x7fffffff;
    }
    return number;
}

// The account each live session was opened by, by cookie (a session a fleet or a patch
// lists without one belongs to no account).
Json& sessionAccounts(Json& state)
{
    return objectMember(objectMember(state, "web"), "sessionUsers");
}

bool sessionValid(Json& state, const Json& body)
{
    const Json& cookie = child(body, "cookie");
    // Only a JSON integer can name a session. Without this test 5.0 would match a stored 5,
    // because JSON numbers are compared by value.
    if (!cookie.is_number_integer())
        return false;
    Json& list = sessions(state);
    return std::find(list.begin(), list.end(), cookie) != list.end();
}

// ---- the chain as the pages show it ----

const Json& pdu(const Json& state, std::size_t index)
{
    // at() throws on an index outside the chain, so callers stay below visiblePduCount().
    return child(state, "chain").at(index);
}

// Splits the outlets evenly over the breakers, in order, with `start` and `end` counted from 1 and
// both included. A unit without breakers gets one segment that covers all its outlets.
Json loadSegments(const Json& unit)
{
    const Json& outlets = child(unit, "outlets");
    const Json& breakers = child(unit, "breakers");
    const std::size_t outletCount = outlets.is_array() ? outlets.size() : 0;
    const std::size_t count = breakers.is_array() && !breakers.empty() ? breakers.size() : 1;
    Json segments = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        // A null stands in for a missing breaker, so that the reads below fall back to the segment
        // number as name and 0.0 as current.
        const Json& breaker = breakers.is_array() && i < breakers.size() ? breakers[i] : Json();
        // Multiplying before dividing spreads the remainder and leaves neither gap nor overlap,
        // since each segment starts one past the end of the last. With 10 outlets and 3 breakers
        // the segments are 1-3, 4-6 and 7-10. With fewer outlets than breakers some segments are
        // empty, their start one above their end.
        segments.push_back({{"name", member<std::string>(breaker, "name", std::to_string(i + 1))},
                            {"start", i * outletCount / count + 1},
                            {"end", (i + 1) * outletCount / count},
                            {"current", member<double>(breaker, "current", 0.0)}});
    }
    return segments;
}

Json phaseList(const Json& unit)
{
    Json phases = Json::array();
    const Json& source = child(unit, "phases");
    // The array test matters because size() also counts the members of an object, which cannot be
    // read by index.
    for (std::size_t i = 0; source.is_array() && i < source.size(); ++i)
        phases.push_back({{"phase", i + 1},
                          {"voltage", member<double>(source[i], "voltage", 0.0)},
                          {"current", member<double>(source[i], "current", 0.0)}});
    return phases;
}

// ---- login, logout, event log ----

WebAnswer loginPage(PageCall& call)
{
    const Json& user = child(call.body, "username");
    const Json& password = child(call.body, "password");
    if (!user.is_string() || !password.is_string())
        return errorAnswer(400, "username and password required");
    const std::string name = user.get<std::string>();
    if (loginRefused(call.state) || !loginAccepted(call.state, name, password.get<std::string>()) ||
        loginAllowanceSpent(call.state))
        return errorAnswer(401, "Unauthorized");
    if (sessionTableFull(call.state)) {
        call.journal = {{"page", "xhrlogin.jsp"}, {"user", user}, {"refused", "sessions full"}};
        return errorAnswer(503, "session table full");
    }
    const std::int64_t cookie = newCookie();
    if (cookie == 0)
        return errorAnswer(500, "no session");
    sessions(call.state).push_back(cookie);
    sessionAccounts(call.state)[Json(cookie).dump()] = name;
    // A PDU may keep web logins out of its event log (as one whose log is set up so does).
    if (member<bool>(child(call.state, "web"), "logsWebLogins", true)) {
        Json& log = arrayMember(call.state, "eventLog");
        log.push_back("User " + name + " of group " + findAccount(call.state, name)->roles +
                      " from host " + call.peer + " logged in");
        if (log.size() > kMaxEventLog)
            log.erase(log.begin());
    }
    call.journal = {{"page", "xhrlogin.jsp"}, {"user", user}, {"host", call.peer}};
    return jsonAnswer({{"cookie", cookie}});
}

WebAnswer logoutPage(PageCall& call)
{
    const Json& cookie = child(call.body, "cookie");
    Json& list = sessions(call.state);
    list.erase(std::remove(list.begin(), list.end(), cookie), list.end());
    if (cookie.is_number_integer())
        sessionAccounts(call.state).erase(cookie.dump());
    call.journal = {{"page", "xhrlogout.jsp"}};
    return jsonAnswer(Json::object());
}

// A login line of the given length, as a broken or hostile PDU may log one.
std::string giantLoginLine(const Json& state, std::size_t bytes)
{
    const std::string user = member<std::string>(state, "user", "admin");
    const std::string head = "User " + user + " of ";
    const std::string tail = std::string(" from host ") + kGiantLineHost + " logged in";
    return head +
           std::string(bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0,
                       'x') +
           tail + "\n";
}

// Newest line first, so the first login line names the latest requester.
WebAnswer eventLogPage(PageCall& call)
{
    const Json& log = child(call.state, "eventLog");
    const auto giant =
        member<long long>(child(call.state, "faults"), faultName::kGiantEventLogLine, 0);
    if ((!log.is_array() || log.empty()) && giant <= 0)
        return {200, "text/plain", kNoEventLog};
    std::string text = giant > 0 ? giantLoginLine(call.state, static_cast<std::size_t>(giant)) : "";
    for (auto line = log.rbegin(); log.is_array() && line != log.rend(); ++line)
        if (line->is_string())
            text += line->get<std::string>() + "\n";
    return {200, "text/plain", text};
}

// ---- geometry, identity ----

WebAnswer energyPage(PageCall& call)
{
    Json answer = Json::array();
    for (std::size_t i = 0; i < visiblePduCount(call.state); ++i) {
        double watts = 0;
        // Power is the plain sum of voltage times current over the phases, with no power factor:
        // 230 V at 2 A and 230 V at 3 A give 1150. The energy member is a constant 0.0.
        for (const Json& phase : phaseList(pdu(call.state, i)))
            watts += phase["voltage"].get<double>() * phase["current"].get<double>();
        answer.push_back({{"pdu_id", i + 1}, {"power", watts}, {"energy", 0.0}});
    }
    return jsonAnswer(answer);
}

WebAnswer phaseDataPage(PageCall& call)
{
    Json answer = Json::array();
    for (std::size_t i = 0; i < visiblePduCount(call.state); ++i)
        answer.push_back(phaseList(pdu(call.state, i)));
    return jsonAnswer(answer);
}

WebAnswer loadSegmentPage(PageCall& call)
{
    Json answer = Json::array();
    for (std::size_t i = 0; i < visiblePduCount(call.state); ++i)
        answer.push_back(loadSegments(pdu(call.state, i)));
    return jsonAnswer(answer);
}

// "pdu_id" counts from 0 here.
WebAnswer loadSegmentDetailPage(PageCall& call)
{
    // A missing id or one that is text reads as -1 and is refused below. With two PDUs shown, 0
    // and 1 are valid here, whereas energyPage() and systemInfoPage() number the same units 1 and
    // 2.
    const auto id = member<long>(call.body, "pdu_id", -1);
    if (id < 0 || static_cast<std::size_t>(id) >= visiblePduCount(call.state))
        return errorAnswer(400, "no such PDU");
    return jsonAnswer({{"pdu_id", id},
                       {"segments", loadSegments(pdu(call.state, static_cast<std::size_t>(id)))}});
}

WebAnswer systemInfoPage(PageCall& call)
{
    Json units = Json::array();
    // While the chain is settling this lists PDU 1 alone, so a client sees the other units come
    // back only when "settling" is cleared.
    for (std::size_t i = 0; i < visiblePduCount(call.state); ++i) {
        const Json& unit = pdu(call.state, i);
        units.push_back({{"pdu_id", i + 1},
                         {"name", member<std::string>(unit, "name", "")},
                         {"firmware_version", member<std::string>(unit, "firmware", "")},
                         {"serial_number", member<std::string>(unit, "serial", "")},
                         {"part_number", member<std::string>(unit, "partNumber", "")},
                         {"model", member<std::string>(unit, "model", "")}});
    }
    return jsonAnswer({{"pdu", units}});
}

// ---- SNMP settings ----

std::string snmpVersionText(bool v12, bool v3)
{
    if (v12 && !v3)
        return "V1/2c";
    if (v3 && !v12)
        return "V3";
    return "V1/2c&V3";
}

WebAnswer snmpMainAnswer(const Json& state)
{
    const Json& snmp = child(state, "snmp");
    // A state without SNMP settings reads as enabled with V1/2c alone, because the defaults are
    // true for v1v2c and false for v3.
    const bool v12 = member<bool>(snmp, "v1v2c", true);
    const bool v3 = member<bool>(snmp, "v3", false);
    return jsonAnswer({{"main",
                        {{"snmp_enable", flag(state, v12 || v3)},
                         {"snmp_version", snmpVersionText(v12, v3)},
                         {"v12_enable", flag(state, v12)},
                         {"v3_enable", flag(state, v3)}}}});
}

Json v1UsersOf(const Json& state)
{
    Json users = Json::array();
    const Json& source = child(child(state, "snmp"), "v1Users");
    // The address is passed on as stored rather than read as text with a default, since null has a
    // meaning of its own there: no host is allowed.
    for (std::size_t i = 0; source.is_array() && i < source.size(); ++i)
        users.push_back({{"name", member<std::string>(source[i], "name", "")},
                         {"v4IP", child(source[i], "v4IP")},
                         {"read", member<std::string>(source[i], "read", "")},
                         {"write", member<std::string>(source[i], "write", "")},
                         {"enable", flag(state, member<bool>(source[i], "enable", false))}});
    return users;
}

WebAnswer snmpGetPage(PageCall& call)
{
    // A missing "req_type" reads as empty text and ends in the same 400 as an unknown one.
    const std::string type = member<std::string>(call.body, "req_type", "");
    if (type == "main")
        return snmpMainAnswer(call.state);
    if (type == "v1_user")
        return jsonAnswer({{"v1_users", v1UsersOf(call.state)}});
    if (type == "v1_trap_server")
        return jsonAnswer({{"v1_trap_servers", v1TrapServersOf(call.state)}});
    return errorAnswer(400, "unknown req_type");
}

// The write form of the settings: only "snmp_enable" and "snmp_version" count; the read
// form's "v12_enable" and "v3_enable" are ignored, as on the device.
std::optional<std::pair<bool, bool>> parseSnmpMain(const Json& state, const Json& main)
{
    // The result is the pair (v1v2c, v3), or nothing when the settings are refused.
    const std::optional<bool> enable = postedFlag(state, child(main, "snmp_enable"));
    const Json& version = child(main, "snmp_version");
    if (!enable || !version.is_string())
        return std::nullopt;
    // The version text is checked before the enable flag is looked at, so switching SNMP off still
    // takes one of the three known texts.
    const std::string text = version.get<std::string>();
    if (text != "V1/2c" && text != "V3" && text != "V1/2c&V3")
        return std::nullopt;
    if (!*enable)
        return std::make_pair(false, false);
    // "V1/2c" gives (true, false), "V3" gives (false, true) and "V1/2c&V3" gives (true, true).
    return std::make_pair(text != "V3", text != "V1/2c");
}

// A v1 user entry as posted: "0.0.0.0" allows any host, null none.
bool validV1User(const Json& state, const Json& entry)
{
    const Json& address = child(entry, "v4IP");
    return child(entry, "name").is_string() && child(entry, "read").is_string() &&
           child(entry, "write").is_string() && postedFlag(state, child(entry, "enable")) &&
           (address.is_null() || (address.is_string() && validIpv4(address.get<std::string>())));
}

// The posted list must be as long as the stored one, so a write can change users but neither add
// nor remove them. snmpPostPage() depends on this when it writes to the stored entries by index.
bool validV1Users(const Json& users, const Json& state)
{
    const Json& current = child(child(state, "snmp"), "v1Users");
    if (!users.is_array() || !current.is_array() || users.size() != current.size())
        return false;
    return std::all_of(users.begin(), users.end(),
                       [&](const Json& entry) { return validV1User(state, entry); });
}

// Community texts stay out of the journal.
Json v1UsersForJournal(const Json& users)
{
    Json entries = Json::array();
    for (const Json& user : users)
        entries.push_back({{"name", user["name"]},
                           {"v4IP", user["v4IP"]},
                           {"enable", user["enable"] == true || user["enable"] == 1}});
    return entries;
}

// Any of the settings, the user list and the trap receiver list; all of them are checked
// before any is applied.
WebAnswer snmpPostPage(PageCall& call)
{
    // Each of the three parts may be left out, and a part posted as null counts as left out.
    const Json& main = child(call.body, "main");
    const Json& users = child(call.body, "v1_users");
    const Json& traps = child(call.body, "v1_trap_servers");
    if (main.is_null() && users.is_null() && traps.is_null())
        return errorAnswer(400, "nothing to set");
    // An empty optional means either "not posted" or "refused". The condition below tells the two
    // apart by asking again whether the part was null.
    const auto versions = main.is_null() ? std::nullopt : parseSnmpMain(call.state, main);
    const auto trapServers = traps.is_null() ? std::nullopt : takenV1TrapServers(call.state, traps);
    if ((!main.is_null() && !versions) || (!users.is_null() && !validV1Users(users, call.state)) ||
        (!traps.is_null() && !trapServers))
        return errorAnswer(400, "invalid SNMP settings");
    // The checks are done at this point and the state is still untouched, so no 400 can leave half
    // of the settings applied.
    call.journal = {{"page", "xhrsnmppost.jsp"}};
    if (trapServers)
        call.journal["v1TrapServers"] = storeV1TrapServers(call.state, *trapServers);
    Json& snmp = objectMember(call.state, "snmp");
    if (versions) {
        snmp["v1v2c"] = versions->first;
        snmp["v3"] = versions->second;
        call.journal["v1v2c"] = versions->first;
        call.journal["v3"] = versions->second;
    }
    if (!users.is_null()) {
        Json& stored = snmp["v1Users"];
        for (std::size_t i = 0; i < users.size(); ++i) {
            // Only these four members and the flag are copied. Other posted members are dropped,
            // and other members of the stored entry stay as they were.
            for (const char* name : {"name", "v4IP", "read", "write"})
                stored[i][name] = users[i][name];
            // The optional can be read without a test because validV1User() has already taken the
            // same value. Storing a boolean keeps the state independent of how the PDU writes its
            // flags.
            stored[i]["enable"] = *postedFlag(call.state, users[i]["enable"]);
        }
        call.journal["v1Users"] = v1UsersForJournal(users);
    }
    return jsonAnswer(Json::object());
}

// ---- outlet control ----

WebAnswer outletControlGetPage(PageCall& call)
{
    // Answers 1 or 0 whatever "web.flagsAsNumbers" says, and a state without the setting counts as
    // enabled.
    return jsonAnswer({{"enable", member<bool>(call.state, "outletControl", true) ? 1 : 0}});
}

WebAnswer outletControlSetPage(PageCall& call)
{
    const Json& enable = child(call.body, "enable");
    bool on = false;
    if (enable.is_boolean())
        on = enable.get<bool>();
    else if (enable.is_number_integer() && (enable == 0 || enable == 1))
        on = enable == 1;
    else
        return errorAnswer(400, "enable must be 0 or 1");
    // As on the PDU, the switch takes effect at the next reboot: until then the SNMP
    // agent goes on with the value in effect before the first write.
    if (!call.state.contains("outletControlInEffect"))
        call.state["outletControlInEffect"] = member<bool>(call.state, "outletControl", true);
    // Must follow the saving step above, which would otherwise keep the new value. If control is
    // on and 0 and then 1 are posted, the value in effect stays true throughout and only this one
    // changes.
    call.state["outletControl"] = on;
    call.journal = {{"page", "outlet_control_enable_set"}, {"enable", on}};
    return jsonAnswer(Json::object());
}

// The session, identity and SNMP pages; the configuration pages have tables of their own.
constexpr std::array kPages{
    WebPage{"xhrlogin.jsp", loginPage, false},
    WebPage{"xhrlogout.jsp", logoutPage, true},
    WebPage{"latestetlog.txt", eventLogPage, true},
    WebPage{"energy_get", energyPage, true},
    WebPage{"xhrgetphasedata", phaseDataPage, true},
    WebPage{"load_segment_get", loadSegmentPage, true},
    WebPage{"load_segment_detail", loadSegmentDetailPage, true},
    WebPage{"sys_info_get", systemInfoPage, true},
    WebPage{"xhrsnmpget.jsp", snmpGetPage, true},
    WebPage{"xhrsnmppost.jsp", snmpPostPage, true},
    WebPage{"outlet_control_enable_get", outletControlGetPage, true},
    WebPage{"outlet_control_enable_set", outletControlSetPage, true},
};

const WebPage* findIn(std::span<const WebPage> table, std::string_view name)
{
    auto found = std::find_if(table.begin(), table.end(),
                              [&](const WebPage& page) { return page.name == name; });
    return found == table.end() ? nullptr : &*found;
}

// Searches the tables in the order given and returns the first exact match, case included. The
// result points into a table, which must therefore outlive the call.
const WebPage* findPage(std::string_view name)
{
    for (std::span<const WebPage> table : {std::span<const WebPage>(kPages), configurationPages(),
                                           notificationPages(), userPages(), alarmPages()})
        if (const WebPage* page = findIn(table, name))
            return page;
    return nullptr;
}

// Cuts a JSON answer in half, so that no JSON reader takes it.
void breakJson(WebAnswer& answer)
{
    // Error answers and the plain-text event log pass unchanged. For {"cookie":12}, 13 characters
    // long, the first 6 are kept and the body becomes {"cook<!--.
    if (answer.status == 200 && answer.contentType == "application/json")
        answer.body = answer.body.substr(0, answer.body.size() / 2) + "<!--";
}

// Pads a JSON answer with blanks to the given size: still JSON, only too big to take.
void inflateJson(WebAnswer& answer, long long bytes)
{
    // `bytes` is the final size, not an addition, and a body already that long is left alone. It
    // must be known to be positive before the cast, which would turn a negative number into a huge
    // size.
    if (answer.status == 200 && answer.contentType == "application/json" && bytes > 0 &&
        answer.body.size() < static_cast<std::size_t>(bytes))
        answer.body.append(static_cast<std::size_t>(bytes) - answer.body.size(), ' ');
}

bool pageFails(const Json& state, std::string_view page)
{
    const Json& pages = child(child(state, "faults"), faultName::kHttp500Pages);
    return pages.is_array() && std::find(pages.begin(), pages.end(), page) != pages.end();
}

WebAnswer answerLocked(Json& state, const WebRequest& request, Json& journal)
{
    if (!member<bool>(state, "restApi", false))
        return errorAnswer(403, "REST API is disabled");
    if (faultSet(state, faultName::kHttp401))
        return errorAnswer(401, "Unauthorized");
    if (faultSet(state, faultName::kHttp500))
        return errorAnswer(500, "Internal Server Error");
    const WebPage* page = findPage(request.page);
    if (!page)
        return errorAnswer(404, "Not Found");
    if (pageFails(state, page->name))
        return errorAnswer(500, "Internal Server Error");
    Json body = request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);
    if (!body.is_object())
        return errorAnswer(400, "the body is not a JSON object");
    if (page->needsSession && !sessionValid(state, body))
        return errorAnswer(401, "Unauthorized");
    PageCall call{state, body, request.peer};
    WebAnswer answer = page->handler(call);
    journal = std::move(call.journal);
    if (faultSet(state, faultName::kMalformedJson))
        breakJson(answer);
    inflateJson(answer,
                member<long long>(child(state, "faults"), faultName::kOversizeAnswerBytes, 0));
    return answer;
}

} // namespace

WebAnswer answerWebRequest(SimDevice& device, const WebRequest& request)
{
    Json journal;
    WebAnswer answer =
        device.withState([&](Json& state) { return answerLocked(state, request, journal); });
    // The entry is handed over after withState() has returned, not from inside the callback. Pages
    // that only read leave the journal null, and nothing is recorded for them.
    if (!journal.is_null())
        device.record("web", std::move(journal));
    return answer;
}

void endWebSessions(Json& state)
{
    sessions(state) = Json::array();
    sessionAccounts(state) = Json::object();
}

bool endSessionsOfAccount(Json& state, const std::string& username)
{
    if (!member<bool>(child(state, "web"), "accountChangeEndsSessions", true))
        return false;
    Json& owners = sessionAccounts(state);
    const auto ownedByAccount = [&](const Json& cookie) {
        const auto owner = owners.find(cookie.dump());
        return owner != owners.end() && *owner == username;
    };
    Json& list = sessions(state);
    bool ended = false;
    for (auto cookie = list.begin(); cookie != list.end();) {
        if (!ownedByAccount(*cookie)) {
            ++cookie;
            continue;
        }
        owners.erase(cookie->dump());
        cookie = list.erase(cookie);
        ended = true;
    }
    return ended;
}

} // namespace ostrel::sim
