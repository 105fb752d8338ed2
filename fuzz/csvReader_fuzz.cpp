// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The CSV reader: every row it reads, written back with every field quoted, reads again
// as the same row.

#include "fuzzSupport.h"
#include "fuzzTargets.h"

#include "ostrel/common/csvReader.h"

#include <sstream>

namespace ostrel::fuzz {

namespace {

std::string quotedRows(const std::vector<CsvRow>& rows)
{
    std::string text;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            text += i ? ",\"" : "\"";
            for (const char c : row[i])
                text += c == '"' ? std::string("\"\"") : std::string(1, c);
            text += '"';
        }
        text += '\n';
    }
    return text;
}

std::vector<CsvRow> readText(const std::string& text)
{
    std::istringstream in(text);
    return readCsv(in);
}

} // namespace

int fuzzOneCsvReader(const std::uint8_t* data, std::size_t size)
{
    const std::vector<CsvRow> rows = readText(std::string(asText(data, size)));
    require(readText(quotedRows(rows)) == rows, "rows written back read differently");
    return 0;
}

} // namespace ostrel::fuzz
