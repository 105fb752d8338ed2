// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The system information, network, clock and syslog operations. Each subsection
// operation is a table of the attributes it knows: the field each one sets and how its
// text becomes the field's value.

#include "logical_build_tool/pduInterface/configOperations.h"
#include "logical_build_tool/pduInterface/readChangeWrite.h"

#include <array>

namespace ostrel::lbt {

namespace {

// The page's numbers for "radiouserorntp".
constexpr int kUserClock = 1;
constexpr int kNtpClock = 2;
// The clock set from this computer is always written with this UTC offset in seconds.
constexpr int kTimeDateOffset = -21600;

constexpr std::array kIpConfiguration{
    FieldRule{"Boot Mode", "ipmode", FieldValue::BootMode},
    FieldRule{"IPv4 Address", "ipaddress", FieldValue::Text},
    FieldRule{"Network Mask", "netmask", FieldValue::Text},
    FieldRule{"Default Gateway", "gateway", FieldValue::Text},
};

constexpr std::array kNtp{
    FieldRule{"Enable", "chkautotimeadjust", FieldValue::OneZero},
    FieldRule{"Primary Server", "ipfirsttimeserv", FieldValue::Text},
    FieldRule{"Secondary Server", "ipesecondtimeserv", FieldValue::Text},
    FieldRule{"Region", "timezone", FieldValue::TimeZone},
};

constexpr std::array kSyslog{
    FieldRule{"Enable", "chksyslog", FieldValue::OneZero},
    FieldRule{"IP Address", "syslogaddr", FieldValue::Text},
    FieldRule{"Port", "syslogport", FieldValue::WholeNumber},
};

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
        applyFieldRules(json, object, ipData, kIpConfiguration);
    });
}

int setNtpConfiguration(ostrelJsonInterface& json, const Attributes& ntpData)
{
    return readChangeWrite(json, "setNtpConfiguration", "datetime", "", [&](JsonValue& object) {
        applyFieldRules(json, object, ntpData, kNtp);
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
        applyFieldRules(json, object, syslogData, kSyslog);
    });
}

} // namespace ostrel::lbt
