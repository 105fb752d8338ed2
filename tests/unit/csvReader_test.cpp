// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The CSV reader's rules, case by case, and the UTF-8 check that the workbook's reader
// runs over every cell.

#include "ostrel/common/csvReader.h"
#include "ostrel/common/text.h"

#include <gtest/gtest.h>

#include <optional>

namespace ostrel {
namespace {

struct ReadCase
{
    const char* what;
    std::string text;
    std::vector<CsvRow> rows;
    std::optional<CsvPosition> unclosedQuote = std::nullopt;
};

TEST(CsvReader, ReadsEachCase)
{
    const std::vector<ReadCase> cases = {
        {"a quote inside an unquoted field is an ordinary character",
         "19\" rack,H3\nnext,row\n",
         {{"19\" rack", "H3"}, {"next", "row"}}},
        {"so are two quotes, and a quote at the field's end",
         "a\"\"b,end\"\n",
         {{"a\"\"b", "end\""}}},
        {"a quoted field goes on unquoted after its closing quote, quotes literal there",
         "\"ab\"c\"d,\"x\"\n",
         {{"abc\"d", "x"}}},
        {"a doubled quote inside quotes is one; commas and line ends inside are kept",
         "\"say \"\"hi\"\", ok\",\"two\r\nlines\",\"cr\ronly\"\n",
         {{"say \"hi\", ok", "two\r\nlines", "cr\ronly"}}},
        {"LF, CR LF and a lone CR each end a row; an empty line is a row without fields",
         "a\nb\r\nc\rd\r\r\ne",
         {{"a"}, {"b"}, {"c"}, {"d"}, {}, {"e"}}},
        {"empty fields, also at the row's end, and no row after the last line end",
         ",x,\n\"\",\n",
         {{"", "x", ""}, {"", ""}}},
        {"a quoted field that never closes takes the rest and says where it opened",
         "a,b\nc,\"open\nstill, open\n",
         {{"a", "b"}, {"c", "open\nstill, open\n"}},
         CsvPosition{1, 1}},
        {"a quote that opens the last field of the text", "a,\"", {{"a", ""}}, CsvPosition{0, 1}},
        {"an empty text has no rows", "", {}},
    };
    for (const ReadCase& c : cases) {
        const CsvText read = readCsvText(c.text);
        EXPECT_EQ(read.rows, c.rows) << c.what;
        EXPECT_EQ(read.unclosedQuote, c.unclosedQuote) << c.what;
    }
}

TEST(CsvReader, FindsTheFirstByteThatIsNotUtf8)
{
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
        {"plain ASCII", std::nullopt},
        {"Salle \xC3\x89mile, \xE2\x82\xAC 3, \xF0\x9F\x94\x8C", std::nullopt},
        {"\xEF\xBB\xBF"
         "after a byte order mark",
         std::nullopt},
        {"Salle \xC9mile", 6},   // Windows-1252
        {"x\x80", 1},            // a continuation byte alone
        {"\xC0\xAF", 0},         // overlong "/"
        {"\xE0\x80\xAF", 0},     // overlong in three bytes
        {"\xED\xA0\x80", 0},     // a surrogate
        {"\xF4\x90\x80\x80", 0}, // beyond U+10FFFF
        {"\xF5\x80\x80\x80", 0}, // a lead byte UTF-8 never uses
        {"ok \xE2\x82", 3},      // cut off at the end
        {"ok \xE2\x82x", 3},     // cut off before an ASCII byte
    };
    for (const auto& [text, bad] : cases)
        EXPECT_EQ(text::firstNonUtf8Byte(text), bad) << text;
}

} // namespace
} // namespace ostrel
