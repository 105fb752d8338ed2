// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// A small comma-separated-values reader: fields separated by commas, a field may be
// enclosed in double quotes (a doubled quote inside stands for one, and commas and line
// ends inside are kept), rows end at LF, CR LF or a lone CR. Fields are not trimmed. A
// quote that does not begin a field is an ordinary character (19" rack is read as
// written), as common CSV readers take it. Written here rather than taken from a library
// because the callers depend on these exact rules, including that an empty line is a row
// with no fields. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

using CsvRow = std::vector<std::string>;

// A cell's place: its row among the file's rows and its column, both counted from 0.
struct CsvPosition
{
    std::size_t row = 0;
    std::size_t column = 0;

    bool operator==(const CsvPosition&) const = default;
};

struct CsvText
{
    std::vector<CsvRow> rows;
    // The quoted field that was still open at the end of the text: everything after its
    // opening quote is in that one field, so the caller should not trust the rows.
    std::optional<CsvPosition> unclosedQuote;
};

// Every row of the text, and where a quoted field never closes.
[[nodiscard]] CsvText readCsvText(std::string_view text);

// The rest of the stream's bytes. A read error stops it and sets the stream's badbit, as
// a file that is a folder does.
[[nodiscard]] std::string readAllText(std::istream& in);

// Every row of the stream. An empty line gives a row with no fields; a quoted field that
// never closes runs to the end.
[[nodiscard]] std::vector<CsvRow> readCsv(std::istream& in);

} // namespace ostrel
