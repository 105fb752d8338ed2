// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The workbook's vocabulary: its columns, its special rows, its section names and the
// two check-box texts. Every name is matched as exact, case-sensitive text.
#pragma once

#include <cstddef>

namespace ostrel::lbt {

// Columns of config.csv.
inline constexpr std::size_t section_col = 0;
inline constexpr std::size_t subsection_col = 1;
inline constexpr std::size_t attrib_col = 2;
inline constexpr std::size_t datatype_col = 3;
inline constexpr std::size_t cabinet_name_start = 4; // the first PDU column

// Special rows, by the text of their column 0.
inline constexpr const char* CABINET_NUMBER_ROW = "Cabinet Number";
inline constexpr const char* HEADER_ROW = "CABINET TYPE";
inline constexpr char COMMENT_MARK = '#';

// Check boxes: only VALUE_ENABLE is on.
inline constexpr const char* VALUE_ENABLE = "Checked - Yes";
inline constexpr const char* VALUE_DISABLE = "Checked - No";

// Sections (column 0).
inline constexpr const char* SYSTEM_SECTION = "System Management";
inline constexpr const char* NETWORK_SECTION = "Network";
inline constexpr const char* SNMP_SECTION = "SNMP Management";
inline constexpr const char* EMAIL_SECTION = "EMAIL Setup";
inline constexpr const char* EVENT_NOTE_SECTION = "Event Notifications";
inline constexpr const char* DASIY_CHAIN_SECTION = "Daisy Chain";
inline constexpr const char* PDU_SECTION = "Power Strip";
inline constexpr const char* SENSOR_SECTION = "Sensor";
inline constexpr const char* USER_SECTION = "User Accounts";
inline constexpr const char* ACU_SECTION = "Rack Access Control";

// The Network entries the driver reads and may add.
inline constexpr const char* WEB_ACCESS_SUBSECTION = "Web Access Configuration";
inline constexpr const char* RESTAPI_ACCESS = "RESTapi Access";

} // namespace ostrel::lbt
