// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The system information, network, clock and syslog operations. Each of the subsection
// operations is a table of the attributes it knows: the field each one sets and how its
// text becomes the field's value.

#include "logical_build_tool/pduInterface/configOperations.h"
#include "logical_build_tool/pduInterface/readChangeWrite.h"
#include "logical_build_tool/timezones.h"
#include "logical_build_tool/utils.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace ostrel::lbt {

namespace {

// The page's numbers for "ipmode" and "radiouserorntp".
constexpr int kStaticBootMode = 1;
constexpr int kOtherBootMode = 3;
constexpr int kUserClock = 1;
constexpr int kNtpClock = 2;
// The clock set from this computer is always written with this UTC offset in seconds.
constexpr int kTimeDateOffset = -21600;

enum class Value {
    Text,        // the workbook's text
    Flag,        // a check box as 1 or 0
    WholeNumber, // a JSON number; ValueError for other text
    BootMode,    // 1 for exactly "Static", 3 for any other text
    Region,      // the PDU's time zone number; no zone leaves the field as read
};

struct AttributeRule
{
    std::string_view attribute;
    const char* field;
    Value value;
};

constexpr std::array kIpConfiguration{
    AttributeRule{"Boot Mode", "ipmode", Value::BootMode},
    AttributeRule{"IPv4 Address", "ipaddress", Value::Text},
    AttributeRule{"Network Mask", "netmask", Value::Text},
    AttributeRule{"Default Gateway", "gateway", Value::Text},
};

constexpr std::array kNtp{
    AttributeRule{"Enable", "chkautotimeadjust", Value::Flag},
    AttributeRule{"Primary Server", "ipfirsttimeserv", Value::Text},
    AttributeRule{"Secondary Server", "ipesecondtimeserv", Value::Text},
    AttributeRule{"Region", "timezone", Value::Region},
};

constexpr std::array kSyslog{
    AttributeRule{"Enable", "chksyslog", Value::Flag},
    AttributeRule{"IP Address", "syslogaddr", Value::Text},
    AttributeRule{"Port", "syslogport", Value::WholeNumber},
};

std::optional<JsonValue> timeZoneOf(ostrelJsonInterface& json, const std::string& attribute,
                                    const std::string& text)
{
    if (const std::optional<int> zone = convertRegion(text))
        return *zone;
    json.printMessage(attribute + "," + text +
                      " is not a matching UTC[+-]HH:MM offset or timezone name.");
    return std::nullopt;
}

// The field's new value; none leaves the field as read.
std::optional<JsonValue> valueOf(ostrelJsonInterface& json, const AttributeRule& rule,
                                 const std::string& attribute, const std::string& text)
{
    switch (rule.value) {
    case Value::Text:
        return text;
    case Value::Flag:
        return checkboxValue(text) ? 1 : 0;
    case Value::WholeNumber:
        return wholeNumber(text);
    case Value::BootMode:
        return text == "Static" ? kStaticBootMode : kOtherBootMode;
    case Value::Region:
        return timeZoneOf(json, attribute, text);
    }
    return std::nullopt;
}

// Walks the attributes in workbook order; one the table does not know is reported and
// skipped.
void applyAttributes(ostrelJsonInterface& json, JsonValue& object,
                     std::span<const AttributeRule> rules, const Attributes& data)
{
    for (const auto& [attribute, text] : data) {
        const auto rule = std::find_if(rules.begin(), rules.end(), [&](const AttributeRule& r) {
            return r.attribute == attribute;
        });
        if (rule == rules.end())
            reportUnknownKey(json, attribute);
        else if (std::optional<JsonValue> value = valueOf(json, *rule, attribute, text))
            object[rule->field] = std::move(*value);
    }
}

} // namespace

Result<JsonValue> getSysInfo(ostrelJsonInterface& json)
{
    const auto& pages = json.operateTable().at("sysInfo");
    Result<JsonValue> read = json.getJsonData(pages[ostrelJsonInterface::GET]);
    if (read.status != 0) {
        json.printMessage("getSysInfo: Get the data returned an error");
        return {-1, JsonValue()};
    }
    return read;
}

int setSysInfo(ostrelJsonInterface& json, JsonValue object)
{
    putCookie(json, object);
    const auto& pages = json.operateTable().at("sysInfo");
    if (json.sendJsonData(pages[ostrelJsonInterface::SET], object) != 0) {
        json.printMessage("setSysInfo: Set the data returned an error");
        return -1;
    }
    return 0;
}

int setIpConfiguration(ostrelJsonInterface& json, const Attributes& ipData)
{
    return readChangeWrite(json, "setIpConfiguration", "ipConfig", "", [&](JsonValue& object) {
        applyAttributes(json, object, kIpConfiguration, ipData);
    });
}

int setNtpConfiguration(ostrelJsonInterface& json, const Attributes& ntpData)
{
    return readChangeWrite(json, "setNtpConfiguration", "datetime", "", [&](JsonValue& object) {
        applyAttributes(json, object, kNtp, ntpData);
        object["offset"] = 0;
        object["radiouserorntp"] = kNtpClock;
    });
}

int setTimeDate(ostrelJsonInterface& json, const std::string& time, const std::string& date)
{
    return readChangeWrite(json, "setTimeDate", "datetime", "", [&](JsonValue& object) {
        putCookie(json, object); // the cookie comes first here
        object["chkautotimeadjust"] = 1;
        object["radiouserorntp"] = kUserClock;
        object["offset"] = kTimeDateOffset;
        object["date"] = date;
        object["time"] = time;
    });
}

int setSyslogConfiguration(ostrelJsonInterface& json, const Attributes& syslogData)
{
    return readChangeWrite(json, "setSyslogConfiguration", "syslog", "", [&](JsonValue& object) {
        applyAttributes(json, object, kSyslog, syslogData);
    });
}

} // namespace ostrel::lbt
