// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The configuration pages of the system information, network, date and time and syslog
// settings. A read page answers the whole settings object; its write page takes the
// object back whole and checks it as the PDU does: every member of the read form present,
// of its type and with a value the PDU can hold, and nothing else but the cookie. A post
// that fails a check is refused with 400 and changes nothing; one that passes is kept and
// the members it changed are journaled.

#include "pduState.h"
#include "webPageKit.h"
#include "webPages.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>

#include <arpa/inet.h>

namespace ostrel::sim {

namespace {

// ---- what a posted value may be ----

using Check = bool (*)(const Json&);

constexpr std::size_t kMaxText = 64; // the longest text a settings field holds
constexpr int kUserClock = 1;        // "radiouserorntp": the clock as the user sets it
constexpr int kNtpClock = 2;         //                   the clock from the time servers

// The PDU's time zone numbers.
constexpr std::array<int, 91> kTimeZones{
    601,  3902, 801,  901,  1001, 1002, 1101, 1102, 1103, 1201, 1202, 1203, 1204, 1301, 1302, 1303,
    1401, 1501, 1502, 1503, 1504, 1505, 1601, 1701, 1702, 1703, 1704, 1705, 1801, 1901, 1902, 2001,
    2002, 2003, 2004, 2101, 2102, 2103, 2104, 2105, 2106, 2201, 2202, 2203, 2204, 2205, 2206, 2207,
    2208, 2301, 2303, 2304, 2503, 2506, 2401, 2501, 2502, 2504, 2507, 2601, 2701, 2702, 2801, 2802,
    2901, 3002, 3001, 3202, 3101, 3201, 3302, 3301, 3303, 3304, 3305, 3307, 3401, 3402, 3605, 3501,
    3502, 3601, 3602, 3603, 3604, 3702, 3701, 3801, 3803, 3804, 3901};

// The PDU keeps no control characters (tabs and line ends included) in its texts.
bool text(const Json& value)
{
    if (!value.is_string())
        return false;
    const std::string& bytes = value.get_ref<const std::string&>();
    return bytes.size() <= kMaxText && std::none_of(bytes.begin(), bytes.end(), [](char c) {
               return std::iscntrl(static_cast<unsigned char>(c));
           });
}

// Date and time texts, checked against the clock source of the post (see validClock).
bool anyText(const Json& value)
{
    return value.is_string();
}

bool dottedIpv4(const Json& value)
{
    return value.is_string() && validIpv4(value.get<std::string>());
}

// Leading one bits only, and at least one of them ("255.255.252.0").
bool netmask(const Json& value)
{
    in_addr parsed{};
    if (!value.is_string() || inet_pton(AF_INET, value.get<std::string>().c_str(), &parsed) != 1)
        return false;
    const std::uint32_t hostBits = ~ntohl(parsed.s_addr);
    return hostBits != 0xffffffffu && (hostBits & (hostBits + 1)) == 0;
}

// Letters, digits and inner hyphens, at most 63 of them.
bool hostName(const Json& value)
{
    if (!value.is_string())
        return false;
    const std::string& name = value.get_ref<const std::string&>();
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    };
    return !name.empty() && name.size() <= 63 && name.front() != '-' && name.back() != '-' &&
           std::all_of(name.begin(), name.end(), allowed);
}

bool ipMode(const Json& value) // 1 static, 3 DHCP
{
    return integerIn(value, 1, 1) || integerIn(value, 3, 3);
}

bool clockSource(const Json& value)
{
    return integerIn(value, kUserClock, kNtpClock);
}

bool timeZone(const Json& value)
{
    return value.is_number_integer() && std::find(kTimeZones.begin(), kTimeZones.end(),
                                                  value.get<long long>()) != kTimeZones.end();
}

bool utcOffsetSeconds(const Json& value) // UTC-12:00 to UTC+14:00
{
    return integerIn(value, -12 * 3600, 14 * 3600);
}

bool port(const Json& value)
{
    return integerIn(value, 1, 65535);
}

bool syslogFacility(const Json& value)
{
    return integerIn(value, 0, 23);
}

bool rackId(const Json& value)
{
    return integerIn(value, 0, 99999);
}

bool rackHeight(const Json& value) // in rack units
{
    return integerIn(value, 0, 100);
}

bool sixDigits(const Json& value)
{
    if (!value.is_string())
        return false;
    const std::string& digits = value.get_ref<const std::string&>();
    return digits.size() == 6 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int twoDigits(const Json& value, std::size_t at)
{
    const std::string& digits = value.get_ref<const std::string&>();
    return (digits[at] - '0') * 10 + (digits[at + 1] - '0');
}

// yymmdd of the years 2000 to 2099, in which every fourth year is a leap year.
bool validDate(const Json& value)
{
    if (!sixDigits(value))
        return false;
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = twoDigits(value, 0), month = twoDigits(value, 2), day = twoDigits(value, 4);
    if (month < 1 || month > 12 || day < 1)
        return false;
    return day <= kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && year % 4 == 0);
}

// hhmmss on the 24-hour clock.
bool validTime(const Json& value)
{
    return sixDigits(value) && twoDigits(value, 0) < 24 && twoDigits(value, 2) < 60 &&
           twoDigits(value, 4) < 60;
}

// ---- settings objects: a table of fields over a group of the state ----

struct Field
{
    const char* wire;   // member of the page's object
    const char* member; // member of the state's settings group
    Check valid;
    bool writable = true; // a read-only member is posted back too; its value is not taken
};

using Fields = std::span<const Field>;

constexpr std::array kSystemFields{
    Field{"system_name", "systemName", text},
    Field{"contact_name", "contactName", text},
    Field{"contact_email", "contactEmail", text},
    Field{"contact_phone", "contactPhone", text},
    Field{"contact_location", "contactLocation", text},
    Field{"room_name", "roomName", text},
    Field{"row_name", "rowName", text},
    Field{"row_position", "rowPosition", text},
    Field{"rack_name", "rackName", text},
    Field{"rack_id", "rackId", rackId},
    Field{"rack_height", "rackHeight", rackHeight},
};

// The writable members of a chain PDU's entry; the entry's identity is read-only and is
// not posted back.
constexpr std::array kPanelFields{
    Field{"panel_name", "panelName", text},
    Field{"core_u_position", "uPosition", text},
    Field{"core_location", "coreLocation", text},
};

constexpr std::array kNetworkFields{
    Field{"ipmode", "ipMode", ipMode},
    Field{"ipaddress", "ipAddress", dottedIpv4},
    Field{"netmask", "netmask", netmask},
    Field{"gateway", "gateway", dottedIpv4},
    Field{"primarydns", "primaryDns", dottedIpv4},
    Field{"secondarydns", "secondaryDns", dottedIpv4},
    Field{"hostname", "hostName", hostName},
    Field{"macaddress", "macAddress", anyText, false},
};

constexpr std::array kClockFields{
    Field{"chkautotimeadjust", "autoAdjust", flag01},
    Field{"radiouserorntp", "source", clockSource},
    Field{"ipfirsttimeserv", "primaryServer", dottedIpv4},
    Field{"ipesecondtimeserv", "secondaryServer", dottedIpv4},
    Field{"timezone", "timezone", timeZone},
    Field{"offset", "offset", utcOffsetSeconds},
    Field{"date", "date", anyText},
    Field{"time", "time", anyText},
};

constexpr std::array kSyslogFields{
    Field{"chksyslog", "enable", flag01},
    Field{"syslogaddr", "address", dottedIpv4},
    Field{"syslogport", "port", port},
    Field{"syslogfacility", "facility", syslogFacility},
};

constexpr std::array<std::string_view, 1> kCookieOnly{"cookie"};

const Json& stored(const Json& group, const Json& defaults, const Field& field)
{
    const Json& value = child(group, field.member);
    return value.is_null() ? child(defaults, field.member) : value;
}

Json readForm(const Json& group, const Json& defaults, Fields fields)
{
    Json form = Json::object();
    for (const Field& field : fields)
        form[field.wire] = stored(group, defaults, field);
    return form;
}

bool isField(Fields fields, const std::string& name)
{
    return std::any_of(fields.begin(), fields.end(),
                       [&](const Field& field) { return name == field.wire; });
}

// Why `posted` is not a whole write form of `fields` (besides the `extra` members); empty
// when it is one.
std::string refusal(const Json& posted, Fields fields, std::span<const std::string_view> extra = {})
{
    if (!posted.is_object())
        return "not an object";
    for (const auto& [name, value] : posted.items())
        if (!isField(fields, name) && std::find(extra.begin(), extra.end(), name) == extra.end())
            return "unknown member " + name;
    for (const Field& field : fields) {
        if (!posted.contains(field.wire))
            return std::string("missing member ") + field.wire;
        if (!field.valid(posted[field.wire]))
            return std::string("invalid ") + field.wire;
    }
    return {};
}

// Keeps the writable members that `kept` holds; returns those whose value changed.
Json keep(Json& group, const Json& defaults, const Json& kept, Fields fields)
{
    if (!group.is_object())
        group = Json::object();
    Json changed = Json::object();
    for (const Field& field : fields) {
        if (!field.writable || !kept.contains(field.wire))
            continue;
        const Json& value = kept[field.wire];
        if (stored(group, defaults, field) != value)
            changed[field.wire] = value;
        group[field.member] = value;
    }
    return changed;
}

std::string addressOf(const Json& state)
{
    return member<std::string>(state, "address", "");
}

Json groupDefaults(const Json& state, const char* group)
{
    return child(defaultSettings(addressOf(state)), group);
}

WebAnswer readSettings(PageCall& call, const char* group, Fields fields)
{
    return jsonAnswer(readForm(child(call.state, group), groupDefaults(call.state, group), fields));
}

WebAnswer keepSettings(PageCall& call, const char* group, Fields fields, const char* page,
                       const Json& kept)
{
    Json changed =
        keep(objectMember(call.state, group), groupDefaults(call.state, group), kept, fields);
    call.journal = {{"page", page}, {"changed", std::move(changed)}};
    return jsonAnswer(Json::object());
}

WebAnswer writeSettings(PageCall& call, const char* group, Fields fields, const char* page)
{
    if (std::string problem = refusal(call.body, fields, kCookieOnly); !problem.empty())
        return errorAnswer(400, problem);
    return keepSettings(call, group, fields, page, call.body);
}

// ---- system information: "main" and one entry per PDU of the chain ----

Json pduDefaults(const Json& state, std::size_t index)
{
    return defaultPdu(addressOf(state), static_cast<int>(index + 1), "", 0);
}

Json pduEntry(const Json& state, std::size_t index)
{
    const Json& unit = child(state, "chain").at(index);
    Json entry = {{"pdu_id", index + 1},
                  {"firmware_version", member<std::string>(unit, "firmware", "")},
                  {"serial_number", member<std::string>(unit, "serial", "")},
                  {"part_number", member<std::string>(unit, "partNumber", "")},
                  {"model", member<std::string>(unit, "model", "")}};
    entry.update(readForm(unit, pduDefaults(state, index), kPanelFields));
    return entry;
}

WebAnswer systemInfoGetPage(PageCall& call)
{
    Json units = Json::array();
    for (std::size_t i = 0; i < visiblePduCount(call.state); ++i)
        units.push_back(pduEntry(call.state, i));
    return jsonAnswer({{"main", readForm(child(call.state, "system"),
                                         groupDefaults(call.state, "system"), kSystemFields)},
                       {"pdu", std::move(units)}});
}

std::string systemInfoRefusal(const Json& state, const Json& body)
{
    static constexpr std::array<std::string_view, 3> kTopLevel{"main", "pdu", "cookie"};
    if (std::string problem = refusal(body, {}, kTopLevel); !problem.empty())
        return problem;
    if (std::string problem = refusal(child(body, "main"), kSystemFields); !problem.empty())
        return "main: " + problem;
    const Json& units = child(body, "pdu");
    if (!units.is_array() || units.size() != visiblePduCount(state))
        return "pdu: one entry per PDU of the chain";
    for (std::size_t i = 0; i < units.size(); ++i)
        if (std::string problem = refusal(units[i], kPanelFields); !problem.empty())
            return "pdu " + std::to_string(i + 1) + ": " + problem;
    return {};
}

WebAnswer systemInfoSetPage(PageCall& call)
{
    if (std::string problem = systemInfoRefusal(call.state, call.body); !problem.empty())
        return errorAnswer(400, problem);
    Json changed = keep(objectMember(call.state, "system"), groupDefaults(call.state, "system"),
                        child(call.body, "main"), kSystemFields);
    const Json& units = child(call.body, "pdu");
    Json unitChanges = Json::array();
    bool anyUnitChanged = false;
    for (std::size_t i = 0; i < units.size(); ++i) {
        unitChanges.push_back(
            keep(call.state["chain"][i], pduDefaults(call.state, i), units[i], kPanelFields));
        anyUnitChanged = anyUnitChanged || !unitChanges.back().empty();
    }
    if (anyUnitChanged)
        changed["pdu"] = std::move(unitChanges);
    call.journal = {{"page", "sys_info_set.jsp"}, {"changed", std::move(changed)}};
    return jsonAnswer(Json::object());
}

// ---- network, clock, syslog ----

WebAnswer networkGetPage(PageCall& call)
{
    return readSettings(call, "network", kNetworkFields);
}

// A new address moves the PDU once the answer is out (the web server sees to it); the
// simulator serves the loopback network only, so an address outside it is refused.
WebAnswer networkSetPage(PageCall& call)
{
    const Json& address = child(call.body, "ipaddress");
    if (address.is_string() && dottedIpv4(address) &&
        !address.get<std::string>().starts_with("127."))
        return errorAnswer(400, "ipaddress: the simulator serves 127.0.0.0/8 only");
    WebAnswer answer = writeSettings(call, "network", kNetworkFields, "xhrnetworkset.jsp");
    if (answer.status == 200 && call.journal["changed"].contains("ipaddress"))
        answer.movesTo = call.journal["changed"]["ipaddress"].get<std::string>();
    return answer;
}

WebAnswer dateTimeGetPage(PageCall& call)
{
    return readSettings(call, "clock", kClockFields);
}

// A clock the user sets wants a real date and time; a clock from the time servers takes
// neither, and the PDU keeps its own.
WebAnswer dateTimePostPage(PageCall& call)
{
    if (std::string problem = refusal(call.body, kClockFields, kCookieOnly); !problem.empty())
        return errorAnswer(400, problem);
    Json kept = call.body;
    if (kept["radiouserorntp"] == kUserClock) {
        if (!validDate(kept["date"]))
            return errorAnswer(400, "invalid date");
        if (!validTime(kept["time"]))
            return errorAnswer(400, "invalid time");
    } else {
        kept.erase("date");
        kept.erase("time");
    }
    return keepSettings(call, "clock", kClockFields, "xhrdatetimepost.jsp", kept);
}

WebAnswer syslogGetPage(PageCall& call)
{
    return readSettings(call, "syslog", kSyslogFields);
}

WebAnswer syslogPostPage(PageCall& call)
{
    return writeSettings(call, "syslog", kSyslogFields, "xhrsyslogpost.jsp");
}

constexpr std::array kPages{
    WebPage{"sys_info_get.jsp", systemInfoGetPage, true},
    WebPage{"sys_info_set.jsp", systemInfoSetPage, true},
    WebPage{"xhrnetworkget.jsp", networkGetPage, true},
    WebPage{"xhrnetworkset.jsp", networkSetPage, true},
    WebPage{"xhrdatetimeget.jsp", dateTimeGetPage, true},
    WebPage{"xhrdatetimepost.jsp", dateTimePostPage, true},
    WebPage{"xhrsyslogget.jsp", syslogGetPage, true},
    WebPage{"xhrsyslogpost.jsp", syslogPostPage, true},
};

} // namespace

std::span<const WebPage> configurationPages()
{
    return kPages;
}

} // namespace ostrel::sim
