// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/timezones.h"
#include "logical_build_tool/utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <regex>
#include <set>
#include <string>

namespace ostrel::lbt {
namespace {

// The text is compared whole and with its case, so one extra blank or a lower-case letter already
// means off. Unknown and empty texts give false too; they do not throw as the number parsers below
// do.
TEST(LbtValues, OnlyTheExactEnableTextTicksABox)
{
    EXPECT_TRUE(checkboxValue("Checked - Yes"));
    for (const char* off :
         {"Checked - No", "Checked - Yes ", " Checked - Yes", "checked - yes", "Yes", "1", ""})
        EXPECT_FALSE(checkboxValue(off)) << '"' << off << '"';
}

// Blanks, tabs and line ends around the number are accepted, but nothing foreign may stand inside
// or after it. Failure is a ValueError, so a caller cannot mistake it for a real 0.
TEST(LbtValues, WholeNumberTakesTheWholeTextOrFails)
{
    // A leading zero does not switch to octal: "\t010\n" must give 10, where an octal reading
    // would give 8. The last two rows are the ends of the int range and must still pass.
    const std::vector<std::pair<std::string, int>> good = {
        {"42", 42},
        {" 42 ", 42},
        {"-7", -7},
        {"+3", 3},
        {"\t010\n", 10},
        {"0", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    for (const auto& [text, value] : good)
        EXPECT_EQ(wholeNumber(text), value) << '"' << text << '"';
    // "3.7", "12a" and "0x10" start with valid digits, so a parser that stops at the first foreign
    // character, as std::stoi does, would let them through. The last three lie outside int: one
    // above the maximum, one below the minimum and one too large even for 64 bits. They must
    // throw, not wrap or clamp.
    for (const char* bad : {"", " ", "-", "+", "4 2", "3.7", "12a", "a12", "0x10", "--1", "- 1",
                            "2147483648", "-2147483649", "99999999999999999999"})
        EXPECT_THROW((void)wholeNumber(bad), ValueError) << '"' << bad << '"';
}

// Unlike wholeNumber, this skips whatever precedes the first digit and stops after the run. The
// sign is lost on the way: "-5" gives 5, and "3.7 A" gives 3 because the point ends the run. The
// two functions are therefore not interchangeable.
TEST(LbtValues, LeadingNumberIsTheFirstRunOfDigits)
{
    const std::vector<std::pair<std::string, int>> good = {
        {"-5", 5},  {"3.7 A", 3}, {"abc 12 de 34", 12},
        {"007", 7}, {"80%", 80},  {"2147483647", INT_MAX},
    };
    for (const auto& [text, value] : good)
        EXPECT_EQ(getIntValue(text), value) << '"' << text << '"';
    // " - . " has text but no digit, and 2147483648 is a proper run of digits one past INT_MAX.
    // Both end in the same ValueError as the empty text.
    for (const char* bad : {"", "none", " - . ", "2147483648"})
        EXPECT_THROW((void)getIntValue(bad), ValueError) << '"' << bad << '"';
}

// The getters differ in how they report a name without a number: the PDU and email ones throw
// ValueError, while the SNMP one returns nullopt, which its caller has to test for.
TEST(LbtValues, InstancesAreReadFromSubsectionNames)
{
    EXPECT_EQ(getPDUInstance("PDU 2 Power Threshold"), 2);
    EXPECT_EQ(getPDUInstance("Power Share PDU 4"), 4);
    EXPECT_EQ(getEmailInstance("Email Recipents 03"), 3);
    EXPECT_EQ(getPDUInstanceAndPhase("PDU 1 Phase 3 Voltage Threshold"), std::make_pair(1, 3));
    EXPECT_EQ(getPDUInstanceAndOutlet("PDU 2 Outlet 12"), std::make_pair(2, 12));
    // "V1/2c" holds digits of its own, so taking the first run, as getIntValue does, would give 1
    // here. The wanted number is the one at the end: "02" gives 2.
    EXPECT_EQ(getSNMPInstance("SNMP V1/2c Manager 02"), 2);
    EXPECT_EQ(getSNMPInstance("SNMP V1/2c Trap Receiver 10"), 10);
    EXPECT_EQ(getSNMPInstance("SNMP V1/2c Manager"), std::nullopt);
    // The number has to be the very end of the name; a single trailing blank is enough to give
    // nullopt.
    EXPECT_EQ(getSNMPInstance("SNMP V1/2c Manager 02 "), std::nullopt);
    // Instances count from 1 and indexes from 0, so instance 1 becomes index 0. The call to
    // value() throws if no instance was found, which would fail the test as well.
    EXPECT_EQ(instanceToIndex(getSNMPInstance("SNMP V1/2c Manager 01").value()), 0);

    EXPECT_THROW((void)getPDUInstance("Power Threshold"), ValueError);
    EXPECT_THROW((void)getEmailInstance("Email Recipents"), ValueError);
    // One number out of two is not enough: PDU 1 is readable here, but the missing phase number
    // fails the whole call.
    EXPECT_THROW((void)getPDUInstanceAndPhase("PDU 1 Phase Voltage Threshold"), ValueError);
    EXPECT_THROW((void)getPDUInstanceAndOutlet("Outlet"), ValueError);
}

// The second argument is a mask, not a bit position, and may carry several bits: 0b1000 with
// 0b0011 enabled becomes 0b1011. Setting a set bit or clearing a clear one changes nothing.
TEST(LbtValues, BitsAreSetAndClearedWithoutTouchingOthers)
{
    EXPECT_EQ(enableBit(0b1000, 0b0011), 0b1011);
    EXPECT_EQ(enableBit(0b0001, 0b0001), 0b0001);
    EXPECT_EQ(disableBit(0b1011, 0b0011), 0b1000);
    EXPECT_EQ(disableBit(0b1000, 0b0001), 0b1000);
    // Bit 40 does not fit in 32 bits, so this fails if the value passes through a narrower type.
    // The shift binds tighter than the or, so the input is bit 40 plus bit 0, and only bit 0 may
    // go.
    EXPECT_EQ(disableBit(1LL << 40 | 1, 1), 1LL << 40);
}

// The rows whose place or values the lookups depend on, by their place from 1: the ends,
// the rows that stand ahead of smaller offsets (an offset finds the first row carrying
// it), their neighbours, and the zones off the whole hour.
struct ZoneRow
{
    std::size_t row;
    const char* offset;
    const char* name;
    const char* code;
};
const std::vector<ZoneRow> kRowsThatMatter = {
    {1, "(UTC-12:00)", "International Date Line West", "601"},
    {2, "(UTC+13:00)", "Samoa", "3902"},
    {5, "(UTC-08:00)", "Baja California", "1001"},
    {6, "(UTC-08:00)", "Pacific Time (US & Canada)", "1002"},
    {17, "(UTC-04:30)", "Caracas", "1401"},
    {23, "(UTC-03:30)", "Newfoundland", "1601"},
    {31, "(UTC-01:00)", "cape Verde Is.", "1902"},
    {32, "(UTC+00:00)", "Casablanca", "2001"},
    {33, "(UTC+00:00)", "Coordinated Universal Time", "2002"},
    {53, "(UTC+04:00)", "Moscow, St. Petersburg, Volgograd", "2503"},
    {54, "(UTC+04:00)", "TbiliSi", "2506"},
    {55, "(UTC+03:30)", "Tehran", "2401"},
    {56, "(UTC+04:00)", "Abu Dhabi, Muscat", "2501"},
    {60, "(UTC+04:30)", "Kabul", "2601"},
    {63, "(UTC+05:30)", "Chennai, Kolkata, Mumbai, Delhi", "2801"},
    {65, "(UTC+05:45)", "Kathmandu", "2901"},
    {66, "(UTC+06:00)", "Ekaterinburg", "3002"},
    {67, "(UTC+06:00)", "Astana", "3001"},
    {68, "(UTC+07:00)", "Novosibirsk", "3202"},
    {69, "(UTC+06:30)", "Yangon (Rangoon)", "3101"},
    {71, "(UTC+08:00)", "Krasnoyarsk", "3302"},
    {72, "(UTC+08:00)", "Beijing, Chongqing, Hong Kong, Urumqi", "3301"},
    {79, "(UTC+10:00)", "Yakutsk", "3605"},
    {80, "(UTC+09:30)", "Adelaide", "3501"},
    {83, "(UTC+10:00)", "Canberra, Melbourne, Sydeny", "3602"},
    {86, "(UTC+11:00)", "Vladivostok", "3702"},
    {87, "(UTC+11:00)", "Solomon Is., New Caledonia", "3701"},
    {91, "(UTC+13:00)", "Nuku'alofa", "3901"},
};

TEST(LbtTimezones, TheRowsWhoseOrderOrValuesMatterStandWhereThePduHasThem)
{
    const std::vector<TimezoneRow> table = timezoneMappingTable();
    ASSERT_EQ(table.size(), 91u);
    for (const ZoneRow& want : kRowsThatMatter) {
        SCOPED_TRACE("row " + std::to_string(want.row));
        const TimezoneRow& row = table.at(want.row - 1);
        EXPECT_EQ(row.offset, want.offset);
        EXPECT_EQ(row.name, want.name);
        EXPECT_EQ(row.code, want.code);
    }
}

// Every row as the date and time page and the lookups read it: an offset label of the
// one form, a zone number in digits, and a name and a number no other row has, so that
// each name finds its own row.
TEST(LbtTimezones, EveryRowIsWellFormedAndItsNameFindsIt)
{
    const std::regex label(R"(\(UTC[+-](0[0-9]|1[0-4]):(00|30|45)\))");
    std::set<std::string> names;
    std::set<std::string> codes;
    for (const TimezoneRow& row : timezoneMappingTable()) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(std::regex_match(row.offset, label)) << row.offset;
        ASSERT_FALSE(row.code.empty());
        EXPECT_EQ(row.code.find_first_not_of("0123456789"), std::string::npos) << row.code;
        EXPECT_TRUE(names.insert(row.name).second) << "a second row of that name";
        EXPECT_TRUE(codes.insert(row.code).second) << "a second row numbered " << row.code;
        EXPECT_EQ(convertRegion(row.name), std::stoi(row.code));
    }
}

// One input text with the zone expected for it; nullopt means that the text names no zone.
struct RegionCase
{
    const char* region;
    std::optional<int> zone;
};

// GoogleTest finds this function through the namespace of RegionCase, so it must stay beside the
// struct. Without it a failing case would be shown as raw bytes. The quotes make blanks visible,
// as in " 601".
void PrintTo(const RegionCase& c, std::ostream* os)
{
    *os << '"' << c.region << '"';
}

class LbtRegion : public ::testing::TestWithParam<RegionCase>
{};

TEST_P(LbtRegion, Converts)
{
    // Two optionals are compared, so a missing zone matches only nullopt and is never equal to a
    // number.
    EXPECT_EQ(convertRegion(GetParam().region), GetParam().zone);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LbtRegion,
    ::testing::Values(
        // No zone at all.
        RegionCase{"", std::nullopt}, RegionCase{"UTC+99:99", std::nullopt},
        RegionCase{"UTC+09", std::nullopt}, RegionCase{"Test", std::nullopt},
        RegionCase{"UTC+0900", std::nullopt}, RegionCase{"99999999999", std::nullopt},
        // Digits alone are taken as they are, not looked up.
        RegionCase{"1", 1}, RegionCase{"601", 601}, RegionCase{"0042", 42},
        RegionCase{" 601", std::nullopt},
        // Names, exactly as the PDU spells them.
        RegionCase{"Guam, Port Moresby", 3603}, RegionCase{"cape Verde Is.", 1902},
        RegionCase{"Cape Verde Is.", std::nullopt}, RegionCase{"Hawaii ", std::nullopt},
        RegionCase{"hawaii", std::nullopt}, RegionCase{"TbiliSi", 2506},
        RegionCase{"Tbilisi", std::nullopt}, RegionCase{"Nuku'alofa", 3901},
        // A name followed by digits: only the leading run without digits is compared.
        RegionCase{"Hawaii2", 801},
        // Offsets: the first row that carries it, wherever it stands in the table.
        RegionCase{"UTC-09:00", 901}, RegionCase{"UTC+06:30", 3101}, RegionCase{"UTC-08:00", 1001},
        RegionCase{"UTC+04:00", 2503}, RegionCase{"UTC+13:00", 3902}, RegionCase{"UTC+06:00", 3002},
        RegionCase{"UTC+07:00", 3202}, RegionCase{"UTC+08:00", 3302}, RegionCase{"UTC+10:00", 3605},
        RegionCase{"UTC+11:00", 3702}, RegionCase{"UTC+00:00", 2001},
        RegionCase{"Coordinated Universal Time", 2002}, RegionCase{"UTC+05:45", 2901},
        RegionCase{"UTC-04:30", 1401}, RegionCase{"UTC+09:30", 3501}, RegionCase{"UTC-12:00", 601},
        RegionCase{"UTC+12:00", 3801}, RegionCase{"(UTC-08:00) Pacific Time (US & Canada)", 1001},
        RegionCase{"Hawaii (UTC+05:45)", 2901}, RegionCase{"hawaii UTC-10:00", 801},
        RegionCase{"zone UTC+99:99 or UTC+05:45", std::nullopt}));

} // namespace
} // namespace ostrel::lbt
