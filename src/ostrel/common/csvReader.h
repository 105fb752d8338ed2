// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// A small comma-separated-values reader: fields separated by commas, a field may be
// enclosed in double quotes (a doubled quote inside stands for one, and commas and line
// ends inside are kept), rows end at LF or CR LF. Fields are not trimmed. Written here
// rather than taken from a library because the callers depend on these exact rules,
// including that an empty line is a row with no fields.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace ostrel {

using CsvRow = std::vector<std::string>;

// Reads every row of the stream. An empty line gives a row with no fields.
[[nodiscard]] std::vector<CsvRow> readCsv(std::istream& in);

} // namespace ostrel
