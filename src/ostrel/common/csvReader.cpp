// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/csvReader.h"

namespace ostrel {

namespace {

// Reads one row; returns false at the end of the input with nothing read.
bool readRow(std::istream& in, CsvRow& row)
{
    row.clear();
    // Looking ahead tells the end of the input from an empty line: "a\n" is one row, "a\n\n" is
    // two, the second without fields.
    if (in.peek() == std::char_traits<char>::eof())
        return false;
    std::string field;
    bool quoted = false;
    // Tells an empty line, which has no fields, from a row whose only field is an empty quoted
    // one. After "a," it is also set, so the empty last field is kept.
    bool anyField = false;
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
        if (quoted) {
            if (c == '"' && in.peek() == '"') {
                field += '"';
                in.get();
            } else if (c == '"') {
                quoted = false;
            } else {
                field += static_cast<char>(c);
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            anyField = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            anyField = true;
        } else if (c == '\n') {
            break;
        } else if (c == '\r' && in.peek() == '\n') {
            // Only a CR right before LF is dropped; the next turn reads the LF and ends the row. A
            // lone CR stays in the field.
            continue;
        } else {
            field += static_cast<char>(c);
            anyField = true;
        }
    }
    if (anyField)
        row.push_back(std::move(field));
    return true;
}

} // namespace

std::vector<CsvRow> readCsv(std::istream& in)
{
    std::vector<CsvRow> rows;
    CsvRow row;
    while (readRow(in, row))
        rows.push_back(row);
    return rows;
}

} // namespace ostrel
