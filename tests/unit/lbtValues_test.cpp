// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/timezones.h"
#include "logical_build_tool/utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <tuple>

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

// The PDU's listing, row by row; the order matters because the first match wins.
const std::vector<std::tuple<std::string, std::string, std::string>> kListing = {
    {"(UTC-12:00)", "International Date Line West", "601"},
    {"(UTC+13:00)", "Samoa", "3902"},
    {"(UTC-10:00)", "Hawaii", "801"},
    {"(UTC-09:00)", "Alaska", "901"},
    {"(UTC-08:00)", "Baja California", "1001"},
    {"(UTC-08:00)", "Pacific Time (US & Canada)", "1002"},
    {"(UTC-07:00)", "Arizona", "1101"},
    {"(UTC-07:00)", "Chihuahua, La Paz, Mazatlan", "1102"},
    {"(UTC-07:00)", "Mountain Time (US & Canada)", "1103"},
    {"(UTC-06:00)", "Central America", "1201"},
    {"(UTC-06:00)", "Central Time (US & Canada)", "1202"},
    {"(UTC-06:00)", "Guadalajara, Mexico City, Monterrey", "1203"},
    {"(UTC-06:00)", "Saskatchewan", "1204"},
    {"(UTC-05:00)", "Bogota, Lima, Quito, Rio Branco", "1301"},
    {"(UTC-05:00)", "Eastern Time (US & Canada)", "1302"},
    {"(UTC-05:00)", "Indiana (East)", "1303"},
    {"(UTC-04:30)", "Caracas", "1401"},
    {"(UTC-04:00)", "Asuncion", "1501"},
    {"(UTC-04:00)", "Atlantic Time (Canada)", "1502"},
    {"(UTC-04:00)", "Cuiaba", "1503"},
    {"(UTC-04:00)", "Georgetown, La Paz, Manaus, San Juan", "1504"},
    {"(UTC-04:00)", "Santiago", "1505"},
    {"(UTC-03:30)", "Newfoundland", "1601"},
    {"(UTC-03:00)", "Brasilia", "1701"},
    {"(UTC-03:00)", "Buenos Aires", "1702"},
    {"(UTC-03:00)", "Cayenne, Fortaleza", "1703"},
    {"(UTC-03:00)", "Greenland", "1704"},
    {"(UTC-03:00)", "Montevideo", "1705"},
    {"(UTC-02:00)", "Mid-Atlantic", "1801"},
    {"(UTC-01:00)", "Azores", "1901"},
    {"(UTC-01:00)", "cape Verde Is.", "1902"},
    {"(UTC+00:00)", "Casablanca", "2001"},
    {"(UTC+00:00)", "Coordinated Universal Time", "2002"},
    {"(UTC+00:00)", "Dublin, Edinburgh, Lisbon, London", "2003"},
    {"(UTC+00:00)", "Monrovia, Reykjavik", "2004"},
    {"(UTC+01:00)", "Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", "2101"},
    {"(UTC+01:00)", "Belgrade, Bratislava, Budapest, Ljubljana, Prague", "2102"},
    {"(UTC+01:00)", "Brussels, Copenhagen, Madrid, Paris", "2103"},
    {"(UTC+01:00)", "Sarajevo, Skopje, Warsaw, Zagreb", "2104"},
    {"(UTC+01:00)", "West Central Africa", "2105"},
    {"(UTC+01:00)", "Windhoek", "2106"},
    {"(UTC+02:00)", "Amman", "2201"},
    {"(UTC+02:00)", "Athens, Bucharest, Istanbul", "2202"},
    {"(UTC+02:00)", "Beirut", "2203"},
    {"(UTC+02:00)", "Cairo", "2204"},
    {"(UTC+02:00)", "E. Europe", "2205"},
    {"(UTC+02:00)", "Harare, Pretoria", "2206"},
    {"(UTC+02:00)", "Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius", "2207"},
    {"(UTC+02:00)", "Jerusalem", "2208"},
    {"(UTC+03:00)", "Baghdad", "2301"},
    {"(UTC+03:00)", "Kuwait, Riyadh", "2303"},
    {"(UTC+03:00)", "Nairobi", "2304"},
    {"(UTC+04:00)", "Moscow, St. Petersburg, Volgograd", "2503"},
    {"(UTC+04:00)", "TbiliSi", "2506"},
    {"(UTC+03:30)", "Tehran", "2401"},
    {"(UTC+04:00)", "Abu Dhabi, Muscat", "2501"},
    {"(UTC+04:00)", "Baku", "2502"},
    {"(UTC+04:00)", "Port Louis", "2504"},
    {"(UTC+04:00)", "Yerevan", "2507"},
    {"(UTC+04:30)", "Kabul", "2601"},
    {"(UTC+05:00)", "Islamabad, Karachi", "2701"},
    {"(UTC+05:00)", "Tashkent", "2702"},
    {"(UTC+05:30)", "Chennai, Kolkata, Mumbai, Delhi", "2801"},
    {"(UTC+05:30)", "Sri Jayawardenepura", "2802"},
    {"(UTC+05:45)", "Kathmandu", "2901"},
    {"(UTC+06:00)", "Ekaterinburg", "3002"},
    {"(UTC+06:00)", "Astana", "3001"},
    {"(UTC+07:00)", "Novosibirsk", "3202"},
    {"(UTC+06:30)", "Yangon (Rangoon)", "3101"},
    {"(UTC+07:00)", "Bangkok, Hanoi, Jakarta", "3201"},
    {"(UTC+08:00)", "Krasnoyarsk", "3302"},
    {"(UTC+08:00)", "Beijing, Chongqing, Hong Kong, Urumqi", "3301"},
    {"(UTC+08:00)", "Kuala Lumpur, Singapore", "3303"},
    {"(UTC+08:00)", "Perth", "3304"},
    {"(UTC+08:00)", "Taipei", "3305"},
    {"(UTC+08:00)", "Irkutsk", "3307"},
    {"(UTC+09:00)", "Osaka, Sapporo, Tokyo", "3401"},
    {"(UTC+09:00)", "Seoul", "3402"},
    {"(UTC+10:00)", "Yakutsk", "3605"},
    {"(UTC+09:30)", "Adelaide", "3501"},
    {"(UTC+09:30)", "Darwin", "3502"},
    {"(UTC+10:00)", "Brisbane", "3601"},
    {"(UTC+10:00)", "Canberra, Melbourne, Sydeny", "3602"},
    {"(UTC+10:00)", "Guam, Port Moresby", "3603"},
    {"(UTC+10:00)", "Hobart", "3604"},
    {"(UTC+11:00)", "Vladivostok", "3702"},
    {"(UTC+11:00)", "Solomon Is., New Caledonia", "3701"},
    {"(UTC+12:00)", "Auckland, Wellington", "3801"},
    {"(UTC+12:00)", "Fiji", "3803"},
    {"(UTC+12:00)", "Petropavlovsk-Kamchatsky - Old", "3804"},
    {"(UTC+13:00)", "Nuku'alofa", "3901"},
};

TEST(LbtTimezones, TableIsThePdusListingInItsOrder)
{
    const std::vector<TimezoneRow> table = timezoneMappingTable();
    // Both sizes are asserted before the loop, because it runs to table.size() but also indexes
    // kListing; a shorter listing would be read past its end.
    ASSERT_EQ(table.size(), 91u);
    ASSERT_EQ(kListing.size(), 91u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& [offset, name, code] = kListing[i];
        // Rows in the messages count from 1, so "row 1" is kListing[0].
        EXPECT_EQ(table[i].offset, offset) << "row " << i + 1;
        EXPECT_EQ(table[i].name, name) << "row " << i + 1;
        EXPECT_EQ(table[i].code, code) << "row " << i + 1;
    }
}

// Names have to be unique and compared whole, since the first match wins. "La Paz" occurs in two
// rows, 1102 and 1504, and each full name must still find its own.
TEST(LbtTimezones, EveryNameConvertsToItsOwnRow)
{
    // The listing keeps codes as text while the conversion yields a number, hence std::stoi. A
    // name that is not found gives nullopt, which equals no int, so it fails here too.
    for (const auto& [offset, name, code] : kListing)
        EXPECT_EQ(convertRegion(name), std::stoi(code)) << name;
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

// Several rows share an offset, and then table order decides, not the code: "UTC+04:00" gives 2503
// because Moscow stands before Abu Dhabi with 2501. Even the full label of Pacific Time gives
// 1001, the first row with UTC-08:00, and not its own 1002. Only the first offset in a text
// counts, so an unknown one followed by a known one gives no zone. Reordering the table changes
// these results.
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
        RegionCase{"hawaii", std::nullopt},
        // A name followed by digits: only the leading run without digits is compared.
        RegionCase{"Hawaii2", 801},
        // Offsets: the first row that carries it, wherever it stands in the table.
        RegionCase{"UTC-09:00", 901}, RegionCase{"UTC+06:30", 3101}, RegionCase{"UTC-08:00", 1001},
        RegionCase{"UTC+04:00", 2503}, RegionCase{"UTC+13:00", 3902}, RegionCase{"UTC+06:00", 3002},
        RegionCase{"UTC+07:00", 3202}, RegionCase{"UTC+08:00", 3302}, RegionCase{"UTC+10:00", 3605},
        RegionCase{"UTC+11:00", 3702}, RegionCase{"(UTC-08:00) Pacific Time (US & Canada)", 1001},
        RegionCase{"Hawaii (UTC+05:45)", 2901}, RegionCase{"hawaii UTC-10:00", 801},
        RegionCase{"zone UTC+99:99 or UTC+05:45", std::nullopt}));

} // namespace
} // namespace ostrel::lbt
