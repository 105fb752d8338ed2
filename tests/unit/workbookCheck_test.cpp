// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The workbook check: each value of a column against the rules of its section,
// subsection and attribute; no device, no file.

#include "logical_build_tool/workbookCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::lbt {
namespace {

struct Case
{
    std::string section;
    std::string subsection;
    std::string attribute;
    std::string value;
    std::string why; // "" for a value that is applied as written
};

// One value each, in a column of its own.
TEST(WorkbookCheck, EachValueAgainstItsRule)
{
    const std::string yes = "Checked - Yes";
    std::string accented31; // 31 characters, 62 bytes
    for (int i = 0; i < 31; ++i)
        accented31 += "\xC3\xA9";
    const std::vector<Case> cases = {
        {"Network", "NTP", "Region", "Guam, Port Moresby", ""},
        {"Network", "NTP", "Region", "UTC-09:00", ""},
        {"Network", "NTP", "Region", "3603", ""},
        {"Network", "NTP", "Region", "Mars", "names no time zone"},
        {"Network", "NTP", "Region", "1", "no time zone has the number 1"},
        {"Network", "NTP", "Primary Sever", "127.0.0.5", "no such attribute in this subsection"},
        {"Network", "NTP", "Enable", yes, ""},
        {"Network", "NTP", "Enable", "Checked - Yes ", "a check box is"},
        {"Network", "IP Configuration", "Boot Mode", "Static", ""},
        {"Network", "IP Configuration", "Boot Mode", "static", "none of \"Static\", \"DHCP\""},
        {"Network", "Web Access Configuration", "RESTapi Access", "Yes", "a check box is"},
        {"Network", "Syslog", "Port", "514", ""},
        {"Network", "Syslog", "Port", "70000", "outside 1..65535"},
        {"Network", "Syslog", "Port", "five", "not a whole number"},
        {"Network", "Proxy", "Host", "x", "no such subsection in Network"},
        {"Cooling", "Fans", "Speed", "high", "no such section"},
        {"Event Notifications", "Smart Rack Acess", "Email", "Yes", "no such subsection"},
        {"Event Notifications", "Smart Rack Access", "SNMP Trap", "No", ""},
        {"Event Notifications", "Smart Rack Access", "Syslog", yes, "none of \"Yes\", \"No\""},
        {"Power Strip", "PDU 1 Phase 1 Voltage Threshold", "Lower Critical Limit", "-5",
         "a negative limit: the sign would be dropped and 5 written"},
        {"Power Strip", "PDU 1 Power Threshold", "Upper Warning Limit", "3.7",
         "not a whole number: 3 would be written"},
        {"Power Strip", "PDU 1 Power Threshold", "Upper Warning Limit", "16", ""},
        {"Power Strip", "PDU 1 Phase 2 Active Power Threshold", "UCL Enabled", yes, ""},
        {"Power Strip", "PDU 1 Phase 2 Power Factor", "UCL Enabled", yes, "no such subsection"},
        {"Power Strip", "PDU 1 Energy Threshold", "LCL Enabled", yes, "no such attribute"},
        {"Power Strip", "PDU 0 Outlet 3", "Name", "web", "needs 2 numbers from 1"},
        {"Power Strip", "PDU 1 Outlet 3 Control", "State", "on", "does not apply this subsection"},
        {"Power Strip", "Rating", "Region", "EMEA", ""},
        {"Power Strip", "Rating", "Region", "APAC", "none of \"NA\", \"EMEA\""},
        {"System Management", "Power Panel", "PDU Name", "PP", "needs 1 number from 1"},
        {"System Management", "Rack Location", "Rack ID", "12a", "not a whole number"},
        {"User Accounts", "Password Policy", "Min Password Length", "8", "does not apply it"},
        {"User Accounts", "LDAP", "Server", "x", "does not apply this subsection"},
        {"Rack Access Control", "Rack Access Settings", "Work Mode", "DualAuth", ""},
        {"Rack Access Control", "Rack Access Settings", "Autolock Time", "-1", "outside 0.."},
        {"System Management", "System Information", "Contact Location", "Row 3\x07",
         "holds the control character 0x07"},
        {"System Management", "Rack Location", "Room Name", "Salle \xC3\x89mile", ""},
        {"SNMP Management", "SNMP V1/2c Manager 01", "Read Community", "ro\x7f",
         "holds the control character 0x7f"},
        {"Power Strip", "PDU 1 Outlet 3", "Name", std::string(31, 'w'), ""},
        {"Power Strip", "PDU 1 Outlet 3", "Name", std::string(32, 'w'),
         "32 characters, more than the 31 the PDU keeps"},
        {"Power Strip", "PDU 2 Outlet 1", "Name", accented31, ""},
        {"Power Strip", "PDU 2 Outlet 1", "Name", accented31 + "!", "32 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section + "," + c.subsection + "," + c.attribute + "=" + c.value);
        Cabinet cabinet;
        cabinet[c.section][c.subsection][c.attribute] = c.value;
        const auto found = checkCabinet(cabinet, 7, "admin");
        if (c.why.empty()) {
            EXPECT_TRUE(found.empty()) << (found.empty() ? "" : findingLine(found.front()));
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].section, c.section);
        EXPECT_EQ(found[0].subsection, c.subsection);
        EXPECT_EQ(found[0].attribute, c.attribute);
        EXPECT_EQ(found[0].column, 7u);
        EXPECT_EQ(found[0].value, c.value);
        EXPECT_NE(found[0].why.find(c.why), std::string::npos) << found[0].why;
    }
}

// What a subsection needs beside its values, and the accounts the section deletes.
TEST(WorkbookCheck, MissingAttributesAndTheLoginAccount)
{
    Cabinet cabinet;
    cabinet["Power Strip"]["PDU 1 Outlet 3"]["Label"] = "x";
    cabinet["Sensor"]["PDU 1 Door Sensor 1"]["Alarm State"] = "Open";
    cabinet["User Accounts"]["User 01"]["Name"] = "admin";
    cabinet["User Accounts"]["User 01"]["Role"] = "user";
    cabinet["User Accounts"]["User 02"]["Password"] = "Secret-9";
    std::vector<std::string> lines;
    for (const WorkbookFinding& f : checkCabinet(cabinet, 4, "ops"))
        lines.push_back(findingLine(f));
    const std::vector<std::string> expected = {
        R"(column 4, Power Strip,PDU 1 Outlet 3,Label: "x": no such attribute in this subsection)",
        R"(column 4, Power Strip,PDU 1 Outlet 3,Name: "": missing: the subsection is not applied without it)",
        R"(column 4, Sensor,PDU 1 Door Sensor 1,PDU Instance: "": missing: the subsection is not applied without it)",
        R"(column 4, Sensor,PDU 1 Door Sensor 1,Default Name: "": missing: the sensor is found by its Default, Factory or Configure Name)",
        R"(column 4, User Accounts,User 01,Role: "user": the role of admin is not changed)",
        R"(column 4, User Accounts,User 02,Name: "": missing: the subsection is not applied without it)",
        R"(column 4, User Accounts,,: "ops": the push logs in as ops, which this section deletes with every account but admin before the rest of the push, and the workbook does not create it again)",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(checkCabinet({}, 4, "ops").empty());
    cabinet.erase("User Accounts");
    EXPECT_EQ(checkCabinet(cabinet, 4, "ops").size(), 4u) << "no User Accounts, no deletion";
}

TEST(WorkbookCheck, APasswordNeverShowsInALine)
{
    Cabinet cabinet;
    cabinet["EMAIL Setup"]["SMTP Acount"]["Password"] = "Smtp-secret-1";
    const auto found = checkCabinet(cabinet, 5, "admin");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(
        findingLine(found[0]),
        R"(column 5, EMAIL Setup,SMTP Acount,Password: "********": no such subsection in EMAIL Setup)");
}

} // namespace
} // namespace ostrel::lbt
