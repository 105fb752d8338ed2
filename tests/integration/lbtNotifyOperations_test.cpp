// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The e-mail, SNMP v1/v2c, event-notification and power-share operations of the logical
// build against the simulated PDU: what each leaves on the device (every field its
// subsection names, nothing else), and how it ends when the PDU has no such entry, a
// number is no number, a read fails or a write is refused.

#include "logical_build_tool/pduInterface/configOperations.h"
#include "logical_build_tool/utils.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "ostrel/interface/ostrelJsonInterface.h"
#include "support/lbtConsoleTest.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using test::SimFleet;
using test::SimJson;

// Drives each operation through one logged-in session against a simulated PDU and judges it by the
// simulator's state, its web journal and the captured console text. The tests take a snapshot with
// state(), run the operation and compare the whole state again, so a field changed by mistake
// shows as clearly as one left out. writesTo() adds how often a page was written. Within one test
// the device keeps what earlier cases wrote, so expected states are derived from the current state
// and not from fixed starting values.
constexpr const char* kAddress = "127.0.4.10";
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "Web-Secret-44";

using Operation = std::function<int(ostrelJsonInterface&)>;

// gtest builds a new object of this class for each test, so device, journal and login start afresh
// and absolute counts such as zero writes can be relied on.
class LbtNotifyOperations : public test::LbtConsoleTest
{
protected:
    LbtNotifyOperations()
    {
        // Entry 0 of each list is on, so that a write can also switch one off.
        SimJson receivers = SimJson::array({{{"address", "old@example.com"}, {"enable", true}}});
        SimJson traps = SimJson::array({{{"enable", true}}});
        // Entries 1 to 4 are added empty, which makes five in each list. The messages ending in
        // "(it has 5)" depend on this count.
        for (int i = 1; i < 5; ++i) {
            receivers.push_back(SimJson::object());
            traps.push_back(SimJson::object());
        }
        // The two chain members make PDU numbers 1 and 2 valid and 0 and 3 invalid. Authentication
        // starts as required, so that the account case can be seen to turn it off.
        SimJson device = {{"address", kAddress},
                          {"user", kUser},
                          {"password", kPassword},
                          {"restApi", true},
                          {"chain", {SimJson::object(), SimJson::object()}},
                          {"email",
                           {{"server", {{"chkreqauth", true}, {"password", "Old-Smtp-Secret"}}},
                            {"receivers", receivers}}},
                          {"snmp", {{"v1TrapServers", traps}}}};
        test::SimFleetOptions options;
        options.fleet = SimJson::array({device});
        m_sim = std::make_unique<SimFleet>(options);
        // ADD_FAILURE records a non-fatal failure, so the test body still runs after a failed
        // login and its own checks fail as well.
        if (m_json.loginIntoToPDU() != 0)
            ADD_FAILURE() << "no login: " << console();
    }

    SimJson state() { return m_sim->state(kAddress); }
    void patch(const SimJson& mergePatch) { m_sim->patch(kAddress, mergePatch); }
    // Compares the page name exactly, so callers must spell it as the journal does, with or
    // without ".jsp". An entry without a page counts as having an empty name.
    std::size_t writesTo(const std::string& page)
    {
        std::size_t count = 0;
        for (const SimJson& entry : m_sim->journal(kAddress, "web"))
            count += entry.value("page", "") == page ? 1 : 0;
        return count;
    }
    // Declared before m_json, so it is destroyed after it and the simulator outlives the session
    // that talks to it.
    std::unique_ptr<SimFleet> m_sim;
    ostrelJsonInterface m_json{Variant::LogicalBuild, kAddress, false, kUser, kPassword, true};
};

struct FieldCase
{
    const char* name;
    Operation run;
    // Several cases share a page, so the test compares the count before and after a case instead
    // of a total.
    const char* writePage;
    // What the operation must change in the state; everything else stays as it was.
    std::function<void(SimJson&)> expect;
};

// The cases run in this order on one device with no reset between them. A new case must start from
// a value it really changes, since an earlier case may already have set it.
const std::vector<FieldCase> kFieldCases = {
    {"SMTP account, every field",
     [](ostrelJsonInterface& json) {
         // Attributes arrive as text. The numeric ones must be stored as numbers with surrounding
         // blanks ignored, so "587" becomes 587 and " 30 " becomes 30.
         return lbt::setEmailServer(json, {{"Requires Authentication", "Checked - No"},
                                           {"Email Server Address", "mail.example.com"},
                                           {"Sender Address", "pdu7@example.com"},
                                           {"Username", "mailer"},
                                           {"Password", "New-Smtp-Secret"},
                                           {"Port", "587"},
                                           {"Number Retries", "5"},
                                           {"Time Interval Between Sending", " 30 "}});
     },
     "xhrsetsmtppost.jsp",
     [](SimJson& s) {
         // Assigning the whole object instead of single members also proves that the write leaves
         // no ninth member behind.
         s["email"]["server"] = {{"servername", "mail.example.com"},
                                 {"port", 587},
                                 {"senderemail", "pdu7@example.com"},
                                 {"chkreqauth", false},
                                 {"username", "mailer"},
                                 {"password", "New-Smtp-Secret"},
                                 {"nosendingretries", 5},
                                 {"timeintervalforretries", 30}};
     }},
    {"SMTP account, only unknown attributes: read and written back as read",
     [](ostrelJsonInterface& json) {
         // An attribute the operation does not know is reported but is no error: the result stays
         // 0 and the page is still written once, with nothing changed.
         return lbt::setEmailServer(json, {{"Colour", "blue"}});
     },
     "xhrsetsmtppost.jsp", [](SimJson&) {}},
    {"recipient 2",
     [](ostrelJsonInterface& json) {
         // The operation counts from zero while the workbook's recipients count from one, so index
         // 1 is recipient 2.
         return lbt::setEmailAddress(
             json, 1, {{"Enable", "Checked - Yes"}, {"Email Address", "noc@example.com"}});
     },
     "smtp_set",
     [](SimJson& s) {
         s["email"]["receivers"][1] = {{"address", "noc@example.com"}, {"enable", true}};
     }},
    {"recipient 1 switched off by a check box that is not exactly on",
     [](ostrelJsonInterface& json) {
         // The trailing blank matters here: check box text is compared exactly, unlike numbers,
         // whose blanks are dropped. Entry 0 starts enabled, so the change to false is visible.
         return lbt::setEmailAddress(json, 0, {{"Enable", "Checked - Yes "}});
     },
     "smtp_set", [](SimJson& s) { s["email"]["receivers"][0]["enable"] = false; }},
    {"manager 02 writes entry 1",
     [](ostrelJsonInterface& json) {
         // instanceToIndex turns the workbook's manager number into a list index: 2 becomes 1, the
         // entry the expectation below looks at.
         return lbt::updateV1SnmpManager(json, lbt::instanceToIndex(2),
                                         {{"Enable", "Checked - Yes"},
                                          {"Read Community", "Mgr-Read-7"},
                                          {"Write Community", "Mgr-Write-7"},
                                          {"IP Address", "10.20.30.40"}});
     },
     "xhrsnmppost.jsp",
     [](SimJson& s) {
         // The subsection gives no name, so the expected entry has an empty one.
         s["snmp"]["v1Users"][1] = {{"name", ""},
                                    {"v4IP", "10.20.30.40"},
                                    {"read", "Mgr-Read-7"},
                                    {"write", "Mgr-Write-7"},
                                    {"enable", true}};
     }},
    {"trap receiver 3, every field",
     [](ostrelJsonInterface& json) {
         // Index 2 is the third receiver, which the fixture left empty, so all five members of the
         // entry come from this write.
         return lbt::setV1TrapRcv(json, 2,
                                  {{"Enable", "Checked - Yes"},
                                   {"Community", "Trap-Comm-3"},
                                   {"Host", "nms.example.com"},
                                   {"Name", "nms"},
                                   {"Port", "1162"}});
     },
     "xhrsnmppost.jsp",
     [](SimJson& s) {
         s["snmp"]["v1TrapServers"][2] = {{"name", "nms"},
                                          {"host", "nms.example.com"},
                                          {"comm", "Trap-Comm-3"},
                                          {"port", 1162},
                                          {"enable", true}};
     }},
    {"trap receiver 1 switched off",
     [](ostrelJsonInterface& json) {
         return lbt::setV1TrapRcv(json, 0, {{"Enable", "Checked - No"}});
     },
     "xhrsnmppost.jsp", [](SimJson& s) { s["snmp"]["v1TrapServers"][0]["enable"] = false; }},
    {"power share of PDU 2",
     [](ostrelJsonInterface& json) {
         // The PDU number counts from one, unlike the list indexes of the other operations: 2
         // means chain[1].
         return lbt::setPowerShareConfiguration(json, 2, {{"Enabled", "Checked - Yes"}});
     },
     "xhrpowershareset.jsp", [](SimJson& s) { s["chain"][1]["powerShare"] = true; }},
};

TEST_F(LbtNotifyOperations, EachTableSetsEveryFieldItNamesAndNothingElse)
{
    for (const FieldCase& c : kFieldCases) {
        // The snapshot has to be taken before the operation runs; expect() then edits the copy
        // into the state that should follow.
        SimJson expected = state();
        c.expect(expected);
        const std::size_t writes = writesTo(c.writePage);
        EXPECT_EQ(c.run(m_json), 0) << c.name << "\n" << console();
        // Exactly one write is wanted. A second write of the same values would leave the state
        // equal and be noticed only here.
        EXPECT_EQ(writesTo(c.writePage), writes + 1) << c.name;
        EXPECT_EQ(state(), expected) << c.name;
    }
    // Checked once after the loop, for the case that passes the unknown attribute "Colour".
    EXPECT_TRUE(printed("Unknown key Colour"));
    // Fragments are enough and cover more: "Smtp-Secret" finds both the old and the new mail
    // password.
    for (const char* secret : {"Smtp-Secret", "Mgr-Read", "Mgr-Write", "Trap-Comm", kPassword})
        EXPECT_EQ(console().find(secret), std::string::npos) << secret << "\n" << console();
}

TEST_F(LbtNotifyOperations, OnlyYesSetsARackAccessNotificationBit)
{
    struct Case
    {
        lbt::Section section;
        long long rack; // from 0x10001: e-mail on, the event's own bit 1
    };
    // Worked from 0x10001: e-mail is 0x10000, SNMP 0x20000 and syslog 0x40000, so three times
    // "Yes" gives 0x70001. "Checked - Yes" is not "Yes" and clears e-mail, leaving 0x00001. In the
    // third case "No" clears e-mail, "Send SNMP" sets the same bit as "SNMP Trap", and "Sound"
    // adds nothing: 0x20001. The door sensor section does not touch the rack value.
    const std::vector<Case> cases = {
        {{{"Smart Rack Access", {{"Email", "Yes"}, {"SNMP Trap", "Yes"}, {"Syslog", "Yes"}}}},
         0x70001},
        {{{"Smart Rack Access", {{"Email", "Checked - Yes"}}}}, 0x00001},
        {{{"Smart Rack Access", {{"Email", "No"}, {"Send SNMP", "Yes"}, {"Sound", "Yes"}}}},
         0x20001},
        {{{"Door Sensor", {{"Email", "No"}}}}, 0x10001},
    };
    for (const Case& c : cases) {
        // Puts the value back before each case, since the previous one changed it.
        patch({{"eventRules", {{"RACK", 0x10001}}}});
        SimJson expected = state();
        expected["eventRules"]["RACK"] = c.rack;
        const std::size_t writes = writesTo("xhrevtruleset.jsp");
        EXPECT_EQ(lbt::setEventNotifications(m_json, c.section), 0) << console();
        // The rules are written back even when the section changes nothing, as with the door
        // sensor.
        EXPECT_EQ(writesTo("xhrevtruleset.jsp"), writes + 1);
        EXPECT_EQ(state(), expected) << c.section.begin()->first;
    }
}

TEST_F(LbtNotifyOperations, ASlotBeyondThePdusListIsReportedAndNothingIsWritten)
{
    struct Case
    {
        Operation run;
        const char* message;
    };
    const std::vector<Case> cases = {
        {[](ostrelJsonInterface& json) {
             // Five entries have indexes 0 to 4, so 5 is the first one past the end. The message
             // adds one to the index and speaks of entry 6.
             return lbt::setEmailAddress(json, 5, {{"Email Address", "x@example.com"}});
         },
         "setEmailAddress: the PDU has no entry 6 in receivers (it has 5)"},
        {[](ostrelJsonInterface& json) {
             return lbt::updateV1SnmpManager(json, 9, {{"Read Community", "Mgr-Read-9"}});
         },
         "updateV1SnmpManager: the PDU has no entry 10 in v1_users (it has 5)"},
        {[](ostrelJsonInterface& json) {
             // A negative index must be refused like one that is too large; -1 is reported as
             // entry 0.
             return lbt::setV1TrapRcv(json, -1, {{"Name", "nms"}});
         },
         "setV1TrapRcv: the PDU has no entry 0 in v1_trap_servers (it has 5)"},
    };
    const SimJson before = state();
    const std::size_t journaled = m_sim->journal(kAddress, "web").size();
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(m_json), -1) << c.message;
        EXPECT_TRUE(printed(c.message)) << console();
    }
    EXPECT_EQ(state(), before);
    // Comparing the length of the whole journal also catches a write to a page that no case names.
    EXPECT_EQ(m_sim->journal(kAddress, "web").size(), journaled);
}

TEST_F(LbtNotifyOperations, AWholeNumberThatIsNoneStopsTheOperationBeforeItWrites)
{
    const SimJson before = state();
    // The valid user name beside the bad port shows that nothing is written in part. "25a" starts
    // with digits, so a conversion that stopped at the first letter would wrongly accept it as 25.
    EXPECT_THROW((void)lbt::setEmailServer(m_json, {{"Username", "mailer"}, {"Port", "25a"}}),
                 lbt::ValueError);
    // Likewise "1162.5" must not be cut down to 1162.
    EXPECT_THROW((void)lbt::setV1TrapRcv(m_json, 0, {{"Name", "nms"}, {"Port", "1162.5"}}),
                 lbt::ValueError);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(writesTo("xhrsetsmtppost.jsp") + writesTo("xhrsnmppost.jsp"), 0u);
}

struct FailureCase
{
    const char* name;
    Operation run;
    const char* readPage; // empty: the operation does not read
    const char* writePage;
    const char* readFailure;
    const char* writeFailure;
};

// Each case is run once for each page it names, first with the read page failing and then with the
// write page.
const std::vector<FailureCase> kFailureCases = {
    {"setEmailServer",
     [](ostrelJsonInterface& json) {
         return lbt::setEmailServer(json, {{"Username", "m"}});
     },
     "xhrsmtpget.jsp", "xhrsetsmtppost.jsp", "setEmailServer: Get the data returned an error",
     "setEmailServer: Set the data returned an error"},
    {"setEmailAddress",
     [](ostrelJsonInterface& json) {
         return lbt::setEmailAddress(json, 0, {{"Email Address", "a@example.com"}});
     },
     "smtp_get", "smtp_set", "setEmailAddress: Get the data returned an error",
     "setEmailAddress: Set the data returned an error"},
    {"updateV1SnmpManager",
     [](ostrelJsonInterface& json) {
         return lbt::updateV1SnmpManager(json, 1, {{"Read Community", "r"}});
     },
     "xhrsnmpget.jsp", "xhrsnmppost.jsp", "updateV1SnmpManager: Get the data returned an error",
     "updateV1SnmpManager: Set the data returned an error"},
    {"setV1TrapRcv",
     [](ostrelJsonInterface& json) {
         return lbt::setV1TrapRcv(json, 1, {{"Name", "n"}});
     },
     "xhrsnmpget.jsp", "xhrsnmppost.jsp", "setV1TrapRcv: Get the data returned an error",
     "setV1TrapRcv: Set the data returned an error"},
    {"setEventNotifications",
     [](ostrelJsonInterface& json) {
         // The one operation here whose expected write message does not carry its own name.
         return lbt::setEventNotifications(json, {{"Smart Rack Access", {{"Syslog", "Yes"}}}});
     },
     "xhrevtruleget.jsp", "xhrevtruleset.jsp",
     "setEventNotifications: Get the data returned an error", "Failure 500"},
    {"setPowerShareConfiguration",
     [](ostrelJsonInterface& json) {
         // Has no read page, so the loop skips the empty name and tries only the failing write.
         return lbt::setPowerShareConfiguration(json, 1, {{"Enable", "Checked - Yes"}});
     },
     "", "xhrpowershareset.jsp", "", "setPowerShareConfiguration: Set the data returned an error"},
};

TEST_F(LbtNotifyOperations, AFailedReadOrARefusedWriteGivesMinusOneWithTheMessage)
{
    const SimJson before = state();
    for (const FailureCase& c : kFailureCases) {
        for (const char* page : {c.readPage, c.writePage}) {
            if (*page == '\0')
                continue;
            // Each patch names a single failing page. When the write page has its turn the read
            // page answers again, so the operation gets as far as the write.
            patch({{"faults", {{"http500Pages", {page}}}}});
            EXPECT_EQ(c.run(m_json), -1) << c.name << " " << page;
            // Compares pointers, not text. That works because page is a copy of one of the two
            // members, and each case has two different names.
            const char* message = page == c.readPage ? c.readFailure : c.writeFailure;
            EXPECT_TRUE(printed(message)) << c.name << "\n" << console();
        }
    }
    patch({{"faults", {{"http500Pages", nullptr}}}});
    SimJson after = state();
    // The list of failing pages is the test's own change, so it is taken out of both sides before
    // they are compared.
    after.erase("faults");
    SimJson expected = before;
    expected.erase("faults");
    EXPECT_EQ(after, expected);
}

TEST_F(LbtNotifyOperations, APowerShareWriteThePduRefusesGivesMinusOne)
{
    // With a chain of two, numbers 3 and 0 lie just outside the valid range. The third case uses a
    // valid number but only an attribute that the operation does not know.
    struct Case
    {
        int pduid;
        lbt::Attributes attributes;
    };
    // A PDU the chain does not have; a subsection without the switch.
    const std::vector<Case> cases = {{3, {{"Enable", "Checked - Yes"}}},
                                     {0, {{"Enable", "Checked - Yes"}}},
                                     {1, {{"Mode", "Checked - Yes"}}}};
    const SimJson before = state();
    for (const Case& c : cases)
        EXPECT_EQ(lbt::setPowerShareConfiguration(m_json, c.pduid, c.attributes), -1) << c.pduid;
    // These lines are looked for after the loop, so they hold for the three cases together and not
    // for each one.
    EXPECT_TRUE(printed("JSON set failure 400"));
    EXPECT_TRUE(printed("setPowerShareConfiguration: Set the data returned an error"));
    EXPECT_TRUE(printed("Unknown key Mode"));
    EXPECT_EQ(state(), before);
}

} // namespace
} // namespace ostrel
