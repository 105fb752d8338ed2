// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The configuration driver: applies one PDU's cabinet to that PDU. It checks the PDU
// over SSH, switches the REST API on for the run, sets the PDU's clock from this
// computer's, hands each section to its handler in workbook order with "Network" last,
// and leaves the REST API as the workbook names it or, without that, as it found it.
// One PDU at a time: the logical-build push runs a single worker.
#pragma once

#include "logical_build_tool/cabinet.h"
#include "logical_build_tool/sectionHandler.h"

#include <map>
#include <string>

namespace ostrel::lbt {

// Every section went through but the PDU refused or missed some of their settings.
inline constexpr int SETTINGS_NOT_APPLIED = -6;

// 0 when every step succeeded, else the failing step's (negative) status, or
// SETTINGS_NOT_APPLIED. May add the
// Network entry that switches the REST API off at the end. Errors a handler lets escape
// (ValueError, the session's errors) leave at once, without the restore.
[[nodiscard]] int configurePDU(Cabinet& cabinet, const std::string& ipaddr,
                               const std::string& username, const std::string& password);

// Sets the PDU's date and time from the local clock over the web API.
[[nodiscard]] SectionResult setTime(const std::string& ipaddr, bool isHttps,
                                    const std::string& username, const std::string& password);

using ConfigureTable = std::map<std::string, SectionHandler, std::less<>>;

// Section name -> handler, for every section the workbook may hold.
[[nodiscard]] ConfigureTable setupConfigureTable();

} // namespace ostrel::lbt
