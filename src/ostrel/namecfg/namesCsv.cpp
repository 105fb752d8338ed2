// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/namecfg/namesCsv.h"

#include "ostrel/common/csvReader.h"
#include "ostrel/common/fileAccess.h"
#include "ostrel/common/text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <sstream>

namespace ostrel::namecfg {

namespace {

// Turns CSV text into a NamesFile, row by row. Rows starting with "name", in any letter case, add
// to the PDU names in file order; the others are outlet references, stored by "<PDU>.<outlet>"
// along with the highest outlet number per PDU and overall. The first bad row throws
// NamesCsvError, so a caller gets the whole file or nothing. Whether the PDUs and outlets exist is
// not checked here: the maxima are kept for that later comparison.
bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A whole number as operators write one: blanks around it, a sign, decimal digits.
// Numbers too large for the type saturate; they only ever exceed an outlet count.
std::optional<long long> wholeNumber(const std::string& text)
{
    std::size_t i = 0;
    std::size_t end = text.size();
    while (i < end && isBlank(text[i]))
        ++i;
    while (end > i && isBlank(text[end - 1]))
        --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Empty text, blanks alone or a lone sign hold no number.
    if (i == end)
        return std::nullopt;
    long long value = 0;
    constexpr long long kMax = std::numeric_limits<long long>::max();
    for (; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
        const int digit = text[i] - '0';
        // The test comes before the multiplication because signed overflow is undefined. Once at
        // kMax the value stays there, and kMax can still be negated.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

[[noreturn]] void rowError(std::size_t row, const std::string& why)
{
    throw NamesCsvError("names file row " + std::to_string(row) + ": " + why);
}

std::vector<std::string> splitAtDots(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // "2.5" gives "2" and "5", "7" gives only "7", and "3." gives "3" and an empty part, which
    // wholeNumber refuses.
    for (std::size_t dot; (dot = text.find('.', start)) != std::string::npos; start = dot + 1)
        parts.push_back(text.substr(start, dot - start));
    parts.push_back(text.substr(start));
    return parts;
}

// Adds an outlet row: checks the reference and the name, keeps both.
void addOutletRow(NamesFile& file, std::size_t rowNumber, const CsvRow& row)
{
    const std::string& reference = row[0];
    std::vector<std::string> parts = splitAtDots(reference);
    if (parts.size() == 1)
        parts.insert(parts.begin(), "1");
    const auto pdu = wholeNumber(parts[0]);
    const auto outlet = wholeNumber(parts[1]);
    if (!pdu || !outlet)
        rowError(rowNumber, "the first field must be NAME, an outlet number or "
                            "<PDU number>.<outlet number>, not \"" +
                                reference + "\"");
    const std::string& name = row[1];
    if (text::characterCount(name) > static_cast<std::size_t>(MAX_OL_NAME))
        throw NamesCsvError("Error: Outlet names must be " + std::to_string(MAX_OL_NAME) +
                            " characters or less: " + name);
    const std::string key = reference.find('.') == std::string::npos ? "1." + reference : reference;
    file.outletNames[key] = name;
    file.maxOutlet = std::max(file.maxOutlet, *outlet);
    long long& perPdu = file.maxOutletByPdu[*pdu];
    perPdu = std::max(perPdu, *outlet);
    file.rows.push_back({false, parts[0], parts[1], name});
}

void skipByteOrderMark(std::istream& in)
{
    char mark[3] = {};
    in.read(mark, 3);
    if (in.gcount() == 3 && std::memcmp(mark, "\xEF\xBB\xBF", 3) == 0)
        return;
    // A stream shorter than three bytes has failed by now, and seekg would do nothing until that
    // state is cleared.
    in.clear();
    in.seekg(0);
}

} // namespace

// An outlet listed with an empty name still returns a value; only an unlisted one returns nullopt.
// Specified_On_Others_Off depends on that difference.
std::optional<std::string> NamesFile::outletName(int pdu, int outlet) const
{
    const auto it = outletNames.find(std::to_string(pdu) + "." + std::to_string(outlet));
    if (it == outletNames.end())
        return std::nullopt;
    return it->second;
}

NamesFile readNamesCsv(std::istream& in)
{
    skipByteOrderMark(in);
    const CsvText csv = readCsvText(readAllText(in));
    if (in.bad())
        throw NamesCsvError("the names file could not be read");
    if (const auto quote = csv.unclosedQuote)
        rowError(quote->row + 1, "the quoted field " + std::to_string(quote->column + 1) +
                                     " has no closing quote; it would take in every row after it");
    const std::vector<CsvRow>& rows = csv.rows;
    NamesFile file;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CsvRow& row = rows[i];
        if (row.empty())
            rowError(i + 1, "the row is empty");
        if (row.size() < 2)
            rowError(i + 1, "a row needs two fields, found only \"" + row[0] + "\"");
        if (lower(row[0]) == "name") {
            file.pduNames.push_back(row[1]);
            file.rows.push_back({true, "", "", row[1]});
        } else {
            addOutletRow(file, i + 1, row);
        }
    }
    return file;
}

NamesFile readNamesCsvFile(const std::string& path)
{
    const utils::InputText file = utils::readInputFile(path, utils::kNamesCsvMaxBytes);
    if (!file.text)
        throw NamesCsvError("the names file " + file.error);
    std::istringstream in(*file.text);
    return readNamesCsv(in);
}

} // namespace ostrel::namecfg
