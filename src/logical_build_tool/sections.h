// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The section handlers of the configuration driver (contract in sectionHandler.h), one
// module each: configureOstrelSystem.cpp, configureOstrelNetwork.cpp, ...
#pragma once

#include "logical_build_tool/sectionHandler.h"

namespace ostrel::lbt {

// "System Management": contact, rack location and the power panel of each chain PDU.
SectionResult configureSystemSection(const Section& section, const std::string& ipaddr,
                                     bool isHttps, const std::string& username,
                                     const std::string& password);
// "Network": NTP and syslog, then the REST API switch, then the IP configuration last of
// the whole run (the session is then left without logout: the PDU's address may move).
SectionResult configureNetworkSection(const Section& section, const std::string& ipaddr,
                                      bool isHttps, const std::string& username,
                                      const std::string& password);
// "SNMP Management": v1/v2c managers and trap receivers.
SectionResult configureSnmpSection(const Section& section, const std::string& ipaddr, bool isHttps,
                                   const std::string& username, const std::string& password);
// "EMAIL Setup": the SMTP account and the recipients.
SectionResult configureEmailSection(const Section& section, const std::string& ipaddr, bool isHttps,
                                    const std::string& username, const std::string& password);
// "Event Notifications": the channels of the rack access event.
SectionResult configureEventNoteSection(const Section& section, const std::string& ipaddr,
                                        bool isHttps, const std::string& username,
                                        const std::string& password);
// "Daisy Chain": the power-share function of each chain PDU.
SectionResult configureDaisyChainSection(const Section& section, const std::string& ipaddr,
                                         bool isHttps, const std::string& username,
                                         const std::string& password);

// "Power Strip": the input region, the outlet names of every chain PDU (over SNMP, with
// the temporary access) and the phase, power and energy thresholds.
SectionResult configurePduSection(const Section& section, const std::string& ipaddr, bool isHttps,
                                  const std::string& username, const std::string& password);
// "Sensor": handle harnesses, sensor names (SNMP) and alarms, the temperature unit.
SectionResult configureSensorSection(const Section& section, const std::string& ipaddr,
                                     bool isHttps, const std::string& username,
                                     const std::string& password);
// "User Accounts": the accounts reduced to "admin" and then the workbook's, the password
// policy. Hands back the new password when the workbook changes the login account's.
SectionResult configureUserSection(const Section& section, const std::string& ipaddr, bool isHttps,
                                   const std::string& username, const std::string& password);
// "Rack Access Control": the rack access unit's settings.
SectionResult configureAcuSection(const Section& section, const std::string& ipaddr, bool isHttps,
                                  const std::string& username, const std::string& password);

// The steps of the user accounts section on a logged-in session: 0, or -1 after logging
// the failure and logging out of the session.
[[nodiscard]] int updatePassPolicy(ostrelJsonInterface& json, const Section& section);
[[nodiscard]] int removeUsersNotAdmin(ostrelJsonInterface& json);

} // namespace ostrel::lbt
