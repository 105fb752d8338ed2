// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The password policy, user account and rack access operations of the logical build
// against the simulated PDU: what each leaves on the device, how it ends when a read
// fails, the PDU refuses a write or a number is no number, and that no password reaches
// the console.

#include "logical_build_tool/pduInterface/userOperations.h"
#include "logical_build_tool/utils.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "ostrel/interface/ostrelJsonInterface.h"
#include "support/lbtConsoleTest.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

using test::SimFleet;
using test::SimJson;

// Checks the account, password policy and rack access operations by three kinds of evidence: the
// members of the device state they may change, the simulator's trace of requests that reached a
// page, and the console text. Each table case first calls reset(), takes a snapshot with
// accounts(), runs on the shared session and compares state and request count. The trace is
// written slightly after the answer, so tracedRequestsTo() sends a marker request and waits for it
// before counting. The tables end with a search of the console for every password used.
constexpr const char* kAddress = "127.0.4.20";
constexpr const char* kAdminPassword = "Admin-Secret-41";
// Used both to send the marker request and to find it in the trace, so the spelling has to suit
// both.
constexpr const char* kMarkerPage = "sys_info_get";
// A password added to a case must be added here too, or its appearance on the console would go
// unnoticed. The search is for plain substrings, so the word "weak" in any message would also fail
// the test.
const std::vector<std::string> kSecrets = {kAdminPassword,  "Ops-Secret-42",  "Tech-Secret-43",
                                           "New-Secret-44", "Default-Pw-45",  "Eve-Secret-46",
                                           "Rotated-Pw-47", "Ops-Changed-48", "weak"};

using Operation = std::function<int(ostrelJsonInterface&)>;

SimJson account(int id, const std::string& name, const std::string& password,
                const std::string& role)
{
    return {{"id", id},      {"username", name}, {"password", password},
            {"roles", role}, {"active", true},   {"email", name + "@example.com"}};
}

// What every case starts from: two accounts beside the administrator, a policy that asks
// for a digit, the unit as it comes.
SimJson startingAccounts()
{
    // Also serves as the patch that undoes the previous case, so each member a case changes has to
    // be listed. The user list is replaced as a whole, which removes added accounts and brings
    // deleted ones back. The null for the failing pages clears a list left by the case before.
    return {{"password", kAdminPassword},
            {"users", SimJson::array({account(2, "ops", "Ops-Secret-42", "user"),
                                      account(3, "tech", "Tech-Secret-43", "user")})},
            {"passwordPolicy",
             {{"pswpolicy", 4}, {"pswminlen", 4}, {"pswmaxlen", 32}, {"pswaging", 0}}},
            {"rackAccess",
             {{"autolock_time", 30},
              {"door_latch_time", 5},
              {"pin_mode", 0},
              {"pin_len", 4},
              {"back_keypad_name", "Back"},
              {"keypad_enable", 1},
              {"front_keypad_name", "Front"},
              {"acu_name", "ACU"},
              {"work_mode", 1},
              {"standby_time", 300},
              {"dooropen_time", 600}}},
            {"faults", {{"http500Pages", nullptr}}}};
}

class LbtUserOperations : public test::LbtConsoleTest
{
protected:
    LbtUserOperations()
    {
        SimJson device = startingAccounts();
        device["address"] = kAddress;
        device["restApi"] = true;
        // One session serves every case, the password changes among them; the workbook
        // push's tests cover a PDU that ends it.
        device["web"] = {{"traceRequests", true}, {"accountChangeEndsSessions", false}};
        test::SimFleetOptions options;
        options.fleet = SimJson::array({device});
        m_sim = std::make_unique<SimFleet>(options);
        if (m_json.loginIntoToPDU() != 0)
            ADD_FAILURE() << "no login: " << console();
    }

    // The members the operations change, without the sessions and logs every request moves.
    SimJson accounts()
    {
        // A copy, so picking members out of it does not affect the device. The administrator's
        // e-mail address is included, with an empty default, so that an operation changing it by
        // accident would be noticed.
        SimJson state = m_sim->state(kAddress);
        return {{"password", state["password"]},
                {"users", state["users"]},
                {"passwordPolicy", state["passwordPolicy"]},
                {"rackAccess", state["rackAccess"]},
                {"web", {{"adminEmail", state["web"].value("adminEmail", "")}}}};
    }
    // Merges the case's setup over the starting accounts first and sends the result as one patch.
    // A setup naming failing pages thereby replaces the null that would clear them.
    void reset(const SimJson& setup)
    {
        SimJson patch = startingAccounts();
        patch.merge_patch(setup);
        m_sim->patch(kAddress, patch);
    }
    // Requests that reached a page, answered or not; "*" counts those of every write page.
    std::size_t requestsTo(const std::string& page)
    {
        // A write page that is missing here is not counted under "*", so a new one must be added
        // for the check that nothing was sent to stay complete.
        static const std::vector<std::string> kWritePages = {
            "xhrpwpolicyset.jsp",  "xhrusersdel.jsp",    "xhrchangepwpost.jsp",
            "xhredituserpost.jsp", "xhrnewusersset.jsp", "xhrihidset.jsp"};
        std::size_t count = 0;
        for (const SimJson& entry : m_sim->journal(kAddress, "webtrace")) {
            const std::string reached = entry.value("page", "");
            // Adds one for a match and nothing otherwise. "*" matches each page in the list above,
            // any other argument just the page of that name.
            count += reached == page ||
                     (page == "*" && std::find(kWritePages.begin(), kWritePages.end(), reached) !=
                                         kWritePages.end());
        }
        return count;
    }
    // Requests to `page` once the simulator has traced every request made so far. It
    // traces a request after answering it, but before it reads the next one of the same
    // connection: so once a last read on the session's kept-alive connection shows in
    // the trace, all earlier requests do.
    std::size_t tracedRequestsTo(const std::string& page)
    {
        // Counted before the marker request is sent, so the loop waits for this marker and not for
        // an earlier one.
        const std::size_t markers = requestsTo(kMarkerPage);
        (void)m_json.getJsonData(kMarkerPage, "", false);
        // Bounds the wait at ten seconds. When it runs out no error is raised here; the count is
        // returned as it stands and the caller's comparison decides.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (requestsTo(kMarkerPage) == markers && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return requestsTo(page);
    }
    // The logical-build lines and this thread's HTTP wire trace.
    std::string console() { return LbtConsoleTest::console() + m_wire.take(); }
    // The line break is part of the search, so the message has to end its line, though other text
    // may precede it.
    bool printed(const std::string& line)
    {
        return console().find(line + "\n") != std::string::npos;
    }
    void expectNoSecretOnTheConsole()
    {
        // One copy of the text is searched for all passwords, and it is printed with the failure.
        const std::string text = console();
        for (const std::string& secret : kSecrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
    }

    // Declared first of the three, so the capture is in place before the session is built and the
    // login runs, and it is destroyed last.
    ThreadOutputCapture m_wire; // the HTTP wire trace of this thread's requests
    std::unique_ptr<SimFleet> m_sim;
    ostrelJsonInterface m_json{Variant::LogicalBuild, kAddress, false, "admin",
                               kAdminPassword,        true};
};

// Returns a reference into the given state, so that a case can assign through it. An index past
// the end would not fail but add null entries to the list, so it must name an existing account: 0
// is ops and 1 is tech.
SimJson& user(SimJson& state, int index)
{
    return state["users"][static_cast<std::size_t>(index)];
}

struct EffectCase
{
    const char* name;
    SimJson setup; // merged over the starting accounts
    Operation run;
    // Either one page name or "*" for all the write pages.
    const char* writePage;
    std::size_t writes;
    std::function<void(SimJson&)> expect; // what changes; everything else stays
    const char* message = nullptr;        // a line the operation must print
};

// Because of the reset before each case, the order here does not matter. A setup is needed where
// the starting value already equals the expected one, since the change would otherwise not be
// seen.
const std::vector<EffectCase> kEffectCases = {
    {"policy: three bits set, the digit cleared, lengths reported and not applied",
     SimJson::object(),
     [](ostrelJsonInterface& json) {
         // Starting from 4, the digit bit, the policy becomes 1 | 2 | 8 = 11: lower case, upper
         // case and special character on, digit off. The maximum length is reported as unknown and
         // stays 32.
         return lbt::updatePasswordPolicy(json, {{"One lower case character", "Checked - Yes"},
                                                 {"One upper case character", "Checked - Yes"},
                                                 {"One numeric character", "Checked - No"},
                                                 {"One special character", "Checked - Yes"},
                                                 {"Max Password Length", "16"},
                                                 {"Colour", "blue"}});
     },
     "xhrpwpolicyset.jsp", 1, [](SimJson& s) { s["passwordPolicy"]["pswpolicy"] = 1 | 2 | 8; },
     "Unknown key Max Password Length"},
    {"policy: a check box that is not exactly on clears its bit",
     {{"passwordPolicy", {{"pswpolicy", 15}}}},
     [](ostrelJsonInterface& json) {
         // The trailing blank makes the text differ from the exact "Checked - Yes", so the special
         // character bit is cleared: 15 without 8 is 7.
         return lbt::updatePasswordPolicy(json, {{"One special character", "Checked - Yes "}});
     },
     "xhrpwpolicyset.jsp",
     1,
     [](SimJson& s) { s["passwordPolicy"]["pswpolicy"] = 7; }},
    {"users reduced to admin, in list order", SimJson::object(),
     [](ostrelJsonInterface& json) { return lbt::removeExtraUsers(json); }, "xhrusersdel.jsp", 2,
     [](SimJson& s) { s["users"] = SimJson::array(); }},
    {"only admin on the PDU: no deletion sent",
     {{"users", SimJson::array()}},
     [](ostrelJsonInterface& json) { return lbt::removeExtraUsers(json); },
     "xhrusersdel.jsp",
     0,
     [](SimJson&) {}},
    {"a new account with the workbook's password and role", SimJson::object(),
     [](ostrelJsonInterface& json) {
         // The workbook's password wins over the default one, which is passed here so that a
         // mix-up would show.
         return lbt::addSystemUser(
             json, {{"Name", "eve"}, {"Password", "Eve-Secret-46"}, {"Role", "admin"}},
             "Default-Pw-45");
     },
     "xhrnewusersset.jsp", 1,
     [](SimJson& s) {
         // The PDU gives the new account the next number, 4 after 2 and 3.
         s["users"].push_back(account(4, "eve", "Eve-Secret-46", "admin"));
         // account() filled in an address, but the operation sends none, so the new entry's is
         // empty.
         s["users"][2]["email"] = "";
     }},
    {"a new account without a password or role takes the default password and role user",
     SimJson::object(),
     [](ostrelJsonInterface& json) {
         // With neither password nor role in the subsection, "Default-Pw-45" and "user" are used.
         // The unknown "Shift" is only reported and does not stop the account from being made.
         return lbt::addSystemUser(json, {{"Name", "eve"}, {"Shift", "night"}}, "Default-Pw-45");
     },
     "xhrnewusersset.jsp", 1,
     [](SimJson& s) {
         s["users"].push_back(account(4, "eve", "Default-Pw-45", "user"));
         s["users"][2]["email"] = "";
     },
     "addSystemUserD: Unknown add key: Shift"},
    {"an existing account edited: password and role", SimJson::object(),
     [](ostrelJsonInterface& json) {
         // The name is found in the PDU's list, so the edit page is used and no default password
         // is needed.
         return lbt::addSystemUser(
             json, {{"Name", "ops"}, {"Password", "Ops-Changed-48"}, {"Role", "admin"}, {"X", "1"}},
             std::nullopt);
     },
     "xhredituserpost.jsp", 1,
     [](SimJson& s) {
         user(s, 0)["password"] = "Ops-Changed-48";
         user(s, 0)["roles"] = "admin";
     },
     "addSystemUserN: Unknown Modify key: X"},
    {"an existing account edited without a password keeps its password", SimJson::object(),
     [](ostrelJsonInterface& json) {
         // No password is sent on or invented: tech must still have the one it started with.
         return lbt::addSystemUser(json, {{"Name", "tech"}, {"Role", "admin"}}, std::nullopt);
     },
     "xhredituserpost.jsp", 1, [](SimJson& s) { user(s, 1)["roles"] = "admin"; }},
    {"admin with a password: the administrator's password changed", SimJson::object(),
     [](ostrelJsonInterface& json) {
         // The administrator is not in the user list. The password sits at the top level of the
         // state and has a page of its own.
         return lbt::addSystemUser(json, {{"Name", "admin"}, {"Password", "Rotated-Pw-47"}},
                                   std::nullopt);
     },
     "xhrchangepwpost.jsp", 1, [](SimJson& s) { s["password"] = "Rotated-Pw-47"; }},
    {"admin with a role only sends nothing", SimJson::object(),
     [](ostrelJsonInterface& json) {
         // The role of admin is not changed, and that counts as success. "*" is used because no
         // write page at all may be reached.
         return lbt::addSystemUser(json, {{"Name", "admin"}, {"Role", "user"}}, std::nullopt);
     },
     "*", 0, [](SimJson&) {}},
    {"rack access: every attribute", SimJson::object(),
     [](ostrelJsonInterface& json) {
         // The keys are matched as spelled, including "Door Open Tme". Mind the pairing: "Door
         // Open Tme" sets dooropen_time, while "Max. Door Open Time" sets standby_time.
         return lbt::setRackAccess(json, {{"Work Mode", "RFID"},
                                          {"pin_len", " 6 "},
                                          {"Aisle Control", "Standby"},
                                          {"Autolock Time", "45"},
                                          {"Door Open Tme", "120"},
                                          {"Max. Door Open Time", "900"},
                                          {"Colour", "blue"}});
     },
     "xhrihidset.jsp", 1,
     [](SimJson& s) {
         SimJson& conf = s["rackAccess"];
         // "RFID" gives work mode 3, and the aisle control "Standby" gives 2 for keypad_enable.
         conf["work_mode"] = 3;
         conf["pin_len"] = 6;
         conf["keypad_enable"] = 2;
         conf["autolock_time"] = 45;
         conf["dooropen_time"] = 120;
         conf["standby_time"] = 900;
     },
     "Unknown key Colour"},
    {"rack access: keypad, combined",
     {{"rackAccess", {{"keypad_enable", 2}, {"work_mode", 3}}}},
     [](ostrelJsonInterface& json) {
         // "Keypad" gives 2 and "Combined" gives 1. The setup starts from 3 and 2, so both members
         // have to move.
         return lbt::setRackAccess(json, {{"Work Mode", "Keypad"}, {"Aisle Control", "Combined"}});
     },
     "xhrihidset.jsp",
     1,
     [](SimJson& s) {
         s["rackAccess"]["work_mode"] = 2;
         s["rackAccess"]["keypad_enable"] = 1;
     }},
    {"rack access: any other work mode is card and PIN",
     {{"rackAccess", {{"work_mode", 2}}}},
     [](ostrelJsonInterface& json) {
         // A text that is neither "RFID" nor "Keypad" falls back to mode 1. The setup starts from
         // 2, because 1 is already the starting value.
         return lbt::setRackAccess(json, {{"Work Mode", "DualAuth"}});
     },
     "xhrihidset.jsp",
     1,
     [](SimJson& s) { s["rackAccess"]["work_mode"] = 1; }},
};

TEST_F(LbtUserOperations, EachOperationLeavesThePduWithWhatTheWorkbookSays)
{
    for (const EffectCase& c : kEffectCases) {
        reset(c.setup);
        SimJson expected = accounts();
        c.expect(expected);
        // Waits for the trace to catch up, so a late entry from the case before is not counted for
        // this one.
        const std::size_t before = tracedRequestsTo(c.writePage);
        EXPECT_EQ(c.run(m_json), 0) << c.name << "\n" << console();
        EXPECT_EQ(accounts(), expected) << c.name;
        // A difference, because reset() puts the settings back but does not empty the trace.
        EXPECT_EQ(tracedRequestsTo(c.writePage) - before, c.writes) << c.name;
        if (c.message) {
            EXPECT_TRUE(printed(c.message)) << c.name << "\n" << console();
        }
    }
    expectNoSecretOnTheConsole();
}

TEST_F(LbtUserOperations, AChangedAdminPasswordIsTheOneTheNextLoginNeeds)
{
    ASSERT_EQ(lbt::addSystemUser(m_json, {{"Name", "admin"}, {"Password", "Rotated-Pw-47"}},
                                 std::nullopt),
              0);
    // Separate sessions are needed, since m_json logged in before the change and would not show
    // which password the PDU now asks for.
    ostrelJsonInterface old(Variant::LogicalBuild, kAddress, false, "admin", kAdminPassword, true);
    EXPECT_EQ(old.loginIntoToPDU(), -1);
    ostrelJsonInterface rotated(Variant::LogicalBuild, kAddress, false, "admin", "Rotated-Pw-47",
                                true);
    EXPECT_EQ(rotated.loginIntoToPDU(), 0);
    expectNoSecretOnTheConsole();
}

struct FailureCase
{
    const char* name;
    SimJson setup;
    Operation run;
    const char* message;
    const char* writePage;
    // 0 means the operation stopped before writing, 1 that the PDU refused the write and no second
    // try followed.
    std::size_t attempts; // requests that reached the write page
};

// Builds a setup that makes the given pages answer with error 500.
SimJson failingPages(std::initializer_list<const char*> pages)
{
    return {{"faults", {{"http500Pages", SimJson(pages)}}}};
}

// The cases differ in where they stop: at the read, at a check of the operation's own, or at the
// write. In the refused deletion, two accounts are waiting but only one request may be sent.
const std::vector<FailureCase> kFailureCases = {
    {"policy read fails", failingPages({"xhrpwpolicyget.jsp"}),
     [](ostrelJsonInterface& json) {
         return lbt::updatePasswordPolicy(json, {{"One lower case character", "Checked - Yes"}});
     },
     "updatePasswordPolicy: Get the data returned an error", "xhrpwpolicyset.jsp", 0},
    {"policy write refused", failingPages({"xhrpwpolicyset.jsp"}),
     [](ostrelJsonInterface& json) {
         return lbt::updatePasswordPolicy(json, {{"One lower case character", "Checked - Yes"}});
     },
     "updatePasswordPolicy: Set the data returned an error", "xhrpwpolicyset.jsp", 1},
    {"user list read fails before a deletion", failingPages({"xhrusersgetgrid.jsp"}),
     [](ostrelJsonInterface& json) { return lbt::removeExtraUsers(json); },
     "removeExtraUsers: Get the data returned an error", "xhrusersdel.jsp", 0},
    {"the first deletion refused stops the others", failingPages({"xhrusersdel.jsp"}),
     [](ostrelJsonInterface& json) { return lbt::removeExtraUsers(json); },
     "removeExtraUsers: Set the data returned an error", "xhrusersdel.jsp", 1},
    {"user list read fails before an account is made", failingPages({"xhrusersgetgrid.jsp"}),
     [](ostrelJsonInterface& json) {
         return lbt::addSystemUser(json, {{"Name", "eve"}, {"Password", "Eve-Secret-46"}},
                                   std::nullopt);
     },
     "addSystemUser: Get the data returned an error", "xhrnewusersset.jsp", 0},
    {"a subsection without a name", SimJson::object(),
     [](ostrelJsonInterface& json) {
         // A default password is given, so the missing name is the only reason to fail.
         return lbt::addSystemUser(json, {{"Password", "Eve-Secret-46"}}, "Default-Pw-45");
     },
     "Invalid data. Missing username", "xhrnewusersset.jsp", 0},
    {"a new account with neither a workbook nor a default password", SimJson::object(),
     [](ostrelJsonInterface& json) {
         // Without a default there is nothing to fall back on, so the operation ends before the
         // write page and names the account in its message.
         return lbt::addSystemUser(json, {{"Name", "eve"}, {"Role", "user"}}, std::nullopt);
     },
     "addSystemUserD: no password for the new account eve", "xhrnewusersset.jsp", 0},
    {"a new account whose password the PDU's policy refuses", SimJson::object(),
     [](ostrelJsonInterface& json) {
         // "weak" has the four characters the policy asks for but no digit. The operation does not
         // judge it; the PDU refuses it at the write.
         return lbt::addSystemUser(json, {{"Name", "eve"}, {"Password", "weak"}}, std::nullopt);
     },
     "addSystemUserD: Set the data returned an error", "xhrnewusersset.jsp", 1},
    {"an edit to a role the PDU does not have", SimJson::object(),
     [](ostrelJsonInterface& json) {
         return lbt::addSystemUser(json, {{"Name", "ops"}, {"Role", "superuser"}}, std::nullopt);
     },
     "addSystemUserN: Set the data returned an error", "xhredituserpost.jsp", 1},
    {"the admin password change refused: the login password is no longer the PDU's",
     {{"password", "Rotated-Pw-47"}},
     [](ostrelJsonInterface& json) {
         // The PDU's password is changed behind the session's back. The session still reaches the
         // page, but the password it logged in with no longer matches.
         return lbt::addSystemUser(json, {{"Name", "admin"}, {"Password", "New-Secret-44"}},
                                   std::nullopt);
     },
     "addSystemUserA: Set the data returned an error",
     "xhrchangepwpost.jsp",
     1},
    {"rack access read fails", failingPages({"xhrihidget.jsp"}),
     [](ostrelJsonInterface& json) {
         return lbt::setRackAccess(json, {{"pin_len", "6"}});
     },
     "setRackAccess: Get the data returned an error", "xhrihidset.jsp", 0},
    {"rack access write refused: a PIN length the unit cannot take", SimJson::object(),
     [](ostrelJsonInterface& json) {
         // "12" is a whole number, so it passes the conversion and is refused only by the PDU.
         return lbt::setRackAccess(json, {{"pin_len", "12"}});
     },
     "setRackAccess: Set the data returned an error", "xhrihidset.jsp", 1},
};

TEST_F(LbtUserOperations, AFailedReadOrARefusedWriteGivesMinusOneWithItsMessage)
{
    for (const FailureCase& c : kFailureCases) {
        reset(c.setup);
        // Taken after the reset, so it contains the setup, such as the rotated password of the
        // admin case.
        const SimJson before = accounts();
        const std::size_t attempts = tracedRequestsTo(c.writePage);
        EXPECT_EQ(c.run(m_json), -1) << c.name;
        EXPECT_TRUE(printed(c.message)) << c.name << "\n" << console();
        EXPECT_EQ(tracedRequestsTo(c.writePage) - attempts, c.attempts) << c.name;
        EXPECT_EQ(accounts(), before) << c.name;
    }
    expectNoSecretOnTheConsole();
}

TEST_F(LbtUserOperations, AWholeNumberThatIsNoneThrowsBeforeAnythingIsWritten)
{
    for (const char* attribute :
         {"pin_len", "Autolock Time", "Door Open Tme", "Max. Door Open Time"}) {
        const SimJson before = accounts();
        // The valid work mode would change the device if it were sent, so an unchanged state shows
        // that the bad number stops the whole write. "30 s" starts with digits and must still be
        // refused.
        EXPECT_THROW((void)lbt::setRackAccess(m_json, {{"Work Mode", "RFID"}, {attribute, "30 s"}}),
                     lbt::ValueError)
            << attribute;
        // Zero can be expected outright, as the simulator is new for this test and no earlier case
        // has written to the page.
        EXPECT_EQ(tracedRequestsTo("xhrihidset.jsp"), 0u) << attribute;
        EXPECT_EQ(accounts(), before) << attribute;
    }
}

} // namespace
} // namespace ostrel
