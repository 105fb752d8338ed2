// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The web API configuration operations of the system, network, clock, syslog, e-mail,
// SNMP v1/v2c, event-notification and power-share settings. Each takes one workbook
// subsection (its attributes), reads the matching page of a logged-in logical-build
// session, changes the fields the workbook sets, puts the session's cookie in and posts
// the whole object back, so fields the workbook leaves out go back exactly as read.
//
// Results: 0, or -1 after printing "<operation>: Get the data returned an error" or
// "<operation>: Set the data returned an error" through the session's printMessage.
// Attributes an operation does not know are printed as "Unknown key <name>" and skipped.
// A whole-number attribute that is not one throws ValueError before anything is
// written; errors of the session (TransportError, ProtocolError) reach the caller.
#pragma once

#include "logical_build_tool/cabinet.h"
#include "ostrel/common/result.h"
#include "ostrel/interface/ostrelJsonInterface.h"

namespace ostrel::lbt {

// The system information object: member "main" and the list "pdu", one entry per PDU of
// the chain. (0, object) or (-1, null).
[[nodiscard]] Result<JsonValue> getSysInfo(ostrelJsonInterface& json);
// Puts the cookie into the object and posts it whole.
[[nodiscard]] int setSysInfo(ostrelJsonInterface& json, JsonValue object);

[[nodiscard]] int setIpConfiguration(ostrelJsonInterface& json, const Attributes& ipData);
// Always also sets "offset" 0 and "radiouserorntp" 2.
[[nodiscard]] int setNtpConfiguration(ostrelJsonInterface& json, const Attributes& ntpData);
// `time` hhmmss and `date` yymmdd, both six digits.
[[nodiscard]] int setTimeDate(ostrelJsonInterface& json, const std::string& time,
                              const std::string& date);
[[nodiscard]] int setSyslogConfiguration(ostrelJsonInterface& json, const Attributes& syslogData);

[[nodiscard]] int setEmailServer(ostrelJsonInterface& json, const Attributes& smtpData);
// `userNum`: the 0-based entry of the PDU's recipient list.
[[nodiscard]] int setEmailAddress(ostrelJsonInterface& json, int userNum,
                                  const Attributes& smtpData);

// `managerNum`, `trapNum`: 0-based entries of the v1 user and v1 trap receiver lists.
[[nodiscard]] int updateV1SnmpManager(ostrelJsonInterface& json, int managerNum,
                                      const Attributes& snmpData);
[[nodiscard]] int setV1TrapRcv(ostrelJsonInterface& json, int trapNum,
                               const Attributes& snmptrapData);

// The whole "Event Notifications" section; only "Smart Rack Access" is applied.
[[nodiscard]] int setEventNotifications(ostrelJsonInterface& json, const Section& cabinet);
// `pduid`: the 1-based PDU of the chain. Writes without reading.
[[nodiscard]] int setPowerShareConfiguration(ostrelJsonInterface& json, int pduid,
                                             const Attributes& psData);

} // namespace ostrel::lbt
