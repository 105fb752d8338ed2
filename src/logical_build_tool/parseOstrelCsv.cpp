// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/parseOstrelCsv.h"

#include "logical_build_tool/defines.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/fileAccess.h"
#include "ostrel/common/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace ostrel::lbt {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A cell's name as a spreadsheet shows it: column letters and the row from 1 (E12).
std::string cellName(CsvPosition position)
{
    std::string letters;
    for (std::size_t n = position.column + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters + std::to_string(position.row + 1);
}

std::string cellText(CsvPosition position)
{
    const std::string name = cellName(position);
    return "cell " + name + " (row " + std::to_string(position.row + 1) + ", column " +
           name.substr(0, name.find_first_of("0123456789")) + ")";
}

const char* const kMask = "********";

const char* const kSaveAsUtf8 = "; save the workbook as CSV UTF-8";

// A text in UTF-16 (or no text at all) has NUL bytes; its cells would be read as garbage.
std::optional<std::string> utf16Problem(const std::string& filename, std::string_view bytes)
{
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return filename + " is UTF-16 text (it begins with a UTF-16 byte order mark)" + kSaveAsUtf8;
    const std::size_t nul = bytes.find('\0');
    if (nul == std::string_view::npos)
        return std::nullopt;
    const auto line = std::count(bytes.begin(), bytes.begin() + static_cast<long>(nul), '\n') + 1;
    return filename + " is UTF-16 or not text at all: line " + std::to_string(line) +
           " holds a NUL byte" + kSaveAsUtf8;
}

// Text saved in a one-byte code page (a spreadsheet's plain "CSV" is often Windows-1252)
// would reach the PDU as replacement characters.
std::optional<std::string> utf8Problem(const std::string& filename, const std::vector<CsvRow>& rows)
{
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            if (const auto at = text::firstNonUtf8Byte(rows[r][c]))
                return fmt::format("{} is not UTF-8 text: {} holds the byte 0x{:02X}, which is "
                                   "not UTF-8 there{}",
                                   filename, cellText({r, c}),
                                   static_cast<unsigned char>(rows[r][c][*at]), kSaveAsUtf8);
    return std::nullopt;
}

std::string unclosedQuoteProblem(const std::string& filename, CsvPosition position)
{
    return filename + ": the quoted " + cellText(position) +
           " has no closing quote; it would take in every row after it";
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

// Builds a cabinet at a constant cost per value. An ordered map finds a name by walking
// its members, which made a workbook with 100 000 attributes in one subsection take
// minutes; positions kept in hash indexes beside each level find it at once, and new
// members are appended to the map's vector directly.
class CabinetBuilder
{
public:
    void store(const std::string& section, const std::string& subsection,
               const std::string& attribute, const std::string& value)
    {
        const std::size_t s = position(m_cabinet, m_sectionIndex, section);
        if (s == m_sections.size())
            m_sections.emplace_back();
        SectionIndex& index = m_sections[s];
        Section& subsections = m_cabinet.begin()[static_cast<std::ptrdiff_t>(s)].second;
        const std::size_t sub = position(subsections, index.subsections, subsection);
        if (sub == index.attributes.size())
            index.attributes.emplace_back();
        Attributes& attributes = subsections.begin()[static_cast<std::ptrdiff_t>(sub)].second;
        const std::size_t a = position(attributes, index.attributes[sub], attribute);
        attributes.begin()[static_cast<std::ptrdiff_t>(a)].second = value;
    }

    Cabinet take() { return std::move(m_cabinet); }

private:
    using PositionIndex = std::unordered_map<std::string, std::size_t>;
    struct SectionIndex
    {
        PositionIndex subsections;
        std::vector<PositionIndex> attributes; // per subsection
    };

    // The member's position, appended with an empty value when new.
    template <class Map>
    static std::size_t position(Map& map, PositionIndex& index, const std::string& name)
    {
        const auto [at, added] = index.try_emplace(name, map.size());
        if (added)
            static_cast<typename Map::Container&>(map).emplace_back(name,
                                                                    typename Map::mapped_type{});
        return at->second;
    }

    Cabinet m_cabinet;
    PositionIndex m_sectionIndex;
    std::vector<SectionIndex> m_sections;
};

// How a conversion ended, before either mode turns it into its own form.
struct Outcome
{
    enum Kind { Converted, UnreadableRow, TooLong } kind = Converted;
    Cabinet cabinet;
    std::string message;
    std::string detail; // why the row is unreadable, for the debug form
    std::vector<OverlongValue> overlong;
};

// The row as the console shows it, a secret row's PDU values masked.
std::string shownRow(CsvRow row)
{
    if (isSecretAttribute(cell(row, attrib_col)))
        for (std::size_t i = cabinet_name_start; i < row.size(); ++i)
            if (!row[i].empty())
                row[i] = kMask;
    return text::quotedWordList(row);
}

Outcome unreadableRow(const std::vector<CsvRow>& rows, std::size_t line, std::size_t column)
{
    const CsvRow& row = rows[line];
    const std::string detail = row.empty() ? " (the line has no cells)"
                                           : " (the row has " + std::to_string(row.size()) +
                                                 " cells, no cell at column " +
                                                 std::to_string(column) + ")";
    return {Outcome::UnreadableRow,
            {},
            "Failed to parse line: " + std::to_string(line) + ", ROW: " + shownRow(row),
            detail,
            {}};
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

// Stores the row's value; false, with the message, when it is longer than its type allows
// and such values are refused (listed, it is stored all the same).
bool storeValue(const CsvRow& row, const std::string& value, OverlongValues overlong,
                CabinetBuilder& cabinet, Outcome& outcome)
{
    const std::string& section = cell(row, section_col);
    const std::string& subsection = cell(row, subsection_col);
    const std::string& attribute = cell(row, attrib_col);
    const std::string& datatype = cell(row, datatype_col);
    const auto limit = lengthLimit(datatype);
    const std::size_t length = text::characterCount(value);
    if (limit && length > *limit) {
        if (overlong == OverlongValues::Refuse) {
            outcome = {Outcome::TooLong,
                       {},
                       "ERROR: " + section + "," + subsection + "," + attribute +
                           " string length error. " + std::to_string(length) + " > " +
                           std::to_string(*limit),
                       {},
                       {}};
            return false;
        }
        outcome.overlong.push_back(
            {section, subsection, attribute, value, datatype, length, *limit});
    }
    cabinet.store(section, subsection, attribute, value);
    return true;
}

Outcome convertRows(const std::vector<CsvRow>& rows, std::size_t column,
                    OverlongValues overlong = OverlongValues::Refuse)
{
    Outcome outcome;
    const auto first = firstDataRow(rows, column, outcome);
    if (!first || !allRowsReach(rows, *first, column, outcome))
        return outcome;
    CabinetBuilder cabinet;
    for (std::size_t i = *first; i < rows.size(); ++i) {
        if (isComment(rows[i]) || rows[i][column].empty())
            continue;
        if (!storeValue(rows[i], rows[i][column], overlong, cabinet, outcome))
            return outcome;
    }
    outcome.cabinet = cabinet.take();
    return outcome;
}

const char* const kReadFailure = "Failed to read CSV file";

// The status mode's one message: why the file was refused behind the usual words.
std::string readFailure(const std::vector<std::string>& problems)
{
    std::string message = kReadFailure;
    for (std::size_t i = 0; i < problems.size(); ++i)
        message += (i ? "; " : ": ") + problems[i];
    return message;
}

// The file's bytes; unset when it cannot be opened or read.
std::optional<std::string> fileBytes(const std::string& filename)
{
    utils::InputText file = utils::readInputFile(filename, utils::kWorkbookMaxBytes);
    if (file.unfit)
        logError(std::nullopt, file.error);
    return std::move(file.text);
}

WorkbookText workbookText(const std::string& filename, std::string_view bytes)
{
    if (auto problem = utf16Problem(filename, bytes))
        return {-1, {}, {std::move(*problem)}};
    if (bytes.starts_with(kByteOrderMark)) // "CSV UTF-8" of a spreadsheet
        bytes.remove_prefix(kByteOrderMark.size());
    CsvText csv = readCsvText(bytes);
    std::vector<std::string> problems;
    if (auto problem = utf8Problem(filename, csv.rows))
        problems.push_back(std::move(*problem));
    if (csv.unclosedQuote)
        problems.push_back(unclosedQuoteProblem(filename, *csv.unclosedQuote));
    if (!problems.empty())
        return {-1, {}, std::move(problems)};
    return {0, std::move(csv.rows), {}};
}

} // namespace

WorkbookText readWorkbookText(const std::string& filename)
{
    const std::optional<std::string> bytes = fileBytes(filename);
    if (!bytes)
        return {};
    return workbookText(filename, *bytes);
}

std::vector<std::string> workbookProblems(const std::string& filename)
{
    return readWorkbookText(filename).problems;
}

Result<std::vector<CsvRow>> readInCSVFile(const std::string& filename)
{
    WorkbookText workbook = readWorkbookText(filename);
    return {workbook.status, std::move(workbook.rows)};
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

Conversion convertCSVtoJSON(const std::string& filename, std::size_t column,
                            OverlongValues overlong)
{
    const auto [status, rows, problems] = readWorkbookText(filename);
    if (status != 0)
        return {-1, {}, readFailure(problems), {}};
    Outcome outcome = convertRows(rows, column, overlong);
    if (outcome.kind != Outcome::Converted)
        return {-1, {}, outcome.message, {}};
    return {0, std::move(outcome.cabinet), {}, std::move(outcome.overlong)};
}

std::optional<Cabinet> convertCSVtoJSONPlain(const std::string& filename, std::size_t column)
{
    const auto [status, rows, problems] = readWorkbookText(filename);
    if (status != 0) {
        logError(std::nullopt, kReadFailure);
        for (const std::string& problem : problems)
            logError(std::nullopt, problem);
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
            for (const auto& [attribute, value] : attributes)
                line += (line.empty() ? "" : "; ") + section + "/" + subsection + "/" + attribute +
                        "=" + shownValue(attribute, value);
    return line;
}

bool isSecretAttribute(const std::string& attribute)
{
    // Words of the names under which a workbook carries passwords (SMTP, users), SNMP
    // communities (managers, trap receivers) and keys or pass phrases; a harmless name
    // that holds one of them is masked too, which costs only a debug value.
    static constexpr std::string_view kSecretWords[] = {"pass", "community", "secret", "key",
                                                        "token"};
    const std::string name = text::lowerCase(attribute);
    return std::any_of(std::begin(kSecretWords), std::end(kSecretWords),
                       [&](std::string_view word) { return name.find(word) != std::string::npos; });
}

std::string shownValue(const std::string& attribute, const std::string& value)
{
    return isSecretAttribute(attribute) ? kMask : value;
}

} // namespace ostrel::lbt
