// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The account, password policy and rack access pages: what they show, the writes they
// refuse without changing anything, the changes they keep and journal without a
// password, and account changes governing the next login over SSH, FTPS and the web.

#include "pduState.h"
#include "shellClient.h"
#include "simDevice.h"
#include "support/simFleet.h"
#include "tlsTestSupport.h"
#include "webPages.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel::test {
namespace {

using sim::Json;
using sim::WebAnswer;

// The user grid shows this text in place of a stored password, and an edit that sends it back
// leaves the password alone. The tests use it both as the expected grid value and as the
// "unchanged" password in edit().
constexpr const char* kMask = "********";

// Calls the page handlers in-process: post() hands a page name and a JSON body to
// sim::answerWebRequest() on one SimDevice, with no server or socket between. A test starts from a
// device with the administrator (id 1), the user ops (id 2) and a live session whose cookie is in
// m_cookie. It then writes through post() and checks the result through read(), the state
// snapshot, the journal or a fresh login. The account test at the end of the file leaves this
// fixture and repeats the idea over a running SimFleet.
class SimWebUsers : public ::testing::Test
{
protected:
    SimWebUsers()
    {
        // This has to come before login(): with restApi off the login page answers 403, and the
        // login below uses the password set here. The administrator's password sits at the top
        // level of the state, apart from "users", although the user grid lists both kinds of
        // account together.
        m_device.withState([](Json& state) {
            state["restApi"] = true;
            state["password"] = "Admin-Pw-1";
            state["users"] = Json::array({{{"id", 2},
                                           {"username", "ops"},
                                           {"password", "Ops-Pw-2"},
                                           {"roles", "user"},
                                           {"active", true},
                                           {"email", "ops@example.com"}}});
        });
        m_cookie = login("admin", "Admin-Pw-1");
    }

    WebAnswer post(const std::string& page, Json body)
    {
        // A body that brings its own cookie keeps it; otherwise the fixture's session is used, so
        // a refusal in these tests comes from the page and not from a missing login. The body is
        // taken by value, so the caller's table row stays as written.
        if (!body.contains("cookie"))
            body["cookie"] = m_cookie;
        return sim::answerWebRequest(m_device, {page, body.dump(), "127.0.0.1"});
    }
    // For logins that may be refused: it returns the status and expects nothing. A successful call
    // does open another session on the device, which accountState() leaves out of its comparison.
    int loginStatus(const std::string& user, const std::string& password)
    {
        return sim::answerWebRequest(
                   m_device,
                   {"xhrlogin.jsp",
                    Json{{"cookie", 0}, {"username", user}, {"password", password}}.dump(),
                    "127.0.0.1"})
            .status;
    }
    // For logins that must succeed. A refusal is recorded as a test failure and gives cookie 0,
    // without trying to parse the refusal's body.
    long long login(const std::string& user, const std::string& password)
    {
        WebAnswer answer = sim::answerWebRequest(
            m_device,
            {"xhrlogin.jsp", Json{{"cookie", 0}, {"username", user}, {"password", password}}.dump(),
             "127.0.0.1"});
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.status == 200 ? Json::parse(answer.body).at("cookie").get<long long>() : 0;
    }
    // Parsing runs with exceptions off, so a body that is not JSON comes back as a discarded value
    // instead of throwing here.
    Json read(const std::string& page, Json body = Json::object())
    {
        WebAnswer answer = post(page, std::move(body));
        EXPECT_EQ(answer.status, 200) << page << " " << answer.body;
        return Json::parse(answer.body, nullptr, false);
    }
    // The state without what a request changes anyway (sessions, event log, journal).
    Json accountState()
    {
        // The erases below work on a local copy and do not reach the device. Changes to the
        // journal are checked separately, through journalText().
        Json state = m_device.snapshot();
        state.erase("web");
        state.erase("eventLog");
        return state;
    }
    std::string journalText() { return m_device.journal().dump(); }

    // Must stay declared before m_device, whose initializer takes its key directory from
    // m_dir.path(). Members are destroyed in reverse order, so the directory also outlives the
    // device.
    TempDir m_dir;
    sim::SimDevice m_device{"127.0.0.10", sim::defaultState("127.0.0.10"), m_dir.path() / "keys"};
    long long m_cookie = 0;
};

TEST_F(SimWebUsers, ReadPagesShowTheAccountsMaskedThePolicyAndTheUnit)
{
    const Json users = read("xhrusersgetgrid.jsp");
    ASSERT_EQ(users.size(), 2u) << users;
    // The whole row is compared, so an extra member fails the test as surely as a wrong value or
    // an unmasked password. The administrator comes first with id 1, ahead of the accounts kept in
    // "users".
    EXPECT_EQ(users[0], Json({{"active", true},
                              {"email", ""},
                              {"id", 1},
                              {"password", kMask},
                              {"roles", "admin"},
                              {"username", "admin"}}));
    EXPECT_EQ(users[1]["username"], "ops");
    EXPECT_EQ(users[1]["password"], kMask);
    EXPECT_EQ(users[1]["id"], 2);

    EXPECT_EQ(read("xhrpwpolicyget.jsp"), sim::defaultPasswordPolicy());
    const Json unit = read("xhrihidget.jsp", {{"start", 0}, {"end", 0}, {"parameter", "conf"}});
    EXPECT_EQ(unit, sim::defaultRackAccess());
    // Pins the order in which the settings are written, which a check of single values would miss.
    EXPECT_EQ(unit.begin().key(), "autolock_time");
}

// Builds a complete body for the new-user page; tests then change or remove one member. The role
// under test goes into "roles" while "rolename" stays "user": eve is created below with "roles"
// set to "admin" and is listed as admin, so "roles" is what decides. No id is sent, because the
// device assigns it.
Json newUser(const std::string& name, const std::string& role = "user",
             const std::string& password = "New-Pw-3")
{
    return {{"chkenable", true},    {"email", ""},        {"frpasschk", false}, {"temperature", 0},
            {"password", password}, {"rolename", "user"}, {"roles", role},      {"username", name}};
}

// Starts from a full edit of ops that changes nothing: the values are those the fixture stored and
// the password is the mask. The page refuses a body that lacks the e-mail member, so a test alters
// this complete body rather than sending just the member it cares about.
Json edit(const std::function<void(Json&)>& change)
{
    Json body = {{"active", true},  {"email", "ops@example.com"}, {"id", 2}, {"password", kMask},
                 {"roles", "user"}, {"username", "ops"}};
    change(body);
    return body;
}

// Starts from the full default settings because the page refuses a set with a member missing, and
// wraps them in the "conf" member that the write page expects.
Json conf(const std::function<void(Json&)>& change)
{
    Json settings = sim::defaultRackAccess();
    change(settings);
    return {{"conf", settings}};
}

struct Refusal
{
    const char* name;
    const char* page;
    Json body;
};

TEST_F(SimWebUsers, RefusedWritesAnswer400AndChangeNothing)
{
    Json policy = sim::defaultPasswordPolicy();
    // The rows aim at one fault apiece, so that a 400 can be traced to it. For example, policy 16
    // lies just above 1 + 2 + 4 + 8 = 15, and a minimum length of 20 is put against a maximum of
    // 10.
    const std::vector<Refusal> cases = {
        {"policy member missing", "xhrpwpolicyset.jsp", {{"pswpolicy", 3}}},
        {"policy bits beyond the four",
         "xhrpwpolicyset.jsp",
         {{"pswpolicy", 16}, {"pswminlen", 4}, {"pswmaxlen", 32}, {"pswaging", 0}}},
        {"policy number as text",
         "xhrpwpolicyset.jsp",
         {{"pswpolicy", "3"}, {"pswminlen", 4}, {"pswmaxlen", 32}, {"pswaging", 0}}},
        {"minimum above maximum",
         "xhrpwpolicyset.jsp",
         {{"pswpolicy", 0}, {"pswminlen", 20}, {"pswmaxlen", 10}, {"pswaging", 0}}},
        {"delete without a name", "xhrusersdel.jsp", Json::object()},
        {"delete an unknown user", "xhrusersdel.jsp", {{"username", "nobody"}}},
        {"delete the administrator", "xhrusersdel.jsp", {{"username", "admin"}}},
        {"change with the wrong old password",
         "xhrchangepwpost.jsp",
         {{"oldpassword", "Admin-Pw-X"}, {"newpassword", "Fresh-Pw-9"}}},
        {"change without the old password", "xhrchangepwpost.jsp", {{"newpassword", "Fresh-Pw-9"}}},
        {"change to a password shorter than the policy",
         "xhrchangepwpost.jsp",
         {{"oldpassword", "Admin-Pw-1"}, {"newpassword", "abc"}}},
        {"edit an unknown id", "xhredituserpost.jsp", edit([](Json& b) { b["id"] = 7; })},
        {"edit without the e-mail member", "xhredituserpost.jsp",
         edit([](Json& b) { b.erase("email"); })},
        {"edit with active as text", "xhredituserpost.jsp",
         edit([](Json& b) { b["active"] = "true"; })},
        {"edit to a taken name", "xhredituserpost.jsp",
         edit([](Json& b) { b["username"] = "admin"; })},
        {"edit to an unknown role", "xhredituserpost.jsp",
         edit([](Json& b) { b["roles"] = "superuser"; })},
        {"edit to a bad e-mail address", "xhredituserpost.jsp",
         edit([](Json& b) { b["email"] = "ops at example"; })},
        {"edit the administrator's role", "xhredituserpost.jsp", edit([](Json& b) {
             // The same id and name with role "admin" are accepted in
             // AccountChangesAreKeptAndJournaledWithoutAPassword, so it is the change of role that
             // is refused here.
             b["id"] = 1;
             b["username"] = "admin";
             b["roles"] = "user";
         })},
        {"edit the administrator's password", "xhredituserpost.jsp", edit([](Json& b) {
             // Here the role is right and the password is not the mask, which is what gets the
             // edit refused. The administrator's password is changed through xhrchangepwpost.jsp,
             // which asks for the old one.
             b["id"] = 1;
             b["username"] = "admin";
             b["roles"] = "admin";
             b["password"] = "Other-Pw-4";
         })},
        {"new user of a taken name", "xhrnewusersset.jsp", newUser("ops")},
        {"new user named as the administrator", "xhrnewusersset.jsp", newUser("admin")},
        {"new user of an unknown role", "xhrnewusersset.jsp", newUser("eve", "root")},
        {"new user with a blank in the name", "xhrnewusersset.jsp", newUser("e ve")},
        {"new user without a password", "xhrnewusersset.jsp",
         [] {
             Json b = newUser("eve");
             b.erase("password");
             return b;
         }()},
        {"new user with an impossible temperature unit", "xhrnewusersset.jsp",
         [] {
             Json b = newUser("eve");
             b["temperature"] = 2;
             return b;
         }()},
        {"unit member missing", "xhrihidset.jsp", conf([](Json& c) { c.erase("pin_len"); })},
        {"unit work mode 4", "xhrihidset.jsp", conf([](Json& c) { c["work_mode"] = 4; })},
        {"unit PIN of 12 digits", "xhrihidset.jsp", conf([](Json& c) { c["pin_len"] = 12; })},
        {"unit time as text", "xhrihidset.jsp", conf([](Json& c) { c["autolock_time"] = "30"; })},
        {"unit time negative", "xhrihidset.jsp", conf([](Json& c) { c["dooropen_time"] = -1; })},
        {"unit aisle control 3", "xhrihidset.jsp", conf([](Json& c) { c["keypad_enable"] = 3; })},
        {"unit name too long", "xhrihidset.jsp",
         conf([](Json& c) { c["acu_name"] = std::string(40, 'x'); })},
        {"unit settings not an object", "xhrihidset.jsp", {{"conf", "x"}}},
    };
    // The state is compared after each case, so a failure names the case that changed something;
    // later cases then fail too, because "before" is not renewed. The journal is compared once
    // after the loop: a refused write adds no entry.
    const Json before = accountState();
    const std::string journal = journalText();
    for (const Refusal& c : cases) {
        EXPECT_EQ(post(c.page, c.body).status, 400) << c.name;
        EXPECT_EQ(accountState(), before) << c.name;
    }
    EXPECT_EQ(journalText(), journal);
    // The read page serves the settings for "conf", as the first test shows, but refuses "log".
    EXPECT_EQ(post("xhrihidget.jsp", {{"start", 0}, {"end", 0}, {"parameter", "log"}}).status, 400);
}

TEST_F(SimWebUsers, ThePolicyGovernsEveryNewPassword)
{
    // The policy value is 15, so all four character rules apply, with lengths from 8 to 16. The
    // first four passwords below have a fitting length and lack one kind of character apiece.
    // "Sh-0rt" has 6 characters and "Far-Too-Long-Pass-1" has 19. "Good-Pass-1" has 11 and one of
    // every kind.
    ASSERT_EQ(
        post("xhrpwpolicyset.jsp",
             {{"pswpolicy", 1 | 2 | 4 | 8}, {"pswminlen", 8}, {"pswmaxlen", 16}, {"pswaging", 90}})
            .status,
        200);
    EXPECT_EQ(m_device.snapshot()["passwordPolicy"]["pswpolicy"], 15);
    const std::vector<std::pair<std::string, int>> passwords = {
        {"nouppercase-1!", 400}, {"NOLOWERCASE-1!", 400}, {"No-Digits-Here", 400},
        {"NoSpecial123", 400},   {"Sh-0rt", 400},         {"Far-Too-Long-Pass-1", 400},
        {"Good-Pass-1", 200},
    };
    // The same name is used for each password, which works because just the last one is accepted.
    // An accepted password earlier in the list would make the later rows fail with 400 for a taken
    // name instead of for the policy.
    for (const auto& [password, status] : passwords)
        EXPECT_EQ(post("xhrnewusersset.jsp", newUser("eve", "user", password)).status, status)
            << password;
    EXPECT_EQ(post("xhredituserpost.jsp", edit([](Json& b) { b["password"] = "weak"; })).status,
              400);
    // The mask is no new password: an edit that carries it back keeps the stored one.
    EXPECT_EQ(post("xhredituserpost.jsp", edit([](Json&) {})).status, 200);
    // The mask has no letter and no digit, so it would fail the policy in force if it were checked
    // as a new password. The 200 above and this login show that it is recognised first and the
    // stored password kept.
    EXPECT_EQ(loginStatus("ops", "Ops-Pw-2"), 200);
}

TEST_F(SimWebUsers, AccountChangesAreKeptAndJournaledWithoutAPassword)
{
    ASSERT_EQ(post("xhrnewusersset.jsp", newUser("eve", "admin", "Eve-Secret-5")).status, 200);
    ASSERT_EQ(post("xhredituserpost.jsp", edit([](Json& b) {
                       b["password"] = "Ops-Secret-6";
                       b["roles"] = "admin";
                       b["active"] = false;
                   }))
                  .status,
              200);
    ASSERT_EQ(post("xhredituserpost.jsp", edit([](Json& b) {
                       b["id"] = 1;
                       b["username"] = "admin";
                       b["roles"] = "admin";
                       b["email"] = "noc@example.com";
                   }))
                  .status,
              200);
    ASSERT_EQ(post("xhrchangepwpost.jsp",
                   {{"oldpassword", "Admin-Pw-1"}, {"newpassword", "Admin-Secret-7"}})
                  .status,
              200);
    m_cookie = login("admin", "Admin-Secret-7"); // the change ended the session

    const Json users = read("xhrusersgetgrid.jsp");
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0]["email"], "noc@example.com");
    EXPECT_EQ(users[1]["roles"], "admin");
    EXPECT_EQ(users[1]["active"], false);
    EXPECT_EQ(users[2]["username"], "eve");
    EXPECT_EQ(users[2]["id"], 3);
    EXPECT_EQ(users[2]["roles"], "admin");

    EXPECT_EQ(loginStatus("admin", "Admin-Pw-1"), 401);
    EXPECT_EQ(loginStatus("admin", "Admin-Secret-7"), 200);
    EXPECT_EQ(loginStatus("ops", "Ops-Secret-6"), 401) << "the account is off";
    EXPECT_EQ(loginStatus("eve", "Eve-Secret-5"), 200);
    EXPECT_NE(m_device.snapshot()["eventLog"].back().get<std::string>().find(
                  "User eve of group admin from host"),
              std::string::npos);

    ASSERT_EQ(post("xhrusersdel.jsp", {{"username", "eve"}}).status, 200);
    EXPECT_EQ(loginStatus("eve", "Eve-Secret-5"), 401);
    EXPECT_EQ(read("xhrusersgetgrid.jsp").size(), 2u);

    const std::string journal = journalText();
    for (const char* secret : {"Eve-Secret-5", "Ops-Secret-6", "Admin-Secret-7", "Admin-Pw-1"})
        EXPECT_EQ(journal.find(secret), std::string::npos) << secret;
    EXPECT_NE(journal.find(R"("page":"xhrchangepwpost.jsp","user":"admin","passwordChanged":true)"),
              std::string::npos)
        << journal;
}

// A password change or the deletion of an account ends that account's sessions, the
// asking one included, and no other; with the setting off every session stays.
TEST_F(SimWebUsers, AChangedOrDeletedAccountLosesItsSessionsUnlessTheSettingKeepsThem)
{
    struct Case
    {
        const char* what;
        const char* page;
        Json body;
        bool asksAsOps; // the asking session is one of ops', else the administrator's
        const char* account;
    };
    const std::vector<Case> cases = {
        {"the administrator's password",
         "xhrchangepwpost.jsp",
         {{"oldpassword", "Admin-Pw-1"}, {"newpassword", "Admin-Secret-7"}},
         false,
         "admin"},
        {"ops's own password", "xhredituserpost.jsp",
         edit([](Json& b) { b["password"] = "Ops-Secret-6"; }), true, "ops"},
        {"ops deleted", "xhrusersdel.jsp", {{"username", "ops"}}, false, "ops"},
    };
    for (const bool ends : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (ends ? ", sessions end" : ", sessions stay"));
            m_device.withState([&](Json& s) {
                s = sim::defaultState("127.0.0.10");
                s["restApi"] = true;
                s["password"] = "Admin-Pw-1";
                s["users"] = Json::array({{{"username", "ops"}, {"password", "Ops-Pw-2"}}});
                s["web"]["accountChangeEndsSessions"] = ends;
            });
            const long long admin = login("admin", "Admin-Pw-1");
            const long long ops = login("ops", "Ops-Pw-2");
            const long long opsAgain = login("ops", "Ops-Pw-2");
            const WebAnswer answer = post(c.page, [&] {
                Json body = c.body;
                body["cookie"] = c.asksAsOps ? ops : admin;
                return body;
            }());
            ASSERT_EQ(answer.status, 200) << answer.body;
            const std::string changed = c.account;
            for (const auto& [cookie, owner] :
                 {std::pair{admin, "admin"}, std::pair{ops, "ops"}, std::pair{opsAgain, "ops"}}) {
                const bool ended = ends && owner == changed;
                EXPECT_EQ(post("xhrusersgetgrid.jsp", {{"cookie", cookie}}).status,
                          ended ? 401 : 200)
                    << owner;
            }
            const Json last = m_device.journal().back();
            EXPECT_EQ(last.value("sessionsEnded", false), ends) << last.dump();
        }
    }
}

// A PDU may keep web logins out of its event log; the login itself is the same.
TEST_F(SimWebUsers, LoginsReachTheEventLogUnlessThePduKeepsThemOut)
{
    for (const bool logs : {true, false}) {
        m_device.withState([&](Json& s) {
            s["eventLog"] = Json::array({"System started"});
            s["web"]["logsWebLogins"] = logs;
        });
        login("ops", "Ops-Pw-2");
        const Json log = m_device.snapshot()["eventLog"];
        EXPECT_EQ(log.size(), logs ? 2u : 1u) << log;
        EXPECT_EQ(log.back().get<std::string>().starts_with("User ops of group user from host"),
                  logs);
    }
}

TEST_F(SimWebUsers, PolicyAndUnitWritesAreKeptWithTheirChangesJournaled)
{
    // Sets all four members, but the journal check below expects just pswpolicy: an entry lists
    // the members whose value differs from before, and 4, 32 and 0 were already in force.
    ASSERT_EQ(post("xhrpwpolicyset.jsp",
                   {{"pswpolicy", 5}, {"pswminlen", 4}, {"pswmaxlen", 32}, {"pswaging", 0}})
                  .status,
              200);
    EXPECT_EQ(read("xhrpwpolicyget.jsp")["pswpolicy"], 5);
    ASSERT_EQ(post("xhrihidset.jsp", conf([](Json& c) {
                       c["work_mode"] = 3;
                       c["pin_len"] = 6;
                       c["acu_name"] = "Row 4";
                   }))
                  .status,
              200);
    const Json unit = read("xhrihidget.jsp", {{"start", 0}, {"end", 0}, {"parameter", "conf"}});
    EXPECT_EQ(unit["work_mode"], 3);
    EXPECT_EQ(unit["pin_len"], 6);
    EXPECT_EQ(m_device.snapshot()["rackAccess"]["acu_name"], "Row 4");

    Json web = Json::array();
    // Logins are journaled on the web channel too; entries without "changed" are skipped, which
    // leaves the two writes in the order they were made.
    for (const Json& entry : m_device.journal())
        if (entry["channel"] == "web" && entry.contains("changed"))
            web.push_back(entry["changed"]);
    EXPECT_EQ(web, Json::array({{{"pswpolicy", 5}},
                                {{"pin_len", 6}, {"acu_name", "Row 4"}, {"work_mode", 3}}}));
}

// Over the real services: what the web pages do to the accounts is what SSH and FTPS
// check at their next login.
TEST(SimAccounts, TheWebPagesGovernTheNextLoginOverSshFtpsAndTheWeb)
{
    SimFleetOptions options;
    options.fleet = SimJson::array({{{"address", "127.0.0.10"}, {"restApi", true}}});
    SimFleet fleet(options);
    const std::string web = "http://127.0.0.10/";
    auto postJson = [&](const std::string& page, const SimJson& body) {
        return jsonCurl({"-o", "/dev/null", "-w", "%{http_code}", "-d", body.dump(), web + page})
            .out;
    };
    auto webLogin = [&](const std::string& user, const std::string& password) {
        return jsonCurl({"-d",
                         SimJson{{"cookie", 0}, {"username", user}, {"password", password}}.dump(),
                         web + "xhrlogin.jsp"})
            .out;
    };
    auto sshStatus = [](const std::string& user, const std::string& password) {
        ShellClient shell;
        return shell.open("127.0.0.10", user, password);
    };
    auto ftpsStatus = [](const std::string& user, const std::string& password) {
        return curl({"--ssl-reqd", "-k", "-u", user + ":" + password, "-l", "ftp://127.0.0.10/"})
            .status;
    };
    const SimJson answer = SimJson::parse(webLogin("admin", "admin"));
    long long cookie = answer.at("cookie").get<long long>();

    ASSERT_EQ(
        postJson("xhrchangepwpost.jsp",
                 {{"cookie", cookie}, {"oldpassword", "admin"}, {"newpassword", "Rotated-8"}}),
        "200");
    EXPECT_EQ(sshStatus("admin", "admin"), -2);
    EXPECT_EQ(sshStatus("admin", "Rotated-8"), 0);
    EXPECT_EQ(ftpsStatus("admin", "admin"), 67);
    EXPECT_EQ(ftpsStatus("admin", "Rotated-8"), 0);
    EXPECT_EQ(webLogin("admin", "admin").find("cookie"), std::string::npos);
    EXPECT_EQ(postJson("xhrusersgetgrid.jsp", {{"cookie", cookie}}), "401")
        << "the change ended the session";
    cookie = SimJson::parse(webLogin("admin", "Rotated-8")).at("cookie").get<long long>();

    SimJson user = newUser("tech", "user", "Tech-Pw-9");
    user["cookie"] = cookie;
    ASSERT_EQ(postJson("xhrnewusersset.jsp", user), "200");
    EXPECT_EQ(sshStatus("tech", "Tech-Pw-9"), 0);
    EXPECT_EQ(ftpsStatus("tech", "Tech-Pw-9"), 0);
    ASSERT_EQ(postJson("xhrusersdel.jsp", {{"cookie", cookie}, {"username", "tech"}}), "200");
    EXPECT_EQ(sshStatus("tech", "Tech-Pw-9"), -2);
    EXPECT_EQ(ftpsStatus("tech", "Tech-Pw-9"), 67);
    EXPECT_EQ(webLogin("tech", "Tech-Pw-9").find("cookie"), std::string::npos);
}

} // namespace
} // namespace ostrel::test
