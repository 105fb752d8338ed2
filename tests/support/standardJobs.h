// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The fleet entries and the inputs of each operation's standard job that the end-state
// tests share, with what a Passed verdict of that job promises (endStateAudit.h).
#pragma once

#include "support/endStateAudit.h"
#include "support/simFleet.h"

#include <string>

namespace ostrel::test {

// One PDU of a fleet file: the admin login and a chain of one member on `firmware`; the
// members of `extra` are merged in last.
[[nodiscard]] SimJson simPdu(const std::string& address, const std::string& firmware,
                             const std::string& password, const SimJson& extra = SimJson::object());

// names.csv: PDU 1 named "rack-a", outlet 3 "web server".
inline const std::string kStandardNames = "NAME,rack-a\n3,web server\n";

// config.csv for the PDU at `address`. The region change makes the PDU reboot, the outlet
// name goes over SNMP, the system name over the web API: every channel the workbook push
// has.
[[nodiscard]] std::string standardWorkbook(const std::string& address);

// What a Passed job promises: every member on `release`; kStandardNames applied with every
// outlet off; standardWorkbook applied.
[[nodiscard]] JobEffect upgradedTo(const std::string& release);
[[nodiscard]] JobEffect namedAndOff();
[[nodiscard]] JobEffect workbookApplied();

} // namespace ostrel::test
