// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The window's device list lines: reading them, generating addresses, the load hook's
// choice and order, and the marks after a run.

#include "window/deviceLines.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel::window {
namespace {

TEST(DeviceLines, ReadsAddressCommandAndStatusAnywhereInTheLine)
{
    struct Case
    {
        const char* line;
        const char* address; // nullptr: not a device line
        const char* command;
        const char* status;
    };
    const Case cases[] = {
        {"10.0.0.7,'upgrade','ready'", "10.0.0.7", "upgrade", "ready"},
        {"abc,'conf.ini','PASS'", "abc", "conf.ini", "PASS"},
        {"10.0.0.8,'config.csv','FAIL'", "10.0.0.8", "config.csv", "FAIL"},
        // The address is the longest text before a suffix and never starts with a comma.
        {",x,y,'upgrade','ready'", "x,y", "upgrade", "ready"},
        {"a,'upgrade','ready','upgrade','PASS'", "a,'upgrade','ready'", "upgrade", "PASS"},
        // The dots of the command words match any character.
        {"h,'confXini','ready'", "h", "confXini", "ready"},
        {"10.0.0.7,'upgrade','done'", nullptr, "", ""},
        {"10.0.0.7", nullptr, "", ""},
        {",'upgrade','ready'", nullptr, "", ""},
        // A line end is no address character, except as the address's first one.
        {"a\rb,'upgrade','ready'\r", "\rb", "upgrade", "ready"},
        {"\r,'conf.ini','FAIL'", "\r", "conf.ini", "FAIL"},
        {"a,'conf\nini','ready'", nullptr, "", ""},
    };
    for (const auto& c : cases) {
        auto device = parseDeviceLine(c.line);
        if (!c.address) {
            EXPECT_FALSE(device) << c.line;
            continue;
        }
        ASSERT_TRUE(device) << c.line;
        EXPECT_EQ(device->address, c.address) << c.line;
        EXPECT_EQ(device->command, c.command) << c.line;
        EXPECT_EQ(device->status, c.status) << c.line;
        EXPECT_EQ(device->suffix, ",'" + device->command + "','" + device->status + "'");
        EXPECT_NE(std::string(c.line).find(device->address + device->suffix), std::string::npos);
    }
}

// The reading does not recurse per character: a line of a megabyte is read like any other.
TEST(DeviceLines, ReadsALineOfAnyLength)
{
    const std::string address(1 << 20, '1');
    const auto device = parseDeviceLine(address + ",'upgrade','ready'");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->address, address);
    EXPECT_FALSE(parseDeviceLine(std::string(1 << 20, 'x') + ",'upgrade','done'"));
}

TEST(DeviceLines, GeneratesNineteenAddressesAcrossOctetsAndForIpv6)
{
    Lines v4 = generatedAddresses("10.0.0.250", 19);
    ASSERT_EQ(v4.size(), 19u);
    EXPECT_EQ(v4.front(), "10.0.0.250");
    EXPECT_EQ(v4[6], "10.0.1.0");
    EXPECT_EQ(v4.back(), "10.0.1.12");
    Lines v6 = generatedAddresses("fe80::fffe", 3);
    EXPECT_EQ(v6, (Lines{"fe80::fffe", "fe80::ffff", "fe80::1:0"}));
    // The last address there is ends the list.
    EXPECT_EQ(generatedAddresses("255.255.255.254", 19).size(), 2u);
    EXPECT_TRUE(generatedAddresses("abc", 19).empty());
    EXPECT_TRUE(generatedAddresses("", 19).empty());
}

TEST(DeviceLines, SortsByNumericGroupsAndKeepsOddNamesWithoutStopping)
{
    DeviceList sorted = sortedAddresses(
        {"10.0.0.10", "pdu-b", "10.0.0.9", "10.0.0", "fe80::a", "fe80::9", "pdu-a", "10.0.0.9"});
    EXPECT_EQ(sorted, (DeviceList{"10.0.0", "10.0.0.9", "10.0.0.9", "10.0.0.10", "fe80::9",
                                  "fe80::a", "pdu-a", "pdu-b"}));
}

TEST(DeviceLines, LoadSkipsPassedLinesOfTheCommandAndRepeatsOfAnAddress)
{
    const Lines lines{"10.0.0.10,'upgrade','ready'", "10.0.0.9,'upgrade','FAIL'",
                      "10.0.0.10,'upgrade','ready'", "10.0.0.5,'upgrade','PASS'",
                      "10.0.0.6,'conf.ini','PASS'",  "not a device line"};
    Lines notes;
    EXPECT_EQ(addressesToWorkOn(lines, "upgrade", true, &notes),
              (DeviceList{"10.0.0.6", "10.0.0.9", "10.0.0.10"}));
    EXPECT_NE(std::find(notes.begin(), notes.end(), "SKIP: 10.0.0.5"), notes.end());
    EXPECT_NE(std::find(notes.begin(), notes.end(), "DEDUPE: 10.0.0.10"), notes.end());
    // The workbook's order is kept, and a PASS of another command is no reason to skip.
    EXPECT_EQ(addressesToWorkOn(lines, "config.csv", false),
              (DeviceList{"10.0.0.10", "10.0.0.9", "10.0.0.5", "10.0.0.6"}));
}

TEST(DeviceLines, MarksEveryLineOfAnAddressAndPassWins)
{
    const Lines lines{"10.0.0.10,'upgrade','ready'", "10.0.0.9,'conf.ini','PASS'",
                      "10.0.0.10,'upgrade','FAIL'", "10.0.0.11,'upgrade','ready'", "odd"};
    EXPECT_EQ(markedLines(lines, "upgrade", {"10.0.0.9", "10.0.0.11"}, {"10.0.0.10", "10.0.0.11"}),
              (Lines{"10.0.0.10,'upgrade','PASS'", "10.0.0.9,'upgrade','FAIL'",
                     "10.0.0.10,'upgrade','PASS'", "10.0.0.11,'upgrade','PASS'", "odd"}));
    const LineCount count = countLines(lines, "conf.ini");
    EXPECT_EQ(count.lines, 5u);
    EXPECT_EQ(count.passedCommand, 1u);
}

} // namespace
} // namespace ostrel::window
