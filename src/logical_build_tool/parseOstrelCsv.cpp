// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/parseOstrelCsv.h"

#include "logical_build_tool/defines.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/fileAccess.h"
#include "ostrel/common/text.h"

#include <algorithm>
#include <limits>
#include <sstream>

namespace ostrel::lbt {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A spreadsheet that saves "CSV UTF-8" puts a byte order mark in front of the first
// cell; left there, a "Cabinet Number" or "CABINET TYPE" first row would not be found.
void skipByteOrderMark(std::istream& in)
{
    std::string start(kByteOrderMark.size(), '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    if (in.gcount() == static_cast<std::streamsize>(start.size()) && start == kByteOrderMark)
        return;
    in.clear(in.rdstate() & ~(std::ios::failbit | std::ios::eofbit));
    in.seekg(0);
}

// Characters of UTF-8 text: every byte that does not continue a sequence. Text in a
// one-byte encoding counts one character per byte, as it should.
std::size_t characterCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The length limit of a "string" data type: its first run of digits; absent for other
// types and for "string" without digits. A limit too large to count is no limit.
std::optional<std::size_t> lengthLimit(const std::string& datatype)
{
    if (!datatype.starts_with("string"))
        return std::nullopt;
    const auto first =
        std::find_if(datatype.begin(), datatype.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (first == datatype.end())
        return std::nullopt;
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    std::size_t limit = 0;
    for (auto it = first; it != datatype.end() && *it >= '0' && *it <= '9'; ++it) {
        if (limit > (kMax - 9) / 10)
            return std::nullopt;
        limit = limit * 10 + static_cast<std::size_t>(*it - '0');
    }
    return limit;
}

const std::string& cell(const CsvRow& row, std::size_t column)
{
    static const std::string kAbsent;
    return column < row.size() ? row[column] : kAbsent;
}

bool isComment(const CsvRow& row)
{
    return !row.empty() && !row.front().empty() && row.front().front() == COMMENT_MARK;
}

// How a conversion ended, before either mode turns it into its own form.
struct Outcome
{
    enum Kind { Converted, UnreadableRow, TooLong } kind = Converted;
    Cabinet cabinet;
    std::string message;
    std::string detail; // why the row is unreadable, for the debug form
};

Outcome unreadableRow(const std::vector<CsvRow>& rows, std::size_t line, std::size_t column)
{
    const CsvRow& row = rows[line];
    const std::string detail = row.empty() ? " (the line has no cells)"
                                           : " (the row has " + std::to_string(row.size()) +
                                                 " cells, no cell at column " +
                                                 std::to_string(column) + ")";
    return {Outcome::UnreadableRow,
            {},
            "Failed to parse line: " + std::to_string(line) + ", ROW: " + text::quotedWordList(row),
            detail};
}

// The index of the first data row; only column 0 is read on the way, so a line without
// cells is the one row above the header that cannot be read.
std::optional<std::size_t> firstDataRow(const std::vector<CsvRow>& rows, std::size_t column,
                                        Outcome& outcome)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].empty()) {
            outcome = unreadableRow(rows, i, column);
            return std::nullopt;
        }
        if (rows[i].front() == HEADER_ROW)
            return i + 1;
    }
    throw WorkbookError("the workbook has no \"" + std::string(HEADER_ROW) + "\" row");
}

bool allRowsReach(const std::vector<CsvRow>& rows, std::size_t first, std::size_t column,
                  Outcome& outcome)
{
    for (std::size_t i = first; i < rows.size(); ++i) {
        if (isComment(rows[i]) || column < rows[i].size())
            continue;
        outcome = unreadableRow(rows, i, column);
        return false;
    }
    return true;
}

// Stores the row's value; false, with the message, when it is longer than its type allows.
bool storeValue(const CsvRow& row, const std::string& value, Outcome& outcome)
{
    const std::string& section = cell(row, section_col);
    const std::string& subsection = cell(row, subsection_col);
    const std::string& attribute = cell(row, attrib_col);
    const auto limit = lengthLimit(cell(row, datatype_col));
    const std::size_t length = characterCount(value);
    if (limit && length > *limit) {
        outcome = {Outcome::TooLong,
                   {},
                   "ERROR: " + section + "," + subsection + "," + attribute +
                       " string length error. " + std::to_string(length) + " > " +
                       std::to_string(*limit),
                   {}};
        return false;
    }
    addSecAndSubSec(outcome.cabinet, section, subsection)[section][subsection][attribute] = value;
    return true;
}

Outcome convertRows(const std::vector<CsvRow>& rows, std::size_t column)
{
    Outcome outcome;
    const auto first = firstDataRow(rows, column, outcome);
    if (!first || !allRowsReach(rows, *first, column, outcome))
        return outcome;
    for (std::size_t i = *first; i < rows.size(); ++i) {
        if (isComment(rows[i]) || rows[i][column].empty())
            continue;
        if (!storeValue(rows[i], rows[i][column], outcome))
            return outcome;
    }
    return outcome;
}

const char* const kReadFailure = "Failed to read CSV file";

} // namespace

Result<std::vector<CsvRow>> readInCSVFile(const std::string& filename)
{
    const utils::InputText file = utils::readInputFile(filename, utils::kWorkbookMaxBytes);
    if (file.unfit)
        logError(std::nullopt, file.error);
    if (!file.text)
        return {-1, {}};
    std::istringstream in(*file.text);
    skipByteOrderMark(in);
    std::vector<CsvRow> rows = readCsv(in);
    if (in.bad())
        return {-1, {}};
    return {0, std::move(rows)};
}

Result<std::vector<CabinetNumber>> getCsvCabinetNumber(const std::string& filename)
{
    const auto [status, rows] = readInCSVFile(filename);
    if (status != 0 || rows.empty())
        return {-1, {}};
    // Lines without cells above the row do not belong to the format; they are passed by.
    const auto row = std::find_if(rows.begin(), rows.end(), [](const CsvRow& r) {
        return !r.empty() && r.front() == CABINET_NUMBER_ROW;
    });
    std::vector<CabinetNumber> numbers;
    if (row == rows.end())
        return {0, numbers};
    for (std::size_t column = cabinet_name_start; column < row->size(); ++column)
        numbers.push_back({(*row)[column], column});
    return {0, numbers};
}

Conversion convertCSVtoJSON(const std::string& filename, std::size_t column)
{
    const auto [status, rows] = readInCSVFile(filename);
    if (status != 0)
        return {-1, {}, kReadFailure};
    Outcome outcome = convertRows(rows, column);
    if (outcome.kind != Outcome::Converted)
        return {-1, {}, outcome.message};
    return {0, std::move(outcome.cabinet), {}};
}

std::optional<Cabinet> convertCSVtoJSONPlain(const std::string& filename, std::size_t column)
{
    const auto [status, rows] = readInCSVFile(filename);
    if (status != 0) {
        logError(std::nullopt, kReadFailure);
        return std::nullopt;
    }
    Outcome outcome;
    try {
        outcome = convertRows(rows, column);
    } catch (const WorkbookError& error) {
        logError(std::nullopt, error.what());
        throw;
    }
    switch (outcome.kind) {
    case Outcome::Converted:
        return std::move(outcome.cabinet);
    case Outcome::TooLong:
        logError(std::nullopt, outcome.message);
        return std::nullopt;
    case Outcome::UnreadableRow:
        break;
    }
    // The reason behind the row's text helps whoever debugs a workbook, not the operator.
    logError(std::nullopt, outcome.message + (getDebugEnable() ? outcome.detail : ""));
    throw WorkbookError(outcome.message);
}

Cabinet& addSecAndSubSec(Cabinet& cabinet, const std::string& section,
                         const std::string& subsection)
{
    cabinet[section][subsection];
    return cabinet;
}

std::string describeCabinet(const Cabinet& cabinet)
{
    std::string line;
    for (const auto& [section, subsections] : cabinet)
        for (const auto& [subsection, attributes] : subsections)
            for (const auto& [attribute, value] : attributes) {
                // A workbook carries SMTP and user passwords; this line reaches the log.
                const bool secret =
                    text::lowerCase(attribute).find("password") != std::string::npos;
                line += (line.empty() ? "" : "; ") + section + "/" + subsection + "/" + attribute +
                        "=" + (secret ? "********" : value);
            }
    return line;
}

} // namespace ostrel::lbt
