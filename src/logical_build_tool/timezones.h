// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The PDU's time zones and the reading of the workbook's "Region" text (Network, NTP)
// into the number the PDU's date and time page wants. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel::lbt {

struct TimezoneRow
{
    std::string offset; // "(UTC-12:00)"
    std::string name;   // "International Date Line West"
    std::string code;   // "601": the PDU's number, in decimal digits
};

// All rows, in the PDU's order (not sorted by offset: the first match wins).
[[nodiscard]] std::vector<TimezoneRow> timezoneMappingTable();

// The time zone number of a workbook text: a text of digits alone is its value; else the
// first row whose name equals the text's leading run of non-digits; else the first row
// whose offset label holds the "UTC+HH:MM" or "UTC-HH:MM" found in the text. Absent
// when none applies.
[[nodiscard]] std::optional<int> convertRegion(const std::string& region);

} // namespace ostrel::lbt
