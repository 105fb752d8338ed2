// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/namecfg/namesCsv.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>

namespace ostrel::namecfg {
namespace {

// Feeds the reader from memory, so the cases need no file on disk. A NamesCsvError passes through
// to the caller, which the refusal cases below rely on.
NamesFile parse(const std::string& text)
{
    std::istringstream in(text);
    return readNamesCsv(in);
}

// A CSV text with everything the reader should make of it. PDU names are a list in row order,
// while outlet names are a map, where a later row with the same key replaces the earlier one.
struct GoodCase
{
    const char* what;
    std::string text;
    std::vector<std::string> pduNames;
    std::map<std::string, std::string> outletNames;
    long long maxOutlet;
};

class NamesCsvGood : public ::testing::TestWithParam<GoodCase>
{};

// The list and the map are compared whole, so a surplus entry fails just as a missing one does.
TEST_P(NamesCsvGood, KeepsNamesByReference)
{
    const GoodCase& c = GetParam();
    const NamesFile file = parse(c.text);
    EXPECT_EQ(file.pduNames, c.pduNames);
    EXPECT_EQ(file.outletNames, c.outletNames);
    EXPECT_EQ(file.maxOutlet, c.maxOutlet);
}

const std::string k31 = std::string(31, 'x');
// 31 characters, 62 bytes: the limit counts characters.
const std::string k31Wide = [] {
    std::string s;
    // Each pass adds one UTF-8 character made of two bytes. A limit checked with size() would see
    // 62 and refuse a name that is allowed.
    for (int i = 0; i < 31; ++i)
        s += "\xC3\xA9";
    return s;
}();

INSTANTIATE_TEST_SUITE_P(
    Rows, NamesCsvGood,
    ::testing::Values(
        GoodCase{"both kinds, any case of NAME, extra fields ignored, bare outlet is PDU 1",
                 "NAME,Rack A\nname,Rack B\n3,Web server\n1.4,\n2.5,db,extra,more\n",
                 {"Rack A", "Rack B"},
                 {{"1.3", "Web server"}, {"1.4", ""}, {"2.5", "db"}},
                 5},
        GoodCase{"quoted fields with commas, doubled quotes and CR LF",
                 "\"NaMe\",\"A, \"\"east\"\"\"\r\n\"1.2\",\"say \"\"hi\"\", ok\"\r\n",
                 {"A, \"east\""},
                 {{"1.2", "say \"hi\", ok"}},
                 2},
        GoodCase{"a quote inside a field is read as written, the rows after it stay rows; "
                 "CR alone ends a row",
                 "1.3,19\" rack\r1.4,db\n",
                 {},
                 {{"1.3", "19\" rack"}, {"1.4", "db"}},
                 4},
        GoodCase{"a later row replaces an earlier one", "1.2,a\n1.2,b\n", {}, {{"1.2", "b"}}, 2},
        GoodCase{"other spellings are kept as written, and count for the greatest outlet",
                 "1.03,z\n 7 ,w\n5.3.9,v\n+2.1,u\n",
                 {},
                 {{"1.03", "z"}, {"1. 7 ", "w"}, {"5.3.9", "v"}, {"+2.1", "u"}},
                 7},
        GoodCase{"a byte-order mark is skipped", "\xEF\xBB\xBFNAME,x\n", {"x"}, {}, 0},
        GoodCase{"names of exactly 31 characters, PDU names of any length",
                 "1.1," + k31 + "\n1.2," + k31Wide + "\nNAME," + std::string(40, 'p') + "\n",
                 {std::string(40, 'p')},
                 {{"1.1", k31}, {"1.2", k31Wide}},
                 2},
        GoodCase{"an outlet number too large for any counter saturates",
                 "1.99999999999999999999999,x\n",
                 {},
                 {{"1.99999999999999999999999", "x"}},
                 LLONG_MAX},
        GoodCase{"an empty file", "", {}, {}, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(NamesCsv, OutletNameMatchesOnlyPlainDecimal)
{
    // "1.03" comes after the bare "3" on purpose: if spellings were normalised, it would replace
    // that row and outlet 3 would be called "z".
    const NamesFile file = parse("3,Web server\n1.03,z\n1.4,\n");
    EXPECT_EQ(file.outletName(1, 3), "Web server");
    EXPECT_EQ(file.outletName(1, 4), "");           // listed, empty name
    EXPECT_EQ(file.outletName(1, 5), std::nullopt); // not listed
    EXPECT_EQ(file.outletName(2, 3), std::nullopt); // bare number means PDU 1 only
    // Asserted first because the next lines index the rows. They keep file order and the text of
    // each part, with "1" filled in as the PDU of a bare outlet.
    ASSERT_EQ(file.rows.size(), 3u);
    EXPECT_EQ(file.rows[0].pduPart, "1");
    EXPECT_EQ(file.rows[0].outletPart, "3");
    EXPECT_EQ(file.rows[1].outletPart, "03");
}

// A text that must be refused, with the part of the message that tells the user why.
struct BadCase
{
    std::string text;
    std::string message; // a part of the error text
};

class NamesCsvBad : public ::testing::TestWithParam<BadCase>
{};

TEST_P(NamesCsvBad, IsRefusedWithTheReason)
{
    const BadCase& c = GetParam();
    try {
        (void)parse(c.text);
        // Reached only if the text was accepted. FAIL returns from the test without throwing, so
        // the handler below does not see it; an exception of another type is not caught there and
        // fails the test too.
        FAIL() << "accepted: " << c.text;
    } catch (const NamesCsvError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NamesCsvBad,
    ::testing::Values(
        BadCase{"NAME,x\n\n1.2,y\n", "row 2: the row is empty"},
        BadCase{"1.2,y\nNAME\n", "row 2: a row needs two fields, found only \"NAME\""},
        BadCase{"Outlet,x\n", "not \"Outlet\""}, BadCase{"1.,x\n", "not \"1.\""},
        BadCase{".3,x\n", "not \".3\""}, BadCase{"1.x.2,y\n", "not \"1.x.2\""},
        BadCase{"-,x\n", "not \"-\""}, BadCase{"1 2,x\n", "not \"1 2\""},
        BadCase{"\"\",x\n", "not \"\""},
        BadCase{"1.2,x\n1.3,\"open\n1.4,y\n",
                "row 2: the quoted field 2 has no closing quote; it would take in every row "
                "after it"},
        BadCase{"1.1," + std::string(32, 'y') + "\n",
                "Error: Outlet names must be 31 characters or less: " + std::string(32, 'y')}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(NamesCsv, FileThatCannotBeReadIsAnError)
{
    test::TempDir dir;
    const std::string missing = (dir.path() / "names.csv").string();
    EXPECT_THROW((void)readNamesCsvFile(missing), NamesCsvError);
    // A directory exists and can on some systems even be opened as a stream, failing only when it
    // is read. Checking the open alone would then take it for an empty file.
    EXPECT_THROW((void)readNamesCsvFile(dir.path().string()), NamesCsvError);

    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the reader opens the file.
    std::ofstream(missing) << "NAME,Rack\n2,x\n";
    const NamesFile file = readNamesCsvFile(missing);
    EXPECT_EQ(file.pduNames, std::vector<std::string>{"Rack"});
    EXPECT_EQ(file.outletName(1, 2), "x");
}

} // namespace
} // namespace ostrel::namecfg
