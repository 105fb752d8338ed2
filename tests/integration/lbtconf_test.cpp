// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The workbook push through the real program against simulated PDUs: each PDU's column
// ends up on that PDU, field by field, the Network section last; the REST API ends as
// the workbook says or as it was found; a PDU that fails part-way keeps what was applied
// before the failure and gets its REST API back; no password reaches any output.

#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kPassword = "Pw-4kq8";
constexpr const char* kSmtpPassword = "Smtp-Zq71-secret";
constexpr const char* kReadCommunity = "hall3-ro-Kq2";
constexpr const char* kWriteCommunity = "hall3-rw-Vx8";
constexpr const char* kTrapCommunity = "hall3-trap-Mn5";

// One setting of the workbook: its four leading cells and one value per PDU column.
struct Setting
{
    std::string section;
    std::string subsection;
    std::string attribute;
    std::string type;
    // Entry i belongs to cabinet i of the list given to workbook(). An empty string becomes a
    // blank cell, which the tests treat as "not in this PDU's column".
    std::vector<std::string> values;
};

std::string csvCell(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Joins the cells with commas and ends the line with CRLF. Empty cells keep their commas, so later
// cells stay in their column: "Cabinet Number" and three empty cells give "Cabinet Number,,,".
std::string csvLine(const std::vector<std::string>& cells)
{
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i)
        line += (i ? "," : "") + csvCell(cells[i]);
    return line + "\r\n";
}

// A workbook as a build team fills it: a title, the cabinet numbers, the header, a
// comment, the settings.
std::string workbook(const std::vector<std::string>& cabinets, const std::vector<Setting>& rows)
{
    // The four leading cells stand above section, subsection, attribute and type. The first
    // cabinet therefore lands in the fifth cell, where the rows below have values[0].
    std::vector<std::string> numbers{"Cabinet Number", "", "", ""};
    numbers.insert(numbers.end(), cabinets.begin(), cabinets.end());
    // The comment row has text in its fifth cell, under the first cabinet, so a reader that failed
    // to skip rows starting with # would take "ignored" for a value of that PDU.
    std::string text = csvLine({"Hall 3 logical build", "", "", ""}) + csvLine(numbers) +
                       csvLine({"CABINET TYPE", "Subsection", "Attribute", "Type"}) +
                       csvLine({"# settings below", "", "", "", "ignored"});
    for (const Setting& row : rows) {
        std::vector<std::string> cells{row.section, row.subsection, row.attribute, row.type};
        // The values are appended without padding or a length check, so a row with too few of them
        // leaves the last cabinets without a cell, and the caller has to keep the lengths equal.
        cells.insert(cells.end(), row.values.begin(), row.values.end());
        text += csvLine(cells);
    }
    return text;
}

// Builds the description of one simulated PDU from the test's own keys. Address, user and password
// are assigned and so replace whatever extra holds under those names.
SimJson device(const std::string& address, SimJson extra = SimJson::object())
{
    extra["address"] = address;
    extra["user"] = "admin";
    extra["password"] = kPassword;
    // emplace leaves an existing key alone, so this is just the default: a test that passes
    // restApi as false keeps it. A plain assignment here would turn the REST API on for the PDUs
    // that are meant to start with it off.
    extra.emplace("restApi", true);
    return extra;
}

class WorkbookPush : public ::testing::Test
{
protected:
    // Replaces the fleet. The new SimFleet is constructed before the assignment releases the old
    // one, so a test that starts several in a row resets m_sim in between.
    void start(SimJson fleet)
    {
        SimFleetOptions options;
        options.fleet = std::move(fleet);
        // This scale belongs to the simulator; the tool gets its own, 0.05, through
        // OSTREL_TIME_SCALE in push().
        options.timeScale = "0.01";
        m_sim = std::make_unique<SimFleet>(options);
    }

    // `extra`: further options, such as --preflight or --report.
    ProcessResult push(const std::string& book, const Args& addresses, const Args& extra = {},
                       const std::string& user = "admin")
    {
        writeFile(m_dir.path() / "config.csv", book);
        Args argv{OSTREL_TOOL_PATH, "--nogui", "--addr"};
        argv.insert(argv.end(), addresses.begin(), addresses.end());
        // With --debug: the debug lines (the column's settings among them) keep the
        // passwords out as well.
        argv.insert(argv.end(),
                    {"--debug", "--lbtconfig", "config.csv", "--user", user, "--pass", kPassword});
        if (std::find(extra.begin(), extra.end(), "--preflight") == extra.end())
            argv.insert(argv.end(), {"--passedFilename", "passed.txt", "--failedFilename",
                                     "failed.txt", "--report", "report.json"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.env["OSTREL_TIME_SCALE"] = "0.05";
        o.timeout = 240s;
        return runProcess(argv, o);
    }

    // Returned by value, so a state taken before push() can be compared with one taken after it.
    SimJson state(const std::string& address) { return m_sim->state(address); }

    // The run report's row of the one PDU pushed.
    SimJson singleReportRow()
    {
        const SimJson report = SimJson::parse(readFile(m_dir.path() / "report.json"));
        return report.at("pdus").size() == 1 ? report["pdus"][0] : SimJson();
    }

    // The pages written, in order, and the REST API switches sent over SSH.
    std::vector<std::string> changes(const std::string& address)
    {
        std::vector<std::string> seen;
        for (const SimJson& e : m_sim->journal(address)) {
            // Entries of one channel can lack the keys of another, so missing keys read as "" here
            // and the entry fails the tests below instead of throwing.
            const std::string channel = e.value("channel", "");
            const std::string page = e.value("page", "");
            // Login and logout are left out because they are not settings; between the writes they
            // would break the order that the first test compares.
            if (channel == "web" && page != "" && page != "xhrlogin.jsp" && page != "xhrlogout.jsp")
                seen.push_back(page);
            const std::string command = e.value("command", "");
            // rfind with position 0 can match just at the start, so this is a prefix test: "net
            // redfish off" passes, a command that has the words further on does not.
            if (channel == "ssh" && command.rfind("net redfish ", 0) == 0)
                seen.push_back(command);
        }
        return seen;
    }

    // What reached the PDU over any channel; the simulator's own events are left out.
    SimJson contacts(const std::string& address)
    {
        SimJson seen = SimJson::array();
        for (const SimJson& e : m_sim->journal(address))
            if (e.value("channel", "") != "device" && e.value("channel", "") != "control")
                seen.push_back(e);
        return seen;
    }

    // Every file the run left in its folder, but the workbook itself.
    std::string everyOutput(const ProcessResult& r)
    {
        std::string all = r.out + r.err;
        // The walk is recursive so that files in subfolders are searched as well. The workbook has
        // to be skipped: it holds the SMTP password in plain text, and the search for secrets
        // would find it there.
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.path()))
            if (entry.is_regular_file() && entry.path().filename() != "config.csv")
                all += readFile(entry.path());
        return all;
    }

    // Declared before m_sim and therefore destroyed after it, so the folder outlives the
    // simulator.
    TempDir m_dir;
    // Null until start() has run and again after a reset; state() and changes() dereference it
    // without a check.
    std::unique_ptr<SimFleet> m_sim;
};

// Every section the push applies, one column per PDU. 127.0.0.12 is in the device list
// but heads no column; 127.0.0.99 heads one but is not in the list; the second column
// of 127.0.0.10 is never used.
const std::vector<std::string> kCabinets{"127.0.0.10", "127.0.0.11", "127.0.0.99", "127.0.0.10"};

std::vector<Setting> everySection()
{
    const std::string yes = "Checked - Yes";
    const std::string no = "Checked - No";
    return {
        // Placed first, applied last.
        {"Network", "IP Configuration", "Boot Mode", "string", {"Static", "DHCP", "", ""}},
        {"Network", "IP Configuration", "Network Mask", "string", {"255.255.0.0", "", "", ""}},
        {"Network", "IP Configuration", "Default Gateway", "string", {"127.0.0.1", "", "", ""}},
        {"Network", "NTP", "Enable", "checkbox", {yes, no, "", ""}},
        {"Network", "NTP", "Primary Server", "string", {"127.0.0.5", "127.0.0.6", "", ""}},
        {"Network", "NTP", "Secondary Server", "string", {"127.0.0.7", "", "", ""}},
        {"Network", "NTP", "Region", "string", {"Guam, Port Moresby", "UTC-09:00", "", ""}},
        {"Network", "Syslog", "Enable", "checkbox", {yes, "", "", ""}},
        {"Network", "Syslog", "IP Address", "string", {"127.0.0.8", "", "", ""}},
        {"Network", "Syslog", "Port", "integer", {"1514", "", "", ""}},
        {"System Management",
         "System Information",
         "System Name",
         "string32",
         {"Rack A01", "Rack A02", "Rack Z99", "Rack A01 again"}},
        {"System Management",
         "System Information",
         "Contact Name",
         "string",
         {"Hall 3 team", "", "", ""}},
        {"System Management",
         "System Information",
         "Contact Email",
         "string",
         {"hall3@example.com", "", "", ""}},
        {"System Management", "Rack Location", "Room Name", "string", {"H3", "H3", "", ""}},
        {"System Management", "Rack Location", "Rack ID", "integer", {"17", "18", "", ""}},
        {"System Management", "Rack Location", "Rack Height", "integer", {"48", "", "", ""}},
        {"System Management",
         "Power Panel PDU 1",
         "PDU Name",
         "string",
         {"PP-1A", "PP-2A", "", ""}},
        // 127.0.0.11 has no PDU 2: a value there would not be applied.
        {"System Management", "Power Panel PDU 2", "PDU Name", "string", {"PP-1B", "", "", ""}},
        {"System Management", "Power Panel PDU 2", "RU Position", "string", {"42", "", "", ""}},
        {"SNMP Management", "SNMP V1/2c Manager 02", "Enable", "checkbox", {yes, "", "", ""}},
        {"SNMP Management",
         "SNMP V1/2c Manager 02",
         "Read Community",
         "string",
         {kReadCommunity, "", "", ""}},
        {"SNMP Management",
         "SNMP V1/2c Manager 02",
         "Write Community",
         "string",
         {kWriteCommunity, "", "", ""}},
        {"SNMP Management",
         "SNMP V1/2c Manager 02",
         "IP Address",
         "string",
         {"127.0.0.20", "", "", ""}},
        {"SNMP Management",
         "SNMP V1/2c Trap Receiver 01",
         "Enable",
         "checkbox",
         {yes, yes, "", ""}},
        {"SNMP Management",
         "SNMP V1/2c Trap Receiver 01",
         "Host",
         "string",
         {"127.0.0.21", "127.0.0.22", "", ""}},
        {"SNMP Management", "SNMP V1/2c Trap Receiver 01", "Port", "integer", {"1162", "", "", ""}},
        {"SNMP Management",
         "SNMP V1/2c Trap Receiver 01",
         "Community",
         "string",
         {kTrapCommunity, "", "", ""}},
        {"EMAIL Setup",
         "SMTP Account",
         "Email Server Address",
         "string",
         {"127.0.0.25", "", "", ""}},
        {"EMAIL Setup",
         "SMTP Account",
         "Sender Address",
         "string",
         {"pdu@example.com", "", "", ""}},
        {"EMAIL Setup", "SMTP Account", "Requires Authentication", "checkbox", {yes, "", "", ""}},
        {"EMAIL Setup", "SMTP Account", "Username", "string", {"mailer", "", "", ""}},
        {"EMAIL Setup", "SMTP Account", "Password", "string", {kSmtpPassword, "", "", ""}},
        {"EMAIL Setup", "SMTP Account", "Port", "integer", {"587", "", "", ""}},
        {"EMAIL Setup",
         "Email Recipents 03",
         "Email Address",
         "string",
         {"oncall@example.com", "", "", ""}},
        {"EMAIL Setup", "Email Recipents 03", "Enable", "checkbox", {yes, "", "", ""}},
        {"Event Notifications", "Smart Rack Access", "Email", "string", {"Yes", "No", "", ""}},
        {"Event Notifications", "Smart Rack Access", "SNMP Trap", "string", {"Yes", "Yes", "", ""}},
        {"Event Notifications", "Smart Rack Access", "Syslog", "string", {"No", "No", "", ""}},
        {"Daisy Chain", "Power Share PDU 2", "Enable", "checkbox", {yes, "", "", ""}},
    };
}

TEST_F(WorkbookPush, EachColumnEndsUpOnItsPduFieldByField)
{
    start(SimJson::array(
        {device("127.0.0.10", {{"chain", {{{"firmware", "3.2.0"}}, {{"firmware", "3.2.0"}}}}}),
         device("127.0.0.11", {{"restApi", false}, {"https", true}}), device("127.0.0.12")}));
    const SimJson before11 = state("127.0.0.11");
    const ProcessResult r =
        push(workbook(kCabinets, everySection()), {"127.0.0.10", "127.0.0.11", "127.0.0.12"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("This IP address was requested, but was not found in the CSV file: "
                         "config.csv"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readFile(m_dir.path() / "failed.txt"), "127.0.0.12\n");
    const std::string passed = readFile(m_dir.path() / "passed.txt");
    EXPECT_NE(passed.find("127.0.0.10"), std::string::npos) << passed;
    EXPECT_NE(passed.find("127.0.0.11"), std::string::npos) << passed;

    const SimJson a = state("127.0.0.10");
    EXPECT_EQ(a["system"]["systemName"], "Rack A01") << "the first column of the address";
    EXPECT_EQ(a["system"]["contactName"], "Hall 3 team");
    EXPECT_EQ(a["system"]["contactEmail"], "hall3@example.com");
    EXPECT_EQ(a["system"]["roomName"], "H3");
    EXPECT_EQ(a["system"]["rackId"], 17);
    EXPECT_EQ(a["system"]["rackHeight"], 48);
    EXPECT_EQ(a["chain"][0]["panelName"], "PP-1A");
    EXPECT_EQ(a["chain"][1]["panelName"], "PP-1B");
    EXPECT_EQ(a["chain"][1]["uPosition"], "42");
    EXPECT_EQ(a["network"]["ipMode"], 1);
    EXPECT_EQ(a["network"]["netmask"], "255.255.0.0");
    EXPECT_EQ(a["network"]["gateway"], "127.0.0.1");
    EXPECT_EQ(a["clock"]["autoAdjust"], 1);
    EXPECT_EQ(a["clock"]["source"], 2);
    EXPECT_EQ(a["clock"]["offset"], 0);
    EXPECT_EQ(a["clock"]["primaryServer"], "127.0.0.5");
    EXPECT_EQ(a["clock"]["secondaryServer"], "127.0.0.7");
    EXPECT_EQ(a["clock"]["timezone"], 3603);
    EXPECT_EQ(a["syslog"]["enable"], 1);
    EXPECT_EQ(a["syslog"]["address"], "127.0.0.8");
    EXPECT_EQ(a["syslog"]["port"], 1514);
    const SimJson manager = a["snmp"]["v1Users"][1];
    EXPECT_EQ(manager["enable"], true);
    EXPECT_EQ(manager["read"], kReadCommunity);
    EXPECT_EQ(manager["write"], kWriteCommunity);
    EXPECT_EQ(manager["v4IP"], "127.0.0.20");
    EXPECT_EQ(a["snmp"]["v1TrapServers"][0]["enable"], true);
    EXPECT_EQ(a["snmp"]["v1TrapServers"][0]["host"], "127.0.0.21");
    EXPECT_EQ(a["snmp"]["v1TrapServers"][0]["port"], 1162);
    EXPECT_EQ(a["snmp"]["v1TrapServers"][0]["comm"], kTrapCommunity);
    const SimJson smtp = a["email"]["server"];
    EXPECT_EQ(smtp["servername"], "127.0.0.25");
    EXPECT_EQ(smtp["senderemail"], "pdu@example.com");
    EXPECT_EQ(smtp["username"], "mailer");
    EXPECT_EQ(smtp["password"], kSmtpPassword);
    EXPECT_EQ(smtp["port"], 587);
    EXPECT_TRUE(smtp["chkreqauth"] == true || smtp["chkreqauth"] == 1) << smtp.dump();
    EXPECT_EQ(a["email"]["receivers"][2]["address"], "oncall@example.com");
    EXPECT_EQ(a["email"]["receivers"][2]["enable"], true);
    const long long rack = a["eventRules"]["RACK"].get<long long>();
    EXPECT_EQ(rack & 0x70000, 0x30000) << "e-mail and SNMP on, syslog off";
    EXPECT_EQ(a["chain"][1]["powerShare"], true);
    EXPECT_EQ(a["chain"][0]["powerShare"], false);
    EXPECT_EQ(a["restApi"], true) << "as found: the column does not name it";

    const SimJson b = state("127.0.0.11");
    EXPECT_EQ(b["system"]["systemName"], "Rack A02");
    EXPECT_EQ(b["system"]["rackId"], 18);
    EXPECT_EQ(b["system"]["rackHeight"], before11["system"]["rackHeight"]) << "not in its column";
    EXPECT_EQ(b["chain"][0]["panelName"], "PP-2A");
    EXPECT_EQ(b["network"]["ipMode"], 3);
    EXPECT_EQ(b["clock"]["autoAdjust"], 0);
    EXPECT_EQ(b["clock"]["timezone"], 901);
    EXPECT_EQ(b["clock"]["primaryServer"], "127.0.0.6");
    EXPECT_EQ(b["snmp"]["v1TrapServers"][0]["host"], "127.0.0.22");
    EXPECT_EQ(b["email"]["server"], before11["email"]["server"]) << "not in its column";
    EXPECT_EQ(b["eventRules"]["RACK"].get<long long>() & 0x70000, 0x20000) << "SNMP only";
    EXPECT_EQ(b["restApi"], false) << "as found";

    // Network last, although the workbook has it first: its pages are the last ones
    // written, the IP configuration last of all; where the REST API ends off, the switch
    // follows the last web request.
    const std::map<std::string, std::vector<std::string>> lastChanges = {
        {"127.0.0.10", {"xhrdatetimepost.jsp", "xhrsyslogpost.jsp", "xhrnetworkset.jsp"}},
        {"127.0.0.11", {"xhrdatetimepost.jsp", "xhrnetworkset.jsp", "net redfish off"}},
    };
    for (const auto& [address, tail] : lastChanges) {
        const std::vector<std::string> seen = changes(address);
        ASSERT_GE(seen.size(), tail.size()) << address;
        EXPECT_EQ(std::vector<std::string>(seen.end() - static_cast<long>(tail.size()), seen.end()),
                  tail)
            << address;
    }
    EXPECT_TRUE(m_sim->journal("127.0.0.12", "web").empty()) << "nothing sent to the PDU";

    for (const char* masked : {"EMAIL Setup/SMTP Account/Password=********",
                               "SNMP V1/2c Manager 02/Read Community=********",
                               "SNMP V1/2c Manager 02/Write Community=********",
                               "SNMP V1/2c Trap Receiver 01/Community=********"})
        EXPECT_NE(r.out.find(masked), std::string::npos) << "the column's debug line masks it";
    ASSERT_TRUE(fs::exists(m_dir.path() / "report.json"));
    ASSERT_TRUE(fs::is_directory(m_dir.path() / "ostrel-runs")) << "the run journal";
    const std::string all = everyOutput(r) + m_sim->journal("127.0.0.10").dump();
    for (const char* secret :
         {kPassword, kSmtpPassword, kReadCommunity, kWriteCommunity, kTrapCommunity})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

// The workbook's text read as written: a quote inside a cell is part of it, and a file
// with CR line ends reads as one with CR LF; the rows after the quote stay rows.
TEST_F(WorkbookPush, AQuoteInsideACellEndsOnThePduAsWritten)
{
    start(SimJson::array({device("127.0.0.10"), device("127.0.0.11")}));
    const std::vector<std::pair<std::string, std::string>> cases = {{"127.0.0.10", "\r\n"},
                                                                    {"127.0.0.11", "\r"}};
    for (const auto& [address, lineEnd] : cases) {
        SCOPED_TRACE(address);
        std::string book = workbook(
            {address}, {{"System Management", "Rack Location", "Room Name", "string", {"ROOM"}},
                        {"Network", "Syslog", "Port", "integer", {"1514"}}});
        book.replace(book.find("ROOM"), 4, "19\" rack H3");
        for (std::size_t at = 0; (at = book.find("\r\n", at)) != std::string::npos;)
            book.replace(at, 2, lineEnd), at += lineEnd.size();
        const ProcessResult r = push(book, {address});
        EXPECT_EQ(r.status, 0) << r.out;
        const SimJson s = state(address);
        EXPECT_EQ(s["system"]["roomName"], "19\" rack H3");
        EXPECT_EQ(s["syslog"]["port"], 1514);
    }
}

// A workbook that is not what it seems is refused whole before any PDU is contacted: one
// line per reason, naming the cell or line, and status 1.
TEST_F(WorkbookPush, ARefusedWorkbookReachesNoPdu)
{
    struct Case
    {
        const char* what;
        std::string book;
        std::vector<std::string> lines;
    };
    const Args addresses{"127.0.0.10", "127.0.0.11"};
    const std::string good = workbook(addresses, {{"System Management",
                                                   "System Information",
                                                   "System Name",
                                                   "string",
                                                   {"Rack A", "Rack B"}}});
    const std::string cp1252 = workbook(
        addresses,
        {{"System Management", "Rack Location", "Room Name", "string", {"H3", "Salle \xC9mile"}}});
    const std::string unclosed = "System Management,Rack Location,Room Name,string,\"H3,H4\r\n"
                                 "Network,Syslog,Port,integer,1514,1514\r\n";
    std::string utf16;
    for (char c : good)
        utf16 += std::string{c, '\0'};
    const std::string notUtf8 = "lbtconf: Error: config.csv is not UTF-8 text: cell F5 (row 5, "
                                "column F) holds the byte 0xC9, which is not UTF-8 there; save "
                                "the workbook as CSV UTF-8";
    const std::string noClose = "lbtconf: Error: config.csv: the quoted cell E5 (row 5, column "
                                "E) has no closing quote; it would take in every row after it";
    const std::vector<Case> cases = {
        {"Windows-1252", cp1252, {notUtf8}},
        {"UTF-16 with a byte order mark",
         "\xFF\xFE" + utf16,
         {"lbtconf: Error: config.csv is UTF-16 text (it begins with a UTF-16 byte order "
          "mark); save the workbook as CSV UTF-8"}},
        {"UTF-16 without one",
         utf16,
         {"lbtconf: Error: config.csv is UTF-16 or not text at all: line 1 holds a NUL byte; "
          "save the workbook as CSV UTF-8"}},
        {"a quoted cell that never closes", workbook(addresses, {}) + unclosed, {noClose}},
        {"both",
         cp1252 + unclosed,
         {notUtf8, noClose.substr(0, noClose.find("E5")) +
                       "E6 (row "
                       "6, column E) has no closing quote; it would "
                       "take in every row after it"}},
    };
    start(SimJson::array({device("127.0.0.10"), device("127.0.0.11")}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = push(c.book, addresses);
        EXPECT_EQ(r.status, 1) << r.out;
        std::vector<std::string> errors;
        std::istringstream out(r.out);
        for (std::string line; std::getline(out, line);)
            if (line.find("lbtconf: Error") != std::string::npos)
                errors.push_back(line);
        EXPECT_EQ(errors, c.lines) << r.out;
        for (const std::string& address : addresses)
            EXPECT_EQ(contacts(address), SimJson::array()) << address << " was contacted";
    }
}

// The REST API at the end, per PDU: as the workbook names it, else as it was found.
TEST_F(WorkbookPush, RestApiEndsAsTheWorkbookSaysOrAsFound)
{
    struct Case
    {
        const char* address;
        bool before;
        const char* workbook; // "" leaves it out
        bool after;
    };
    // A blank cell is tried from both states, since "as found" means something different in each.
    // The last case asks for the state the PDU is already in.
    const std::vector<Case> cases = {
        {"127.0.0.10", false, "", false},
        {"127.0.0.11", true, "", true},
        {"127.0.0.12", false, "Checked - Yes", true},
        {"127.0.0.13", true, "Checked - No", false},
        {"127.0.0.14", false, "Checked - No", false},
    };
    SimJson fleet = SimJson::array();
    std::vector<std::string> cabinets;
    // The values start empty and the loop adds one per PDU, in step with cabinets, so that column
    // i belongs to case i.
    Setting name{"System Management", "System Information", "System Name", "string", {}};
    Setting rest{"Network", "Web Access Configuration", "RESTapi Access", "string", {}};
    for (const Case& c : cases) {
        fleet.push_back(device(c.address, {{"restApi", c.before}}));
        cabinets.push_back(c.address);
        // A name that differs per PDU proves that the push reached it with its own column.
        // Otherwise an unchanged REST API could also mean that nothing was done.
        name.values.push_back(std::string("Rack of ") + c.address);
        rest.values.push_back(c.workbook);
    }
    start(fleet);
    const ProcessResult r = push(workbook(cabinets, {name, rest}), cabinets);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const Case& c : cases) {
        const SimJson s = state(c.address);
        EXPECT_EQ(s["restApi"], c.after) << c.address;
        EXPECT_EQ(s["system"]["systemName"], std::string("Rack of ") + c.address);
    }
}

// Failures part-way, of what only the PDU can tell (the values the workbook check refuses
// never reach a PDU): what was applied before stays, nothing after it is sent, the REST
// API is back as found, the verdict is Failed with a line naming the cause.
TEST_F(WorkbookPush, APduThatFailsPartWayKeepsWhatWasAppliedAndGetsItsRestApiBack)
{
    struct Case
    {
        const char* address;
        SimJson extra;
        std::vector<Setting> rows;
        const char* line;   // the console line that names the cause
        bool systemNameSet; // the System Management section was applied
    };
    const Setting name{
        "System Management", "System Information", "System Name", "string16", {"Rack B"}};
    const Setting manager{
        "SNMP Management", "SNMP V1/2c Manager 02", "Read Community", "string", {"late"}};
    const std::vector<Case> cases = {
        {"127.0.0.10",
         {{"faults", {{"webLoginsBeforeRefusal", 2}}}},
         {name, manager},
         "configureSnmpSection: json.loginIntoToPDU() failed",
         true},
        // A setting the PDU refuses: the run goes on to its end, then fails.
        {"127.0.0.11",
         {{"faults", {{"http500Pages", {"xhrsyslogpost.jsp"}}}}},
         {name, {"Network", "Syslog", "IP Address", "string", {"127.0.0.8"}}},
         "1 setting(s) of the workbook were not applied; see the messages above",
         true},
        // The run changed the login password before it failed: the operator is told.
        {"127.0.0.16",
         {{"faults", {{"http500Pages", {"xhrsyslogpost.jsp"}}}}},
         {name,
          {"User Accounts", "User 01", "Name", "string", {"admin"}},
          {"User Accounts", "User 01", "Password", "string", {"Changed-Pw-51"}},
          {"Network", "Syslog", "IP Address", "string", {"127.0.0.8"}}},
         "The password of admin was changed by this run",
         true},
        // One setting of a section refused: the section goes on, the push fails at its end.
        {"127.0.0.19",
         SimJson::object(),
         {name,
          {"Power Strip", "PDU 1 Power Threshold", "Upper Warning Limit", "string", {"999999999"}}},
         "Setting PDU 1: power threshold failed",
         true},
        // The last section's login refused (the clock and System Management had theirs).
        {"127.0.0.20",
         {{"faults", {{"webLoginsBeforeRefusal", 2}}}},
         {name, {"Network", "Syslog", "IP Address", "string", {"127.0.0.8"}}},
         "configureNetworkSection: json.loginIntoToPDU() failed",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        SimJson extra = c.extra;
        extra["restApi"] = false;
        start(SimJson::array({device(c.address, extra)}));
        const SimJson before = state(c.address);
        const ProcessResult r = push(workbook({c.address}, c.rows), {c.address});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("lbtconf: LBT config.csv"), std::string::npos) << r.out;
        EXPECT_EQ(readFile(m_dir.path() / "failed.txt"), std::string(c.address) + "\n");
        const SimJson after = state(c.address);
        EXPECT_EQ(after["restApi"], false) << "back as found";
        EXPECT_NE(singleReportRow()["restored"], false) << "nothing left switched on";
        EXPECT_EQ(after["system"]["systemName"] == "Rack B", c.systemNameSet);
        EXPECT_EQ(after["snmp"]["v1Users"], before["snmp"]["v1Users"]) << "nothing after it";
        m_sim.reset();
    }
}

// The sections that make each PDU its own, and the password change of the login account
// carried to the sections after it and to the next run.
TEST_F(WorkbookPush, PowerStripSensorsAccountsAndRackAccessEndUpOnThePdu)
{
    // The two units differ where the workbook addresses them separately. The handle on PDU 1 has
    // aisle 1 and is matched by HANDLE COLD, the one on PDU 2 has aisle 0 and is matched by HANDLE
    // HOT. Both start with harness 2, which neither row asks for, so a missed write is noticed.
    SimJson first = {{"firmware", "3.2.0"},
                     {"sensors",
                      {{"temperature", {{{"name", "Temperature 1"}}}},
                       {"humidity", {{{"name", "Humidity 1"}}}},
                       {"door", {{{"name", "Door 1"}}}},
                       {"hid", {{{"aisle", 1}, {"harness", 2}}}}}}};
    SimJson second = {{"firmware", "3.2.0"},
                      {"outlets", SimJson::array()},
                      {"sensors", {{"hid", {{{"aisle", 0}, {"harness", 2}}}}}}};
    // Gives the second unit 30 outlets of its own, so that "PDU 2 Outlet 30" has a target at index
    // 29.
    for (int i = 0; i < 30; ++i)
        second["outlets"].push_back(SimJson::object());
    // The account olduser is not in the workbook and is expected to be gone after the push.
    start(SimJson::array({device(
        "127.0.0.10",
        {{"chain", {first, second}},
         {"users", {{{"username", "olduser"}, {"password", "Old-pass-1"}, {"roles", "user"}}}}})}));
    const SimJson before = state("127.0.0.10");
    const std::string yes = "Checked - Yes";
    // The order of the rows is part of the test. A sensor's subsection first names its PDU
    // instance and its present name, then the settings to change. User 02 is the login account
    // itself, so its new password has to be used for the sections that follow.
    const std::vector<Setting> rows = {
        {"Power Strip", "Rating", "Region", "string", {"EMEA"}},
        {"Power Strip", "PDU 1 Outlet 3", "Name", "string", {"web-01"}},
        {"Power Strip", "PDU 2 Outlet 30", "Name", "string", {"db-30"}},
        {"Power Strip", "PDU 1 Phase 1 Current Threshold", "UCL Enabled", "checkbox", {yes}},
        {"Power Strip",
         "PDU 1 Phase 1 Current Threshold",
         "Upper Critical Limit",
         "string",
         {"16"}},
        {"Power Strip", "PDU 1 Power Threshold", "Upper Warning Limit", "string", {"9000"}},
        {"Power Strip", "PDU 1 Energy Threshold", "UCL Enabled", "checkbox", {yes}},
        {"Power Strip", "PDU 1 Energy Threshold", "Upper Critical Limit", "string", {"500"}},
        {"Sensor", "PDU 1 HANDLE COLD", "HARNESS", "string", {"3T+D"}},
        {"Sensor", "PDU 2 HANDLE HOT", "HARNESS", "string", {"T+D"}},
        {"Sensor", "PDU 1 Humidity Sensor 1", "PDU Instance", "integer", {"1"}},
        {"Sensor", "PDU 1 Humidity Sensor 1", "Factory Name", "string", {"Humidity 1"}},
        {"Sensor", "PDU 1 Humidity Sensor 1", "Lower Warning Limit", "string", {"15"}},
        {"Sensor", "PDU 1 Temperature Sensor 1", "PDU Instance", "integer", {"1"}},
        {"Sensor", "PDU 1 Temperature Sensor 1", "Default Name", "string", {"Temperature 1"}},
        {"Sensor", "PDU 1 Temperature Sensor 1", "Configure Name", "string", {"Inlet Temp"}},
        {"Sensor", "PDU 1 Temperature Sensor 1", "Upper Critical Limit", "string", {"38"}},
        {"Sensor", "PDU 1 Door Sensor 1", "PDU Instance", "integer", {"1"}},
        {"Sensor", "PDU 1 Door Sensor 1", "Default Name", "string", {"Door 1"}},
        {"Sensor", "PDU 1 Door Sensor 1", "Alarm Enabled", "checkbox", {yes}},
        {"Sensor", "PDU 1 Door Sensor 1", "Alarm State", "string", {"Open"}},
        {"Sensor", "Temperature", "Scale", "string", {"Fahrenheit"}},
        {"User Accounts", "Password Policy", "One numeric character", "checkbox", {yes}},
        {"User Accounts", "User 01", "Name", "string", {"ops1"}},
        {"User Accounts", "User 01", "Password", "string", {"Ops-pass-1"}},
        {"User Accounts", "User 01", "Role", "string", {"user"}},
        {"User Accounts", "User 02", "Name", "string", {"admin"}},
        {"User Accounts", "User 02", "Password", "string", {"NewAdmin-7"}},
        {"Rack Access Control", "Rack Access Settings", "Work Mode", "string", {"Keypad"}},
        {"Rack Access Control", "Rack Access Settings", "Autolock Time", "integer", {"60"}},
        // After the password change: logs in with the new password.
        {"System Management", "System Information", "System Name", "string", {"after-users"}},
    };
    const ProcessResult r = push(workbook({"127.0.0.10"}, rows), {"127.0.0.10"});
    EXPECT_EQ(r.status, 0) << r.out;

    const SimJson s = state("127.0.0.10");
    EXPECT_EQ(s["dualInput"], "emea");
    EXPECT_EQ(s["chain"][0]["outlets"][2]["name"], "web-01");
    EXPECT_EQ(s["chain"][1]["outlets"][29]["name"], "db-30") << "PDU 2's own outlet count";
    const SimJson current = s["chain"][0]["phases"][0]["currentAlarm"];
    // Thresholds are expected on the PDU at 1000 times the workbook value: 16 becomes 16000, 9000
    // becomes 9000000 and 500 becomes 500000. Sensor limits are not scaled: 38 stays 38.
    EXPECT_EQ(current["upcritical"], 16000);
    EXPECT_EQ(current["cbupcritical"], 0);
    EXPECT_EQ(s["chain"][0]["powerAlarm"]["upwarning"], 9000000);
    EXPECT_EQ(s["chain"][0]["energyAlarm"]["euc"], 500000);
    EXPECT_EQ(s["chain"][0]["energyAlarm"]["ectrl"].get<int>() & 1, 1);
    const SimJson sensors = s["chain"][0]["sensors"];
    // "3T+D" is expected as 6 and, on PDU 2, "T+D" as 4.
    EXPECT_EQ(sensors["hid"][0]["harness"], 6);
    EXPECT_EQ(s["chain"][1]["sensors"]["hid"][0]["harness"], 4);
    EXPECT_EQ(sensors["humidity"][0]["lowWarning"], 15);
    // The factory name serves to find the sensor and leaves the name as it was; the temperature
    // sensor is renamed because its rows include "Configure Name".
    EXPECT_EQ(sensors["humidity"][0]["name"], "Humidity 1");
    EXPECT_EQ(sensors["temperature"][0]["name"], "Inlet Temp");
    EXPECT_EQ(sensors["temperature"][0]["upCritical"], 38);
    EXPECT_EQ(sensors["door"][0]["alarmEnabled"], true);
    EXPECT_EQ(sensors["door"][0]["alarmWhenOpen"], true);
    // The unit is kept per user, so it is looked up under the login account.
    EXPECT_EQ(s["temperatureUnits"]["admin"], 1);
    // The bit with value 4 stands for the numeric character rule; the other bits are not checked.
    EXPECT_EQ(s["passwordPolicy"]["pswpolicy"].get<int>() & 4, 4);
    // An ASSERT, since the next check reads entry 0. The count of one means that olduser is gone
    // and that admin, the login account, was not added as a further user.
    ASSERT_EQ(s["users"].size(), 1u) << s["users"].dump();
    EXPECT_EQ(s["users"][0]["username"], "ops1");
    EXPECT_EQ(s["password"], "NewAdmin-7");
    EXPECT_EQ(s["rackAccess"]["work_mode"], 2);
    EXPECT_EQ(s["rackAccess"]["autolock_time"], 60);
    EXPECT_EQ(s["system"]["systemName"], "after-users");
    // Compares the whole SNMP object with the state before the push, so a leftover of temporary
    // access in any of its fields would fail.
    EXPECT_EQ(s["snmp"], before["snmp"]) << "entry 4 and the SNMP settings as found";
    EXPECT_EQ(s["restApi"], true);
    const std::string all = everyOutput(r);
    // The simulator's own record is searched too, so a password that stays out of the tool's
    // output but lands in the journal is also caught.
    const std::string journal = m_sim->journal("127.0.0.10").dump();
    for (const char* secret : {kPassword, "Ops-pass-1", "NewAdmin-7"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
        EXPECT_EQ(journal.find(secret), std::string::npos) << secret << " in the PDU's journal";
    }

    // The next run logs in with the new password.
    writeFile(m_dir.path() / "config.csv", workbook({"127.0.0.10"}, {{"System Management",
                                                                      "System Information",
                                                                      "System Name",
                                                                      "string",
                                                                      {"second run"}}}));
    // Built by hand because push() passes kPassword, which the PDU no longer accepts. The fleet is
    // deliberately not started again: a new one would be back at the old password.
    Args argv{OSTREL_TOOL_PATH, "--nogui", "--addr", "127.0.0.10", "--lbtconfig",
              "config.csv",     "--user",  "admin",  "--pass",     "NewAdmin-7"};
    ProcessOptions o;
    o.workDir = m_dir.path();
    o.env["OSTREL_TIME_SCALE"] = "0.05";
    const ProcessResult again = runProcess(argv, o);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(state("127.0.0.10")["system"]["systemName"], "second run");
}

// The report row of an address, from --report.
SimJson reportRow(const fs::path& file, const std::string& address)
{
    const SimJson report = SimJson::parse(readFile(file));
    for (const SimJson& row : report["pdus"])
        if (row["address"] == address)
            return row;
    return nullptr;
}

// A column holding a value the push would not apply as written is refused before any
// connection, with one line per problem: its PDU is never contacted, the good column's
// PDU is configured.
struct BadColumn
{
    const char* address;
    std::vector<Setting> rows; // each with the one value of this column
    std::vector<std::string> lines;
};

std::vector<BadColumn> badColumns()
{
    const std::string yes = "Checked - Yes";
    return {
        {"127.0.0.11",
         {{"Cooling", "Fans", "Speed", "string", {"high"}}},
         {"column 5, Cooling,Fans,Speed: \"high\": no such section"}},
        {"127.0.0.12",
         {{"Network", "NTP", "Region", "string", {"Mars"}},
          {"Network", "NTP", "Primary Sever", "string", {"127.0.0.5"}}},
         {"column 6, Network,NTP,Region: \"Mars\": names no time zone",
          "column 6, Network,NTP,Primary Sever: \"127.0.0.5\": no such attribute"}},
        {"127.0.0.13",
         {{"Event Notifications", "Smart Rack Acess", "Email", "string", {"Yes"}},
          {"Event Notifications", "Smart Rack Access", "Syslog", "string", {yes}}},
         {"column 7, Event Notifications,Smart Rack Acess,Email: \"Yes\": no such subsection in "
          "Event Notifications",
          "column 7, Event Notifications,Smart Rack Access,Syslog: \"Checked - Yes\": none of "
          "\"Yes\", \"No\""}},
        {"127.0.0.14",
         {{"Network", "IP Configuration", "Boot Mode", "string", {"static"}}},
         {"column 8, Network,IP Configuration,Boot Mode: \"static\": none of \"Static\", "
          "\"DHCP\""}},
        {"127.0.0.15",
         {{"Sensor", "PDU 1 Temperature Sensor 1", "PDU Instance", "integer", {"1"}},
          {"Sensor", "PDU 1 Temperature Sensor 1", "Default Name", "string", {"Temperature 1"}},
          {"Sensor", "PDU 1 Temperature Sensor 1", "Lower Critical Limit", "string", {"-5"}}},
         {"column 9, Sensor,PDU 1 Temperature Sensor 1,Lower Critical Limit: \"-5\": a negative "
          "limit: the sign would be dropped and 5 written"}},
        {"127.0.0.16",
         {{"Network", "Web Access Configuration", "RESTapi Access", "string", {"Yes"}}},
         {"column 10, Network,Web Access Configuration,RESTapi Access: \"Yes\": a check box"}},
        {"127.0.0.17",
         {{"Network", "Web Access Configuration", "RESTapi Access", "string", {"Checked - No "}}},
         {"RESTapi Access: \"Checked - No \": a check box"}},
        {"127.0.0.18",
         {{"System Management", "Rack Location", "Rack ID", "integer", {"12a"}},
          {"Network", "Syslog", "Port", "integer", {"five-one-four"}}},
         {"Rack Location,Rack ID: \"12a\": not a whole number",
          "Network,Syslog,Port: \"five-one-four\": not a whole number"}},
        {"127.0.0.19",
         {{"Power Strip", "PDU 1 Outlet 3", "Label", "string", {"x"}},
          {"Sensor", "PDU 1 Door Sensor 1", "Default Name", "string", {"Door 1"}},
          {"EMAIL Setup", "SMTP Acount", "Password", "string", {kSmtpPassword}}},
         {"Power Strip,PDU 1 Outlet 3,Label: \"x\": no such attribute in this subsection",
          "Power Strip,PDU 1 Outlet 3,Name: \"\": missing",
          "Sensor,PDU 1 Door Sensor 1,PDU Instance: \"\": missing",
          "EMAIL Setup,SMTP Acount,Password: \"********\": no such subsection"}},
        // Control characters, which the PDU keeps in no text: shown escaped, secrets masked.
        {"127.0.0.20",
         {{"System Management", "System Information", "System Name", "string", {"Rack\tA01"}},
          {"System Management", "Power Panel PDU 1", "PDU Name", "string", {"PP-1\x1b[2J"}},
          {"EMAIL Setup", "SMTP Account", "Password", "string", {"Smtp-\r-pw"}}},
         {"System Management,System Information,System Name: \"Rack\\x09A01\": holds the control "
          "character 0x09, which the PDU takes in no text",
          "System Management,Power Panel PDU 1,PDU Name: \"PP-1\\x1b[2J\": holds the control "
          "character 0x1b",
          "EMAIL Setup,SMTP Account,Password: \"********\": holds the control character 0x0d"}},
        // More than the PDU keeps of an outlet name (it would cut the rest without a word).
        {"127.0.0.21",
         {{"Power Strip", "PDU 1 Outlet 3", "Name", "string", {std::string(32, 'w')}}},
         {"Power Strip,PDU 1 Outlet 3,Name: \"" + std::string(32, 'w') +
          "\": 32 characters, more than the 31 the PDU keeps"}},
    };
}

// One workbook with a good column first and the bad ones after it, each value in its
// own column.
std::string badWorkbook(const std::vector<BadColumn>& bad, std::vector<std::string>& cabinets)
{
    cabinets = {"127.0.0.10"};
    std::vector<Setting> rows = {
        {"System Management", "System Information", "System Name", "string", {"good"}}};
    for (const BadColumn& c : bad) {
        cabinets.push_back(c.address);
        rows.front().values.push_back(std::string("bad ") + c.address);
    }
    for (std::size_t i = 0; i < bad.size(); ++i)
        for (Setting row : bad[i].rows) {
            std::vector<std::string> values(cabinets.size(), "");
            values[i + 1] = row.values.front();
            row.values = values;
            rows.push_back(row);
        }
    return workbook(cabinets, rows);
}

TEST_F(WorkbookPush, ABadColumnFailsBeforeItsPduIsContactedAndTheOthersGoAhead)
{
    const std::vector<BadColumn> bad = badColumns();
    std::vector<std::string> cabinets;
    const std::string book = badWorkbook(bad, cabinets);
    SimJson fleet = SimJson::array();
    for (const std::string& address : cabinets)
        fleet.push_back(device(address, {{"restApi", false}}));
    start(fleet);
    const ProcessResult r = push(book, cabinets, {"--report", "report.json"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(state("127.0.0.10")["system"]["systemName"], "good");
    EXPECT_NE(readFile(m_dir.path() / "passed.txt").find("127.0.0.10"), std::string::npos);
    const std::string failed = readFile(m_dir.path() / "failed.txt");
    const std::size_t firstDispatch = r.out.find("LBTConf ");
    for (const BadColumn& c : bad) {
        SCOPED_TRACE(c.address);
        EXPECT_TRUE(m_sim->journal(c.address).empty()) << m_sim->journal(c.address).dump();
        EXPECT_EQ(state(c.address)["restApi"], false);
        EXPECT_NE(failed.find(c.address), std::string::npos);
        for (const std::string& line : c.lines) {
            const std::size_t at = r.out.find(line);
            EXPECT_NE(at, std::string::npos) << line << "\n" << r.out;
            EXPECT_LT(at, firstDispatch) << "printed before the first PDU: " << line;
        }
        EXPECT_NE(r.out.find("problem(s) in the CSV column"), std::string::npos);
        const SimJson row = reportRow(m_dir.path() / "report.json", c.address);
        ASSERT_TRUE(row.is_object()) << readFile(m_dir.path() / "report.json");
        EXPECT_EQ(row["verdict"], "failed");
        EXPECT_EQ(row["failureClass"], "invalid_workbook") << row.dump();
    }
    EXPECT_EQ(everyOutput(r).find(kSmtpPassword), std::string::npos);
}

// A value longer than its row's data type allows, or an outlet name longer than the PDU
// keeps, fails its PDU before anything is sent, one line per value; a value at the limit
// goes through, also when its characters take several bytes each.
TEST_F(WorkbookPush, ValuesOverTheirLengthFailTheirPduBeforeAnythingIsSent)
{
    struct Case
    {
        const char* address;
        std::vector<Setting> rows;      // each with the one value of this column
        std::vector<std::string> lines; // behind "column N, "; none: the column is applied
    };
    const std::string sixteen = "Rack-0123456789A";
    const std::string wide16 = "Z\u00fcrich Stra\u00dfe 7\u20ac"; // 16 characters, 20 bytes
    std::string wideOutlet; // 31 characters of 2, 3 and 4 bytes
    for (int i = 0; i < 31; ++i)
        wideOutlet += i % 3 == 0 ? "\u00e9" : i % 3 == 1 ? "\u20ac" : "\U0001F50C";
    const char* const kSystem = "System Management";
    const char* const kInfo = "System Information";
    const char* const kOutlet = "PDU 1 Outlet 2";
    const std::vector<Case> cases = {
        {"127.0.0.10", {{kSystem, kInfo, "System Name", "string16", {sixteen}}}, {}},
        {"127.0.0.11",
         {{kSystem, kInfo, "System Name", "string16", {sixteen + "B"}}},
         {"System Management,System Information,System Name: \"" + sixteen +
          "B\": 17 characters, more than the 16 of its data type string16"}},
        {"127.0.0.12", {{kSystem, kInfo, "Contact Name", "string16", {wide16}}}, {}},
        {"127.0.0.13",
         {{kSystem, kInfo, "Contact Name", "string16", {wide16 + "!"}}},
         {"System Management,System Information,Contact Name: \"" + wide16 +
          "!\": 17 characters, more than the 16 of its data type string16"}},
        // Two in one column, a secret among them: counted, the secret masked.
        {"127.0.0.14",
         {{"EMAIL Setup", "SMTP Account", "Password", "string8", {kSmtpPassword}},
          {"EMAIL Setup", "SMTP Account", "Username", "string8", {"mailer"}},
          {"EMAIL Setup", "SMTP Account", "Sender Address", "string8", {"racks@hall3.example"}}},
         {"EMAIL Setup,SMTP Account,Password: \"********\": 16 characters, more than the 8 of "
          "its data type string8",
          "EMAIL Setup,SMTP Account,Sender Address: \"racks@hall3.example\": 19 characters"}},
        {"127.0.0.15",
         {{"Power Strip", kOutlet, "Name", "string", {std::string(32, 'o')}}},
         {"Power Strip,PDU 1 Outlet 2,Name: \"" + std::string(32, 'o') +
          "\": 32 characters, more than the 31 the PDU keeps"}},
        {"127.0.0.16", {{"Power Strip", kOutlet, "Name", "string", {wideOutlet}}}, {}},
    };
    std::vector<std::string> cabinets;
    std::vector<Setting> rows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cabinets.push_back(cases[i].address);
        for (Setting row : cases[i].rows) {
            std::vector<std::string> values(cases.size(), "");
            values[i] = row.values.front();
            row.values = values;
            rows.push_back(row);
        }
    }
    SimJson fleet = SimJson::array();
    for (const Case& c : cases)
        fleet.push_back(device(c.address));
    start(fleet);
    const ProcessResult r = push(workbook(cabinets, rows), cabinets);
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string passed = readFile(m_dir.path() / "passed.txt");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.address);
        const std::string column = "column " + std::to_string(4 + i) + ", ";
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(column + line), std::string::npos) << line << "\n" << r.out;
        if (!c.lines.empty()) {
            EXPECT_TRUE(m_sim->journal(c.address).empty()) << m_sim->journal(c.address).dump();
            EXPECT_NE(r.out.find(std::to_string(c.lines.size()) + " problem(s) in the CSV column " +
                                 std::to_string(4 + i)),
                      std::string::npos);
            continue;
        }
        EXPECT_NE(passed.find(c.address), std::string::npos) << r.out;
        const SimJson s = state(c.address);
        const Setting& set = c.rows.front();
        if (set.attribute == "Name")
            EXPECT_EQ(s["chain"][0]["outlets"][1]["name"], set.values.front());
        else
            EXPECT_EQ(s["system"][set.attribute == "System Name" ? "systemName" : "contactName"],
                      set.values.front());
    }
    EXPECT_EQ(everyOutput(r).find(kSmtpPassword), std::string::npos);
}

// --preflight with the workbook prints the findings the push prints, and fails the plan.
TEST_F(WorkbookPush, PreflightPrintsTheSameFindings)
{
    const std::vector<BadColumn> all = badColumns();
    const std::vector<BadColumn> bad(all.begin(), all.begin() + 4); // the push's columns
    std::vector<std::string> cabinets;
    const std::string book = badWorkbook(bad, cabinets);
    SimJson fleet = SimJson::array();
    for (const std::string& address : cabinets)
        fleet.push_back(device(address));
    start(fleet);
    const ProcessResult r = push(book, cabinets, {"--preflight", "--report", "plan.json"});
    EXPECT_EQ(r.status, 1) << r.out;
    for (const BadColumn& c : bad) {
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(std::string(c.address) + ": " + line), std::string::npos)
                << line << "\n"
                << r.out;
        EXPECT_EQ(reportRow(m_dir.path() / "plan.json", c.address)["failureClass"],
                  "invalid_workbook");
    }
    EXPECT_EQ(reportRow(m_dir.path() / "plan.json", "127.0.0.10")["verdict"], "planned");
}

// The User Accounts section deletes every account but admin first: a push logged in as
// another account would delete its own login.
TEST_F(WorkbookPush, APushThatWouldDeleteItsOwnLoginIsRefused)
{
    start(SimJson::array({device(
        "127.0.0.10",
        {{"users", {{{"username", "ops"}, {"password", kPassword}, {"roles", "admin"}}}}})}));
    const std::vector<Setting> rows = {
        {"User Accounts", "User 01", "Name", "string", {"ops2"}},
        {"User Accounts", "User 01", "Password", "string", {"Ops2-pass-9"}}};
    for (const bool preflight : {false, true}) {
        SCOPED_TRACE(preflight);
        const ProcessResult r = push(workbook({"127.0.0.10"}, rows), {"127.0.0.10"},
                                     preflight ? Args{"--preflight"} : Args{}, "ops");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("column 4, User Accounts,,: \"ops\": the push logs in as ops, which "
                             "this section deletes"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("and the workbook does not create it again"), std::string::npos);
        if (!preflight) {
            EXPECT_TRUE(m_sim->journal("127.0.0.10").empty()) << "the push contacts no PDU";
        }
    }
    const SimJson s = state("127.0.0.10");
    ASSERT_EQ(s["users"].size(), 1u);
    EXPECT_EQ(s["users"][0]["username"], "ops");
}

// The region change reboots the PDU; the chain then links its members one by one. The
// push waits for the chain it had before, so that a later setting of PDU 2 is applied;
// a chain that never settles fails the push with that setting counted as not applied. A
// region already in effect reboots nothing.
TEST_F(WorkbookPush, AfterTheRegionChangeThePushWaitsForTheWholeChain)
{
    struct Case
    {
        const char* address;
        const char* regionBefore;
        double settleSeconds; // simulator seconds (0.01 s each)
        bool passes;
    };
    const std::vector<Case> cases = {
        {"127.0.0.10", "na", 100, true},   // a second of settling
        {"127.0.0.11", "na", 1e6, false},  // never within the wait
        {"127.0.0.12", "emea", 1e6, true}, // no reboot: nothing to settle
    };
    const SimJson chain = {{{"firmware", "3.2.0"}}, {{"firmware", "3.2.0"}}};
    SimJson fleet = SimJson::array();
    std::vector<std::string> cabinets;
    for (const Case& c : cases) {
        fleet.push_back(device(c.address, {{"chain", chain},
                                           {"dualInput", c.regionBefore},
                                           {"reboot", {{"settleSeconds", c.settleSeconds}}}}));
        cabinets.push_back(c.address);
    }
    start(fleet);
    const std::vector<Setting> rows = {
        {"Power Strip", "Rating", "Region", "string", {"EMEA", "EMEA", "EMEA"}},
        {"System Management", "Power Panel PDU 2", "PDU Name", "string", {"PP-2", "PP-2", "PP-2"}},
    };
    const ProcessResult r = push(workbook(cabinets, rows), cabinets);
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string passed = readFile(m_dir.path() / "passed.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const SimJson s = state(c.address);
        EXPECT_EQ(s["dualInput"], "emea");
        EXPECT_EQ(s["chain"][1]["panelName"] == "PP-2", c.passes);
        EXPECT_EQ(passed.find(c.address) != std::string::npos, c.passes) << r.out;
        bool rebooted = false;
        for (const SimJson& e : m_sim->journal(c.address, "device"))
            rebooted = rebooted || e.value("event", "") == "reboot";
        EXPECT_EQ(rebooted, std::string(c.regionBefore) != "emea");
    }
    EXPECT_NE(r.out.find("the chain shows 1 of its 2 PDUs after the region change"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Power Panel PDU 2 not applied: the chain shows 1 PDU(s)"),
              std::string::npos);
    EXPECT_NE(r.out.find("1 setting(s) of the workbook were not applied"), std::string::npos);
}

// A PDU that never comes back from the region change keeps this run's temporary SNMP
// entry and the REST API switched on: the console says so and the report names both.
TEST_F(WorkbookPush, APduLostInTheRegionRebootIsReportedWithWhatWasLeftOn)
{
    start(SimJson::array(
        {device("127.0.0.10", {{"restApi", false}, {"reboot", {{"neverReturns", true}}}})}));
    const ProcessResult r =
        push(workbook({"127.0.0.10"}, {{"Power Strip", "Rating", "Region", "string", {"EMEA"}}}),
             {"127.0.0.10"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Entry 4 of the SNMP v1 user table still holds the temporary "
                         "communities of this run"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("The REST API could not be switched off again: it is still on"),
              std::string::npos)
        << r.out;
    const SimJson row = singleReportRow();
    EXPECT_EQ(row["verdict"], "failed");
    EXPECT_EQ(row["restored"], false);
    EXPECT_EQ(row["left"], SimJson({"temporary SNMP entry 4", "REST API"}));
    const SimJson s = state("127.0.0.10");
    EXPECT_EQ(s["snmp"]["v1Users"][4]["name"], "temp") << "what the report says is left";
    EXPECT_EQ(s["restApi"], true);
    const std::string all = everyOutput(r);
    for (const char* member : {"read", "write"})
        EXPECT_EQ(all.find(s["snmp"]["v1Users"][4][member].get<std::string>()), std::string::npos)
            << "the temporary " << member << " community was printed";
}

// Firmware before 3.1.10 answers every PDU's sensor list when asked for one PDU's: the
// Sensor section then fails plainly, before any sensor is touched, with the temporary
// SNMP entry, the REST API and the sessions as found; a later release gets PDU 2's own
// sensor configured.
TEST_F(WorkbookPush, TheSensorSectionNeedsFirmware3110AndSaysSo)
{
    const auto unit = [](const char* firmware, const char* sensor) {
        return SimJson{{"firmware", firmware},
                       {"sensors", {{"temperature", {{{"name", sensor}}}}}}};
    };
    struct Case
    {
        const char* address;
        const char* firmware;
        bool passes;
    };
    const std::vector<Case> cases = {{"127.0.0.10", "3.1.9", false},
                                     {"127.0.0.11", "3.1.10", true}};
    SimJson fleet = SimJson::array();
    std::vector<std::string> cabinets;
    for (const Case& c : cases) {
        fleet.push_back(device(
            c.address, {{"restApi", false},
                        {"chain", {unit(c.firmware, "Inlet 1"), unit(c.firmware, "Inlet 2")}}}));
        cabinets.push_back(c.address);
    }
    start(fleet);
    std::map<std::string, SimJson> before;
    for (const Case& c : cases)
        before[c.address] = state(c.address);
    const std::vector<Setting> rows = {
        {"Sensor", "PDU 2 Temperature Sensor 1", "PDU Instance", "integer", {"2", "2"}},
        {"Sensor", "PDU 2 Temperature Sensor 1", "Default Name", "string", {"Inlet 2", "Inlet 2"}},
        {"Sensor",
         "PDU 2 Temperature Sensor 1",
         "Configure Name",
         "string",
         {"Cold aisle 2", "Cold aisle 2"}},
        {"Sensor", "PDU 2 Temperature Sensor 1", "Upper Critical Limit", "string", {"38", "38"}},
        {"System Management", "System Information", "System Name", "string", {"after", "after"}},
    };
    const ProcessResult r = push(workbook(cabinets, rows), cabinets);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("configureSensorSection: Sensor configuration is only supported on PDU "
                         "Firmware v3.1.10 and newer."),
              std::string::npos)
        << r.out;
    const std::string passed = readFile(m_dir.path() / "passed.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const SimJson s = state(c.address);
        EXPECT_EQ(passed.find(c.address) != std::string::npos, c.passes) << r.out;
        const SimJson sensor = s["chain"][1]["sensors"]["temperature"][0];
        EXPECT_EQ(sensor["name"], c.passes ? "Cold aisle 2" : "Inlet 2");
        EXPECT_EQ(sensor.value("upCritical", 0) == 38, c.passes) << sensor.dump();
        EXPECT_EQ(s["chain"][0]["sensors"], before[c.address]["chain"][0]["sensors"])
            << "PDU 1's sensor untouched";
        EXPECT_EQ(s["system"]["systemName"] == "after", c.passes);
        EXPECT_EQ(s["snmp"], before[c.address]["snmp"]) << "entry 4 as found";
        EXPECT_EQ(s["web"]["sessions"], SimJson::array());
        EXPECT_EQ(s["restApi"], false);
    }
}

// A PDU that keeps web logins out of its event log names no own address for the tool:
// the temporary SNMP entry then allows any host (0.0.0.0), the outlet names are set and
// entry 4 is put back.
TEST_F(WorkbookPush, WithoutItsLoginInTheEventLogThePushFallsBackToAnyHost)
{
    struct Case
    {
        const char* address;
        SimJson eventLog;
    };
    const std::vector<Case> cases = {
        {"127.0.0.10", SimJson::array()},
        {"127.0.0.11", SimJson::array({"System started", "Outlet 3 switched off by admin"})},
    };
    SimJson fleet = SimJson::array();
    std::vector<std::string> cabinets;
    for (const Case& c : cases) {
        fleet.push_back(device(
            c.address,
            {{"eventLog", c.eventLog}, {"web", {{"logsWebLogins", false}}}, {"restApi", false}}));
        cabinets.push_back(c.address);
    }
    start(fleet);
    std::map<std::string, SimJson> before;
    for (const Case& c : cases)
        before[c.address] = state(c.address);
    const std::vector<std::string> names(cabinets.size(), "db-2");
    const ProcessResult r = push(
        workbook(cabinets, {{"Power Strip", "PDU 1 Outlet 2", "Name", "string", names}}), cabinets);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Event Log parsing error. Contents:"), std::string::npos) << r.out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const SimJson s = state(c.address);
        EXPECT_EQ(s["chain"][0]["outlets"][1]["name"], "db-2");
        EXPECT_EQ(s["snmp"], before[c.address]["snmp"]) << "entry 4 put back";
        EXPECT_EQ(s["eventLog"], c.eventLog) << "the PDU logged no login";
        EXPECT_EQ(s["restApi"], false);
        std::vector<SimJson> temporary;
        for (const SimJson& e : m_sim->journal(c.address, "web"))
            if (e.value("page", "") == "xhrsnmppost.jsp" && e.contains("v1Users") &&
                e["v1Users"][4]["name"] == "temp")
                temporary.push_back(e["v1Users"][4]);
        ASSERT_EQ(temporary.size(), 1u);
        EXPECT_EQ(temporary[0]["v4IP"], "0.0.0.0");
    }
}

// The PDU may end the sessions of an account whose password changes, or keep them: the
// push logs in again with the new password and applies the rest of the section and the
// sections after it either way, and leaves no session open. A login with the new
// password that is refused fails the push plainly, with nothing after it reported as
// applied.
TEST_F(WorkbookPush, AfterItsOwnPasswordChangeThePushLogsInAgainWithTheNewOne)
{
    struct Case
    {
        const char* address;
        bool sessionsEnd; // the PDU ends the sessions of the changed account
        int loginsBeforeRefusal;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"127.0.0.10", true, -1, true},
        {"127.0.0.11", false, -1, true},
        // The clock's login and the section's own: the one with the new password is refused.
        {"127.0.0.12", true, 2, false},
    };
    const std::vector<Setting> rows = {
        {"User Accounts", "User 01", "Name", "string", {"admin"}},
        {"User Accounts", "User 01", "Password", "string", {"NewAdmin-7"}},
        {"User Accounts", "User 02", "Name", "string", {"ops1"}},
        {"User Accounts", "User 02", "Password", "string", {"Ops-pass-1"}},
        {"System Management", "System Information", "System Name", "string", {"after-users"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        start(SimJson::array({device(
            c.address, {{"restApi", false},
                        {"web", {{"accountChangeEndsSessions", c.sessionsEnd}}},
                        {"faults",
                         {{"webLoginsBeforeRefusal", c.loginsBeforeRefusal < 0
                                                         ? SimJson(nullptr)
                                                         : SimJson(c.loginsBeforeRefusal)}}}})}));
        const ProcessResult r = push(workbook({c.address}, rows), {c.address});
        EXPECT_EQ(r.status, c.passes ? 0 : 1) << r.out;
        EXPECT_EQ(singleReportRow()["verdict"], c.passes ? "passed" : "failed") << r.out;
        const SimJson s = state(c.address);
        EXPECT_EQ(s["password"], "NewAdmin-7");
        EXPECT_EQ(s["users"].size() == 1 && s["users"][0]["username"] == "ops1", c.passes)
            << s["users"].dump();
        EXPECT_EQ(s["system"]["systemName"] == "after-users", c.passes);
        EXPECT_EQ(s["web"]["sessions"], SimJson::array()) << "no session left open";
        EXPECT_EQ(s["restApi"], false) << "back as found";
        if (!c.passes) {
            EXPECT_NE(r.out.find("configureUserSection: the PDU refused the login with the new "
                                 "password of admin"),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("The password of admin was changed by this run"),
                      std::string::npos);
        }
        const std::string all = everyOutput(r) + m_sim->journal(c.address).dump();
        for (const char* secret : {kPassword, "NewAdmin-7", "Ops-pass-1"})
            EXPECT_EQ(all.find(secret), std::string::npos) << secret;
        m_sim.reset();
    }
}

// A new address with the REST API ending off: the PDU answers the IP configuration at
// its old address and moves; the switch follows it there.
TEST_F(WorkbookPush, TheRestApiIsSwitchedOffAtTheAddressThePduMovedTo)
{
    start(SimJson::array({device("127.0.0.10", {{"restApi", true}})}));
    const ProcessResult r =
        push(workbook({"127.0.0.10"},
                      {{"Network", "IP Configuration", "IPv4 Address", "string", {"127.0.0.40"}},
                       {"Network",
                        "Web Access Configuration",
                        "RESTapi Access",
                        "string",
                        {"Checked - No"}}}),
             {"127.0.0.10"});
    EXPECT_EQ(r.status, 0) << r.out;
    const SimJson s = state("127.0.0.10");
    EXPECT_EQ(s["network"]["ipAddress"], "127.0.0.40");
    EXPECT_EQ(s["restApi"], false) << "switched off at the new address";
    // The journal is the PDU's, wherever it answers: the move, then the switch.
    std::vector<std::string> seen;
    for (const SimJson& e : m_sim->journal("127.0.0.10")) {
        if (e.value("event", "") == "moved")
            seen.push_back("moved to " + e.value("to", ""));
        if (e.value("channel", "") == "ssh" && e.value("command", "").starts_with("net redfish"))
            seen.push_back(e["command"]);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"net redfish", "net redfish on",
                                              "moved to 127.0.0.40", "net redfish off"}));
    EXPECT_EQ(singleReportRow()["verdict"], "passed");
}

} // namespace
} // namespace ostrel::test
