// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/parseOstrelCsv.h"
#include "logical_build_tool/workbookCheck.h"

#include "ostrel/common/consoleOutput.h"
#include "support/processRunner.h"

#include <gtest/gtest.h>

namespace ostrel::lbt {
namespace {

using test::TempDir;
using test::writeFile;

// Two PDU columns (4 and 5) under a title row; the data rows follow.
const std::string kTop = "Site workbook,,,,\n"
                         "Cabinet Number,,,,10.0.0.1,10.0.0.2\n"
                         "CABINET TYPE,,,,A,B\n";

// std::string's count constructor repeats a single char, while the two-byte é needs a whole piece
// repeated. A count of zero or less gives an empty string.
std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// One row of the conversion table. A successful row expects status 0 and an empty message; a
// failing one expects -1, an empty cabinet and the exact message.
struct ConvertCase
{
    const char* what;
    std::string csv;
    // 0-based cell index. The first four cells of a data row hold section, subsection, attribute
    // and type, so 4 is the first PDU.
    std::size_t column;
    int status;
    std::string cabinet; // describeCabinet of the result
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConvertCase. Failures then show the description instead of a dump of the object.
void PrintTo(const ConvertCase& c, std::ostream* os)
{
    *os << c.what;
}

class WorkbookConversion : public ::testing::TestWithParam<ConvertCase>
{
protected:
    // GoogleTest builds a new fixture for each parameter, so every case writes config.csv into a
    // directory of its own.
    TempDir dir;
};

TEST_P(WorkbookConversion, ConvertsTheColumn)
{
    const ConvertCase& c = GetParam();
    const auto file = dir.path() / "config.csv";
    writeFile(file, c.csv);
    const Conversion result = convertCSVtoJSON(file.string(), c.column);
    EXPECT_EQ(result.status, c.status) << c.what;
    // Compared for failing rows as well: their expected text is empty, so values read before the
    // error must not appear in the result.
    EXPECT_EQ(describeCabinet(result.cabinet), c.cabinet) << c.what;
    EXPECT_EQ(result.message, c.message) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Workbooks, WorkbookConversion,
    ::testing::Values(
        ConvertCase{"sections, subsections and attributes in order of first appearance; empty "
                    "cells left out, and a subsection without values is absent",
                    kTop + "Network,NTP,Primary Server,string,ntp1,ntp2\n"
                           "System Management,System Information,System Name,string,,rack-b\n"
                           "Network,Syslog,Enable,checkbox,Checked - No,\n"
                           "Network,NTP,Enable,checkbox,Checked - Yes,\n"
                           "Sensor,Temperature,Scale,string,,Celsius\n",
                    4, 0,
                    "Network/NTP/Primary Server=ntp1; Network/NTP/Enable=Checked - Yes; "
                    "Network/Syslog/Enable=Checked - No",
                    ""},
        ConvertCase{"the second PDU's column",
                    kTop + "Network,NTP,Primary Server,string,ntp1,ntp2\n"
                           "System Management,System Information,System Name,string,,rack-b\n",
                    5, 0,
                    "Network/NTP/Primary Server=ntp2; "
                    "System Management/System Information/System Name=rack-b",
                    ""},
        ConvertCase{"a column with every cell empty is an empty cabinet",
                    kTop + "Network,NTP,Primary Server,string,,ntp2\n", 4, 0, "", ""},
        ConvertCase{"a repeated row replaces the value and keeps the first position",
                    kTop + "Network,NTP,Primary Server,string,old,\n"
                           "Network,NTP,Region,string,Hawaii,\n"
                           "Network,NTP,Primary Server,string,new,\n",
                    4, 0, "Network/NTP/Primary Server=new; Network/NTP/Region=Hawaii", ""},
        ConvertCase{"comment rows are skipped even with a value, also short ones; only a "
                    "leading # makes a comment",
                    kTop + "#Network,NTP,Primary Server,string,hidden,\n"
                           "#\n"
                           " #Network,NTP,Region,string,shown,\n",
                    4, 0, " #Network/NTP/Region=shown", ""},
        ConvertCase{"rows above the header row are not data",
                    "Network,NTP,Primary Server,string,above,\n" + kTop +
                        "Network,NTP,Region,string,Hawaii,\n",
                    4, 0, "Network/NTP/Region=Hawaii", ""},
        ConvertCase{"cells are never trimmed; quotes, commas and doubled quotes are read",
                    kTop + "Network,NTP,Enable,checkbox,Checked - Yes ,\n"
                           "\"EMAIL Setup\",\"SMTP Account\",Sender Address,string,"
                           "\"ops, \"\"night\"\"\",\n",
                    4, 0,
                    "Network/NTP/Enable=Checked - Yes ; "
                    "EMAIL Setup/SMTP Account/Sender Address=ops, \"night\"",
                    ""},
        // é is two bytes: 31 of them are 62 bytes but 31 characters.
        ConvertCase{"a value exactly as long as its limit, in characters, is accepted",
                    kTop +
                        "Network,NTP,Primary Server,string(5),abcde,\n"
                        "Network,NTP,Region,string31,," +
                        repeated("\xC3\xA9", 31) + "\n",
                    5, 0, "Network/NTP/Region=" + repeated("\xC3\xA9", 31), ""},
        ConvertCase{"one character more fails the whole conversion",
                    kTop + "Network,NTP,Primary Server,string 5,abcde,\n"
                           "Network,NTP,Region,string(5),abcdef,\n"
                           "Network,NTP,Enable,checkbox,Checked - Yes,\n",
                    4, -1, "", "ERROR: Network,NTP,Region string length error. 6 > 5"},
        ConvertCase{"non-ASCII text over its limit is counted in characters",
                    kTop + "System Management,System Information,System Name,string31,," +
                        repeated("\xC3\xA9", 32) + "\n",
                    5, -1, "",
                    "ERROR: System Management,System Information,System Name string length "
                    "error. 32 > 31"},
        ConvertCase{"\"string\" without digits, other types and another letter case set no "
                    "limit; a comment row is not checked",
                    kTop + "Network,NTP,Primary Server,string," + std::string(300, 'x') +
                        ",\n"
                        "Network,NTP,Region,int(2),Hawaii,\n"
                        "Network,NTP,Secondary Server,String(2),ntp2,\n"
                        "#Network,NTP,Enable,string(1),long,\n",
                    4, 0,
                    "Network/NTP/Primary Server=" + std::string(300, 'x') +
                        "; Network/NTP/Region=Hawaii; Network/NTP/Secondary Server=ntp2",
                    ""},
        ConvertCase{"a data row without a cell in the column, with its 0-based line",
                    kTop + "Network,NTP,Primary Server,string,ntp1,ntp2\n"
                           "Network,NTP\n",
                    5, -1, "", "Failed to parse line: 4, ROW: ['Network', 'NTP']"},
        ConvertCase{"rows are all checked before any value: an unreadable row wins over an "
                    "earlier over-long value",
                    kTop + "Network,NTP,Primary Server,string(1),ntp1,ntp2\n"
                           "Network,NTP,Region,string,Hawaii\n",
                    5, -1, "",
                    "Failed to parse line: 4, ROW: ['Network', 'NTP', 'Region', 'string', "
                    "'Hawaii']"},
        ConvertCase{"an empty line among the data rows is unreadable",
                    kTop + "Network,NTP,Primary Server,string,ntp1,\n\n", 4, -1, "",
                    "Failed to parse line: 4, ROW: []"},
        ConvertCase{"an empty line above the header row is unreadable too",
                    "Site workbook\n\n" + kTop, 4, -1, "", "Failed to parse line: 1, ROW: []"},
        ConvertCase{"a quote inside a cell that does not begin with one is read as written; "
                    "the rows after it stay rows",
                    kTop + "System Management,Rack Location,Room Name,string,19\" rack H3,\n"
                           "System Management,Rack Location,Row Name,string,6\" \"B\",\n"
                           "Network,Syslog,Port,integer,514,\n",
                    4, 0,
                    "System Management/Rack Location/Room Name=19\" rack H3; "
                    "System Management/Rack Location/Row Name=6\" \"B\"; Network/Syslog/Port=514",
                    ""},
        ConvertCase{"a quoted cell may go on unquoted after its closing quote",
                    kTop + "Network,NTP,Region,string,\"Guam, \"Port Moresby,\n", 4, 0,
                    "Network/NTP/Region=Guam, Port Moresby", ""},
        ConvertCase{"lone CR line ends (an older spreadsheet's CSV) end rows as LF does",
                    "Site workbook,,,,\rCabinet Number,,,,10.0.0.1\rCABINET TYPE,,,,A\r"
                    "Network,NTP,Region,string,Hawaii\rNetwork,Syslog,Port,integer,514\r",
                    4, 0, "Network/NTP/Region=Hawaii; Network/Syslog/Port=514", ""},
        ConvertCase{"the row of a secret that cannot be read is shown with its values masked",
                    kTop + "SNMP Management,SNMP V1/2c Manager 01,Read Community,string,"
                           "ro-secret\n",
                    5, -1, "",
                    "Failed to parse line: 3, ROW: ['SNMP Management', 'SNMP V1/2c Manager 01', "
                    "'Read Community', 'string', '********']"},
        ConvertCase{"a leading byte order mark does not hide the first row",
                    "\xEF\xBB\xBF"
                    "CABINET TYPE,,,,A\nNetwork,NTP,Region,string,Hawaii\n",
                    4, 0, "Network/NTP/Region=Hawaii", ""}));

// For the workbook check the conversion keeps over-long values and lists each, a value a
// later row replaced among them; the check names each at its attribute's place.
TEST(Workbook, OverLongValuesAreListedForTheCheck)
{
    TempDir dir;
    const auto file = dir.path() / "config.csv";
    writeFile(file, kTop +
                        "Network,NTP,Primary Server,string4,ntp-one,\n"
                        "Network,NTP,Region,string,Hawaii,\n"
                        "Network,NTP,Primary Server,string4,ntp1,\n"
                        "EMAIL Setup,SMTP Account,Password,string3,Secret-9,\n"
                        "Power Strip,PDU 1 Outlet 2,Name,string," +
                        repeated("\xC3\xA9", 32) + ",\n");
    const Conversion refused = convertCSVtoJSON(file.string(), 4);
    EXPECT_EQ(refused.status, -1);
    const Conversion listed = convertCSVtoJSON(file.string(), 4, OverlongValues::List);
    ASSERT_EQ(listed.status, 0) << listed.message;
    EXPECT_EQ(listed.cabinet.at("Network").at("NTP").at("Primary Server"), "ntp1");
    ASSERT_EQ(listed.overlong.size(), 2u);
    EXPECT_EQ(listed.overlong[0].value, "ntp-one");
    EXPECT_EQ(listed.overlong[0].length, 7u);
    EXPECT_EQ(listed.overlong[0].limit, 4u);
    std::vector<std::string> lines;
    for (const WorkbookFinding& f : checkCabinet(listed.cabinet, 4, "admin", listed.overlong))
        lines.push_back(findingLine(f));
    const std::vector<std::string> expected = {
        R"(column 4, Network,NTP,Primary Server: "ntp-one": 7 characters, more than the 4 of its data type string4)",
        R"(column 4, EMAIL Setup,SMTP Account,Password: "********": 8 characters, more than the 3 of its data type string3)",
        "column 4, Power Strip,PDU 1 Outlet 2,Name: \"" + repeated("\xC3\xA9", 32) +
            "\": 32 characters, more than the 31 the PDU keeps",
    };
    EXPECT_EQ(lines, expected);
}

TEST(Workbook, AFileThatCannotBeReadIsReported)
{
    TempDir dir;
    // The second path exists but is a directory, so a check for existence alone would not catch
    // it.
    for (const auto& path : {dir.path() / "missing.csv", dir.path()}) {
        const Conversion result = convertCSVtoJSON(path.string(), 4);
        EXPECT_EQ(result.status, -1) << path;
        EXPECT_EQ(result.message, "Failed to read CSV file") << path;
        // The reader has to report the same failure by itself, not just through the conversion.
        EXPECT_EQ(readInCSVFile(path.string()).status, -1) << path;
    }
}

// A workbook whose text is not what it seems is refused whole, naming why and where, and
// none of its columns is converted. "{file}" stands for the file's name.
struct RefusedCase
{
    const char* what;
    std::string bytes;
    std::vector<std::string> problems;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.what;
}

// The text as UTF-16, as a spreadsheet's "Unicode text" writes it (little-endian).
std::string utf16(const std::string& ascii, bool bigEndian = false)
{
    std::string wide;
    for (char c : ascii)
        wide += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return wide;
}

class RefusedWorkbook : public ::testing::TestWithParam<RefusedCase>
{};

TEST_P(RefusedWorkbook, IsNotConvertedAndSaysWhy)
{
    const RefusedCase& c = GetParam();
    TempDir dir;
    const std::string file = (dir.path() / "config.csv").string();
    writeFile(file, c.bytes);
    std::string message = "Failed to read CSV file";
    for (std::size_t i = 0; i < c.problems.size(); ++i) {
        std::string problem = c.problems[i];
        problem.replace(problem.find("{file}"), 6, file);
        message += (i ? "; " : ": ") + problem;
    }
    const Conversion result = convertCSVtoJSON(file, 4);
    EXPECT_EQ(result.status, -1) << c.what;
    EXPECT_EQ(result.message, message) << c.what;
    EXPECT_EQ(getCsvCabinetNumber(file).status, -1) << c.what;
}

const std::string kSave = "; save the workbook as CSV UTF-8";

INSTANTIATE_TEST_SUITE_P(
    Workbooks, RefusedWorkbook,
    ::testing::Values(
        RefusedCase{"Windows-1252 text: the first cell that is not UTF-8",
                    kTop + "Network,NTP,Region,string,Hawaii,\n"
                           "System Management,Rack Location,Room Name,string,,Salle \xC9mile\n"
                           "System Management,Rack Location,Row Name,string,,All\xE9\xE9 3\n",
                    {"{file} is not UTF-8 text: cell F5 (row 5, column F) holds the byte 0xC9, "
                     "which is not UTF-8 there" +
                     kSave}},
        RefusedCase{"an overlong form, a surrogate and a cut-off sequence are not UTF-8",
                    kTop + "Network,NTP,Region,string,\xC0\xAF,\xED\xA0\x80\n",
                    {"{file} is not UTF-8 text: cell E4 (row 4, column E) holds the byte "
                     "0xC0, which is not UTF-8 there" +
                     kSave}},
        RefusedCase{"a sequence cut off at the cell's end",
                    kTop + "Network,NTP,Region,string,Hawaii \xE2\x82,\n",
                    {"{file} is not UTF-8 text: cell E4 (row 4, column E) holds the byte "
                     "0xE2, which is not UTF-8 there" +
                     kSave}},
        RefusedCase{"UTF-16 with its byte order mark",
                    "\xFF\xFE" + utf16(kTop),
                    {"{file} is UTF-16 text (it begins with a UTF-16 byte order mark)" + kSave}},
        RefusedCase{"UTF-16 big-endian with its byte order mark",
                    "\xFE\xFF" + utf16(kTop, true),
                    {"{file} is UTF-16 text (it begins with a UTF-16 byte order mark)" + kSave}},
        RefusedCase{"UTF-16 without a byte order mark",
                    utf16(kTop),
                    {"{file} is UTF-16 or not text at all: line 1 holds a NUL byte" + kSave}},
        RefusedCase{"a NUL byte further down",
                    kTop + "Network,NTP,Region,string,Ha" + std::string(1, '\0') + "waii,\n",
                    {"{file} is UTF-16 or not text at all: line 4 holds a NUL byte" + kSave}},
        RefusedCase{"a quoted cell that never closes would swallow the rows after it",
                    kTop + "Network,NTP,Region,string,,\"Guam\nNetwork,Syslog,Port,integer,514,\n",
                    {"{file}: the quoted cell F4 (row 4, column F) has no closing quote; it "
                     "would take in every row after it"}},
        RefusedCase{"both at once: one reason each",
                    kTop + "Network,NTP,Region,string,\xC9,\n\"open\n",
                    {"{file} is not UTF-8 text: cell E4 (row 4, column E) holds the byte 0xC9, "
                     "which is not UTF-8 there" +
                         kSave,
                     "{file}: the quoted cell A5 (row 5, column A) has no closing quote; it "
                     "would take in every row after it"}}));

TEST(Workbook, AWorkbookWithoutHeaderRowCannotBeConverted)
{
    TempDir dir;
    const auto file = dir.path() / "config.csv";
    writeFile(file, "Cabinet Number,,,,10.0.0.1\nNetwork,NTP,Region,string,Hawaii\n");
    // A missing CABINET TYPE row is raised as an exception, unlike an over-long value or an
    // unreadable file, which come back as status -1.
    EXPECT_THROW((void)convertCSVtoJSON(file.string(), 4), WorkbookError);
    // Created after the first call, so the text examined below comes from the plain conversion
    // alone.
    ThreadOutputCapture console;
    EXPECT_THROW((void)convertCSVtoJSONPlain(file.string(), 4), WorkbookError);
    // The plain conversion logs the reason before it throws, and the log has to name the row that
    // was looked for.
    EXPECT_NE(console.take().find("CABINET TYPE"), std::string::npos);
}

// The window's listing mode: the same conversion, with the reasons logged.
class PlainConversion : public ::testing::Test
{
protected:
    // The debug switch outlives a single test. Resetting it here also covers a test that stops
    // early, so that later tests do not get the longer messages.
    void TearDown() override { debugEnable(false); }
    // Rewrites the same config.csv on each call and returns its path, ready to pass to the
    // conversion.
    std::string write(const std::string& csv)
    {
        writeFile(dir.path() / "config.csv", csv);
        return (dir.path() / "config.csv").string();
    }
    TempDir dir;
    // Starts capturing when the fixture is built, before the test body. take() hands over what was
    // printed since the previous take(), so consecutive checks see their own output.
    ThreadOutputCapture console;
};

TEST_F(PlainConversion, GivesTheCabinet)
{
    const auto cabinet =
        convertCSVtoJSONPlain(write(kTop + "Network,NTP,Region,string,Hawaii,UTC+01:00\n"), 5);
    // ASSERT stops the test here, since the next line dereferences the optional.
    ASSERT_TRUE(cabinet.has_value());
    // Column 5 selects the second PDU's value, so the result is UTC+01:00 and not Hawaii.
    EXPECT_EQ(describeCabinet(*cabinet), "Network/NTP/Region=UTC+01:00");
    // A successful conversion prints nothing.
    EXPECT_EQ(console.take(), "");
}

TEST_F(PlainConversion, LogsAnOverLongValueAndAFileThatCannotBeRead)
{
    // "Hawaii" has 6 characters against a limit of 2. The plain form returns no cabinet and moves
    // the message to the console, where the status form puts it in its result.
    EXPECT_EQ(convertCSVtoJSONPlain(write(kTop + "Network,NTP,Region,string(2),Hawaii,\n"), 4),
              std::nullopt);
    EXPECT_EQ(console.take(), "ERROR: Network,NTP,Region string length error. 6 > 2\n");
    EXPECT_EQ(convertCSVtoJSONPlain((dir.path() / "missing.csv").string(), 4), std::nullopt);
    EXPECT_EQ(console.take(), "Failed to read CSV file\n");
}

// An unreadable row is both logged and thrown, so a caller has to handle an exception here,
// whereas the failures in the test above give an empty optional.
TEST_F(PlainConversion, LogsAndThrowsAnUnreadableRowWithTheReasonOnlyWhenDebugging)
{
    const std::string file = write(kTop + "Network,NTP\n");
    const std::string message = "Failed to parse line: 3, ROW: ['Network', 'NTP']";
    // EXPECT_THROW would check just the type; catching the error by hand gives access to its text.
    try {
        (void)convertCSVtoJSONPlain(file, 4);
        // Reached when the call returns normally, which would otherwise let the test pass without
        // checking the error text.
        ADD_FAILURE() << "no error raised";
    } catch (const WorkbookError& error) {
        EXPECT_EQ(error.what(), message);
    }
    EXPECT_EQ(console.take(), message + "\n");

    // Turned on only after the plain message was checked and taken, so the two outputs do not mix.
    debugEnable(true);
    EXPECT_THROW((void)convertCSVtoJSONPlain(file, 4), WorkbookError);
    // Debugging adds the cause: the row has cells 0 and 1, so there is nothing at index 4.
    EXPECT_EQ(console.take(), message + " (the row has 2 cells, no cell at column 4)\n");
}

// One row of the cabinet number table. An expected number pairs the cell's text with its 0-based
// column, which keeps repeated addresses apart.
struct NumberCase
{
    const char* what;
    std::string csv;
    int status;
    std::vector<CabinetNumber> numbers;
    // False leaves the file uncreated, which separates a missing file from an empty one; both
    // expect status -1 and no numbers.
    bool written = true;
};

// Same purpose as the overload for ConvertCase: failures name the case by its description.
void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << c.what;
}

// Adds nothing of its own, but TEST_P needs a fixture class that carries the parameter type.
class CabinetNumbers : public ::testing::TestWithParam<NumberCase>
{};

TEST_P(CabinetNumbers, AreReadFromTheFirstRow)
{
    const NumberCase& c = GetParam();
    TempDir dir;
    const auto file = dir.path() / "config.csv";
    // Skipping the write is enough to make the file missing, because the directory is new for each
    // case.
    if (c.written)
        writeFile(file, c.csv);
    const auto result = getCsvCabinetNumber(file.string());
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(result.value, c.numbers) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Workbooks, CabinetNumbers,
    ::testing::Values(
        NumberCase{"every cell from column 4, trailing blanks and empty cells kept, an address "
                   "twice listed twice",
                   "Title\n\nCabinet Number,x,y,z,10.0.0.1,10.0.0.2 ,10.0.0.1,,\n"
                   "Cabinet Number,,,,10.0.0.9\nCABINET TYPE\n",
                   0,
                   {{"10.0.0.1", 4}, {"10.0.0.2 ", 5}, {"10.0.0.1", 6}, {"", 7}, {"", 8}}},
        NumberCase{"a row that ends before column 4 has no cells to list",
                   "Cabinet Number,,\nCABINET TYPE\n",
                   0,
                   {}},
        NumberCase{"no cabinet number row; letter case matters",
                   "cabinet number,,,,10.0.0.1\nCABINET TYPE\n",
                   0,
                   {}},
        NumberCase{"an empty file has no rows", "", -1, {}},
        NumberCase{"a missing file cannot be read", "", -1, {}, false}));

TEST(Workbook, AddSecAndSubSecAppendsOnlyWhatIsNew)
{
    Cabinet cabinet;
    // Indexing creates the missing levels, so Network becomes the first section before the calls
    // below.
    cabinet["Network"]["NTP"]["Region"] = "Hawaii";
    addSecAndSubSec(cabinet, "Sensor", "Temperature");
    // Both levels exist already, so this call must leave the stored Region untouched.
    addSecAndSubSec(cabinet, "Network", "NTP");
    addSecAndSubSec(cabinet, "Network", "Syslog");
    // Sensor/Temperature and Network/Syslog exist by now but hold no attributes, so the
    // description does not show them. The checks below therefore look at the cabinet itself.
    EXPECT_EQ(describeCabinet(cabinet), "Network/NTP/Region=Hawaii");
    // ASSERT, because the lines below step to the second entry, which has to exist.
    ASSERT_EQ(cabinet.size(), 2u);
    EXPECT_EQ(cabinet.begin()->first, "Network");
    // Entries keep the order in which they were added; Sensor follows Network because its call
    // came after the assignment.
    EXPECT_EQ((++cabinet.begin())->first, "Sensor");
    EXPECT_EQ(cabinet["Network"].size(), 2u);
    EXPECT_EQ((++cabinet["Network"].begin())->first, "Syslog");
    EXPECT_TRUE(cabinet["Sensor"]["Temperature"].empty());
}

TEST(Workbook, DescribeCabinetNeverShowsACommunityKeyOrPassPhrase)
{
    Cabinet cabinet;
    cabinet["SNMP Management"]["SNMP V1/2c Manager 01"]["Read Community"] = "ro-secret";
    cabinet["SNMP Management"]["SNMP V1/2c Manager 01"]["Write Community"] = "rw-secret";
    cabinet["SNMP Management"]["SNMP V1/2c Manager 01"]["IP Address"] = "10.0.0.9";
    cabinet["SNMP Management"]["SNMP V1/2c Trap Receiver 01"]["Community"] = "trap-secret";
    cabinet["SNMP Management"]["SNMP V3 User 01"]["Auth Pass Phrase"] = "auth-secret";
    cabinet["SNMP Management"]["SNMP V3 User 01"]["Privacy Key"] = "priv-secret";
    const std::string line = describeCabinet(cabinet);
    EXPECT_EQ(line, "SNMP Management/SNMP V1/2c Manager 01/Read Community=********; "
                    "SNMP Management/SNMP V1/2c Manager 01/Write Community=********; "
                    "SNMP Management/SNMP V1/2c Manager 01/IP Address=10.0.0.9; "
                    "SNMP Management/SNMP V1/2c Trap Receiver 01/Community=********; "
                    "SNMP Management/SNMP V3 User 01/Auth Pass Phrase=********; "
                    "SNMP Management/SNMP V3 User 01/Privacy Key=********");
}

// An attribute is masked when its name contains "password" in any of the tried letter cases, also
// in the middle as in "Old password hint". Section and subsection names play no part in these
// cases, and Username stays readable.
TEST(Workbook, DescribeCabinetNeverShowsAPassword)
{
    Cabinet cabinet;
    cabinet["EMAIL Setup"]["SMTP Account"]["Password"] = "smtp-secret";
    cabinet["EMAIL Setup"]["SMTP Account"]["Username"] = "mailer";
    cabinet["User Accounts"]["User 1"]["Name"] = "admin2";
    cabinet["User Accounts"]["User 1"]["PASSWORD"] = "user-secret";
    cabinet["User Accounts"]["User 1"]["Old password hint"] = "hint-secret";
    const std::string line = describeCabinet(cabinet);
    // The mask has eight asterisks although the values have eleven characters, so it does not give
    // away their length.
    EXPECT_EQ(line, "EMAIL Setup/SMTP Account/Password=********; "
                    "EMAIL Setup/SMTP Account/Username=mailer; User Accounts/User 1/Name=admin2; "
                    "User Accounts/User 1/PASSWORD=********; "
                    "User Accounts/User 1/Old password hint=********");
    // All three stored passwords contain "secret", so a single search covers them, wherever in the
    // line one might appear.
    EXPECT_EQ(line.find("secret"), std::string::npos);
}

} // namespace
} // namespace ostrel::lbt
