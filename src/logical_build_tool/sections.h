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

} // namespace ostrel::lbt
