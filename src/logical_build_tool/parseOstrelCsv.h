// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The reader of the logical-build workbook, config.csv: one column of settings per PDU,
// headed in the "Cabinet Number" row by the PDU's address. Rows above the "CABINET TYPE"
// row are not data; data rows whose column 0 begins with "#" are comments. The file is
// UTF-8 text read with the common CSV reader's rules (quotes, doubled quotes, a quote
// inside a cell read as written, nothing trimmed); a file that is not UTF-8 or holds a
// quoted cell that never closes is refused whole. Nothing is kept between calls: every
// call reads the file anew. Any thread.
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

// The workbook's rows as written: UTF-8 text (a leading byte order mark is passed by) of
// comma-separated values. status 0 and the rows in file order, an empty line being a row
// without cells; -1 without rows when the file cannot be opened or read, and then, when it
// was read but refused, one line per reason naming the file: UTF-16 or NUL bytes, the
// first cell that is not UTF-8, a quoted cell that never closes.
struct WorkbookText
{
    int status = -1;
    std::vector<CsvRow> rows;
    std::vector<std::string> problems;
};
[[nodiscard]] WorkbookText readWorkbookText(const std::string& filename);

// Why the workbook is refused, one line each; empty when it reads (or cannot be opened).
[[nodiscard]] std::vector<std::string> workbookProblems(const std::string& filename);

// (0, rows) of readWorkbookText; (-1, {}) when the file cannot be opened or read or is
// refused.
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

// A value of the column longer than its row's data type allows ("string16": 16
// characters, counted as UTF-8 code points).
struct OverlongValue
{
    std::string section;
    std::string subsection;
    std::string attribute;
    std::string value;
    std::string datatype;
    std::size_t length = 0;
    std::size_t limit = 0;
};

// What a conversion does with such a value.
enum class OverlongValues {
    Refuse, // the conversion fails with the "string length error" message
    List,   // the value is kept and listed, so that the workbook check names every one
};

// The status-mode conversion of one column: status 0 and the cabinet, or -1 and the
// message ("Failed to read CSV file", followed by ": " and the reasons when the file was
// refused; "Failed to parse line: ..." with a secret row's values masked; "ERROR: ...
// string length error. ..."). `overlong` lists, in file order, the values longer than
// their data type when they were to be listed.
struct Conversion
{
    int status = -1;
    Cabinet cabinet;
    std::string message;
    std::vector<OverlongValue> overlong;
};

// Converts column `column` into a cabinet. WorkbookError when the file has no
// "CABINET TYPE" row.
[[nodiscard]] Conversion convertCSVtoJSON(const std::string& filename, std::size_t column,
                                          OverlongValues overlong = OverlongValues::Refuse);

// The window's form: the cabinet, or absent after logging the reason (a file that cannot
// be read, an over-long value); a row that cannot be read is logged and thrown as
// WorkbookError, as is a file without "CABINET TYPE" row.
[[nodiscard]] std::optional<Cabinet> convertCSVtoJSONPlain(const std::string& filename,
                                                           std::size_t column);

// Makes sure the section and, inside it, the subsection exist (appended when new).
Cabinet& addSecAndSubSec(Cabinet& cabinet, const std::string& section,
                         const std::string& subsection);

// Whether the attribute's values are secrets that no output may show: its name holds
// "pass" (password, pass phrase), "community", "secret", "key" or "token", in any letter
// case.
[[nodiscard]] bool isSecretAttribute(const std::string& attribute);

// The value as an output may show it: "********" for a secret attribute.
[[nodiscard]] std::string shownValue(const std::string& attribute, const std::string& value);

// The cabinet as one debug line: "section/subsection/attribute=value; ...", every secret
// attribute's value shown as "********".
[[nodiscard]] std::string describeCabinet(const Cabinet& cabinet);

} // namespace ostrel::lbt
