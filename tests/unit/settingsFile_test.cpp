// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The window's settings file format: what is written, what is read back, and where a
// file stops being one.

#include "window/settingsFile.h"

#include <gtest/gtest.h>

namespace ostrel::window {
namespace {

// The file names hold a comma and an apostrophe, the two characters that also delimit the format,
// and the password is set so that the tests can tell it is left out.
SettingsValues sample()
{
    SettingsValues v;
    v.configFileVersion = "0.1.0";
    v.configFileSchema = "1";
    v.userName = "admin";
    v.password = "typed-secret";
    v.fwVersion = "PDU: 3.2.0";
    v.snmpV2Com = "public";
    v.addIp = "127.0.0.10";
    v.startIp = "127.0.0.20";
    v.endIp = "127.0.0.30";
    v.selectedIni = "/site/conf,v2.ini";
    v.selectedLbt = "/site/it's config.csv";
    return v;
}

// The settings come in a fixed order and their values are written without escaping. The second
// device line holds a line break, which must be dropped: written as it is, it would split one
// device over two lines.
TEST(SettingsFile, WritesEverySettingButThePasswordThenTheDeviceLines)
{
    const std::string text = settingsFileText(
        sample(), {"127.0.0.10,'upgrade','PASS'", "127.0.0.11,'conf.ini',\n'FAIL'"});
    EXPECT_EQ(text, "'#ConfigFileVersion','0.1.0'\n"
                    "'#ConfigFileSchema','1'\n"
                    "'#UserName','admin'\n"
                    "'#FWVersion','PDU: 3.2.0'\n"
                    "'#SNMPv2Com','public'\n"
                    "'#AddIP','127.0.0.10'\n"
                    "'#StartIP','127.0.0.20'\n"
                    "'#EndIP','127.0.0.30'\n"
                    "'#SelectedINI','/site/conf,v2.ini'\n"
                    "'#SelectedLBT','/site/it's config.csv'\n"
                    "127.0.0.10,'upgrade','PASS'\n"
                    "127.0.0.11,'conf.ini','FAIL'\n");
    // Looks for the value and not the key, so the password would be found under another key as
    // well.
    EXPECT_EQ(text.find("typed-secret"), std::string::npos);
}

// PASS and FAIL both come back as ready, so a loaded list starts with no old results. The expected
// password is cleared because the writer left it out.
TEST(SettingsFile, ReadsBackEverythingButThePasswordWithTheDevicesReady)
{
    const std::string text =
        settingsFileText(sample(), {"127.0.0.10,'upgrade','PASS'", "host,'config.csv','FAIL'"});
    SettingsRead read = readSettingsText(text);
    ASSERT_TRUE(read.file) << read.error->line;
    SettingsValues expected = sample();
    expected.password.clear();
    // Values with commas and quotes run to the last quote of their line.
    EXPECT_EQ(read.file->values, expected);
    EXPECT_EQ(read.file->deviceLines, (std::vector<std::string>{"127.0.0.10,'upgrade','ready'",
                                                                "host,'config.csv','ready'"}));
}

// A password line is accepted on reading although the writer does not produce one. A setting that
// the file does not name stays empty and is no error.
TEST(SettingsFile, ReadsAPasswordLineAndWindowsLineEnds)
{
    SettingsRead read = readSettingsText("'#UserName','ops'\r\n'#Password','from-file'\r\n");
    ASSERT_TRUE(read.file);
    EXPECT_EQ(read.file->values.userName, "ops");
    EXPECT_EQ(read.file->values.password, "from-file");
    EXPECT_TRUE(read.file->values.fwVersion.empty());
}

// The key runs to the first comma, the value to the last quote of the line; the leftmost
// "'#" that gives both wins. Lines of any length are read so, without recursion.
TEST(SettingsFile, ReadsTheValueToTheLastQuoteOfLinesOfAnyLength)
{
    struct Case
    {
        std::string text;
        std::string userName;
    };
    // 1,048,576 characters, enough to exhaust the stack if matching took one call per character.
    const std::string longValue(1 << 20, 'v');
    // In the first case the key ends at the first comma and the value runs on over the inner
    // quotes, giving a','b. In the third, the key begun at '#Colour has no closing quote before
    // its comma, so the match starts at '#UserName instead.
    const Case cases[] = {
        {"'#UserName','a','b'\n", "a','b"},
        {"x'#UserName','ops'y\n", "ops"},
        {"'#Colour,'#UserName','ops'\n", "ops"},
        {"'#UserName','" + longValue + "'\n", longValue},
    };
    for (const auto& c : cases) {
        SettingsRead read = readSettingsText(c.text);
        ASSERT_TRUE(read.file) << c.text.substr(0, 40);
        EXPECT_EQ(read.file->values.userName, c.userName) << c.text.substr(0, 40);
    }
    // Here the last quote of the line is the one that opens the value, so nothing closes it and
    // the line is refused.
    EXPECT_TRUE(readSettingsText("'#UserName','" + longValue + "\n").error);
}

TEST(SettingsFile, StopsAtTheFirstLineThatIsNeitherSettingNorDevice)
{
    struct Case
    {
        const char* text;
        int line;
        const char* shown;
    };
    const Case cases[] = {
        {"'#UserName','ops'\n10.0.0.7,'upgrade','ready'\n\n", 3, ""},
        {"'#UserName','ops'\n'#Colour','blue'\n'#EndIP','x'\n", 2, "'#Colour','blue'"},
        {"Name,Address,Port\nrack1,10.0.0.1,22\n", 1, "Name,Address,Port"},
        {"\x89PNG\r\n\x1a\n", 1, "\x89PNG"},
    };
    for (const auto& c : cases) {
        SettingsRead read = readSettingsText(c.text);
        EXPECT_FALSE(read.file) << c.text;
        ASSERT_TRUE(read.error) << c.text;
        EXPECT_EQ(read.error->lineNumber, c.line) << c.text;
        EXPECT_EQ(read.error->line, c.shown) << c.text;
    }
}

} // namespace
} // namespace ostrel::window
