// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The reader of the logical-build workbook, config.csv: one column of settings per PDU,
// headed in the "Cabinet Number" row by the PDU's address. Rows above the "CABINET TYPE"
// row are not data; data rows whose column 0 begins with "#" are comments. The file is
// read as the device table reads CSV (quotes, doubled quotes, nothing trimmed). Nothing
// is kept between calls: every call reads the file anew. Any thread.
#pragma once

#include "logical_build_tool/cabinet.h"
#include "ostrel/common/csvReader.h"
#include "ostrel/common/result.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::lbt {

// A workbook that cannot be converted at all (no "CABINET TYPE" row), or a row that
// cannot be read in the window's listing mode.
class WorkbookError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// (0, rows) in file order, an empty line being a row without cells; (-1, {}) when the
// file cannot be opened or read.
[[nodiscard]] Result<std::vector<CsvRow>> readInCSVFile(const std::string& filename);

// One cell of the "Cabinet Number" row: its text (an address, or anything the operator
// wrote) and its column index.
struct CabinetNumber
{
    std::string text;
    std::size_t column;

    bool operator==(const CabinetNumber&) const = default;
};

// Every cell of the first "Cabinet Number" row from column cabinet_name_start on, empty
// ones included, in column order: (0, cells); (0, {}) without such a row; (-1, {}) when
// the file cannot be read or has no rows.
[[nodiscard]] Result<std::vector<CabinetNumber>> getCsvCabinetNumber(const std::string& filename);

// The status-mode conversion of one column: status 0 and the cabinet, or -1 and the
// message ("Failed to read CSV file", "Failed to parse line: ...", "ERROR: ... string
// length error. ...").
struct Conversion
{
    int status = -1;
    Cabinet cabinet;
    std::string message;
};

// Converts column `column` into a cabinet. WorkbookError when the file has no
// "CABINET TYPE" row.
[[nodiscard]] Conversion convertCSVtoJSON(const std::string& filename, std::size_t column);

// The window's form: the cabinet, or absent after logging the reason (a file that cannot
// be read, an over-long value); a row that cannot be read is logged and thrown as
// WorkbookError, as is a file without "CABINET TYPE" row.
[[nodiscard]] std::optional<Cabinet> convertCSVtoJSONPlain(const std::string& filename,
                                                           std::size_t column);

// Makes sure the section and, inside it, the subsection exist (appended when new).
Cabinet& addSecAndSubSec(Cabinet& cabinet, const std::string& section,
                         const std::string& subsection);

// The cabinet as one debug line: "section/subsection/attribute=value; ...", every value
// of an attribute named "Password" (any letter case, also inside a longer name) shown as
// "********".
[[nodiscard]] std::string describeCabinet(const Cabinet& cabinet);

} // namespace ostrel::lbt
