// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The e-mail, SNMP trap receiver, event rule and power-share pages over one device's
// state: what they show, what a good write changes and journals, and that every kind of
// bad write is refused with the state left as it was.

#include "pduState.h"
#include "simDevice.h"
#include "support/simFleet.h"
#include "webPages.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel::test {
namespace {

using sim::Json;
using sim::WebAnswer;

// Drives the notification and power-share pages of a newly built two-PDU device, calling the page
// handler directly with a cookie from a real login. Tests read a page, alter the object, post it
// back and compare the stored state and the journal. The pages and the state differ in form: flags
// may travel as 1 or 0 but are stored as booleans, and passwords are shown masked. Several tests
// write more than once to the same device, so the order of their steps matters.
class SimNotifyPages : public ::testing::Test
{
protected:
    SimNotifyPages()
    {
        // Set before login() so that the first request already finds the flag on.
        m_device.withState([](Json& state) { state["restApi"] = true; });
        m_cookie = login();
    }

    // Sends the body as given, without a cookie and without judging the status. Use it where an
    // answer other than 200 is expected.
    WebAnswer post(const std::string& page, const Json& body)
    {
        return sim::answerWebRequest(m_device, {page, body.dump(), "127.0.0.1"});
    }
    // The page's answer to the cookie and `fields`.
    Json read(const std::string& page, Json fields = Json::object())
    {
        // `fields` is the function's own copy, so shared constants such as kTrapRequest can be
        // passed in and are never altered.
        fields["cookie"] = m_cookie;
        WebAnswer answer = post(page, fields);
        EXPECT_EQ(answer.status, 200) << page << " " << answer.body;
        // A body that is not JSON gives a discarded value here and does not throw.
        return Json::parse(answer.body, nullptr, false);
    }
    // Adds the cookie to a copy, so the same object can be edited and posted again, as the
    // bad-write test does.
    int write(const std::string& page, Json body)
    {
        body["cookie"] = m_cookie;
        return post(page, body).status;
    }
    long long login()
    {
        WebAnswer answer =
            post("xhrlogin.jsp", {{"cookie", 0}, {"username", "admin"}, {"password", "admin"}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        return Json::parse(answer.body).at("cookie").get<long long>();
    }
    Json state() { return m_device.snapshot(); }
    // Valid only once something has been journaled, as back() on an empty array is undefined. A
    // refused write adds nothing, so this would then return the entry of an earlier one.
    Json lastWrite() { return m_device.journal().back(); }
    void change(const std::function<void(Json&)>& fn) { m_device.withState(fn); }

    // Declared ahead of m_device, which uses the path while it is being built and must be gone
    // before the directory is.
    TempDir m_dir;
    sim::SimDevice m_device{"127.0.0.10", sim::defaultState("127.0.0.10", 2, "2.3.27", 8),
                            m_dir.path() / "keys"};
    long long m_cookie = 0;
};

// The trap receiver list is asked for by this request type. It must stay above kBadWrites, which
// copies it while the file's constants are initialised in order.
const Json kTrapRequest = {{"req_type", "v1_trap_server"}};

TEST_F(SimNotifyPages, ReadPagesShowTheStoredSettingsInTheirWireForm)
{
    change([](Json& s) {
        s["email"]["server"]["password"] = "Smtp-Secret-1";
        s["email"]["server"]["chkreqauth"] = true;
        s["email"]["receivers"][1] = {{"address", "ops@example.com"}, {"enable", true}};
        s["chain"][1]["powerShare"] = true;
    });
    // Compared as a whole, so an extra member would fail too. The stored flag true appears as 1,
    // and the stored password appears only as eight asterisks.
    const Json server = read("xhrsmtpget.jsp");
    EXPECT_EQ(server, Json({{"servername", ""},
                            {"port", 25},
                            {"senderemail", ""},
                            {"chkreqauth", 1},
                            {"username", ""},
                            {"password", "********"},
                            {"nosendingretries", 3},
                            {"timeintervalforretries", 10}}));

    // The list has five places whether used or not. Its enable flags are booleans here, unlike
    // chkreqauth on the server page, which is a number.
    const Json receivers = read("smtp_get")["receivers"];
    ASSERT_EQ(receivers.size(), 5u);
    EXPECT_EQ(receivers[1], Json({{"address", "ops@example.com"}, {"enable", true}}));
    EXPECT_EQ(receivers[0]["enable"], false);

    const Json traps = read("xhrsnmpget.jsp", kTrapRequest)["v1_trap_servers"];
    ASSERT_EQ(traps.size(), 5u);
    EXPECT_EQ(
        traps[0],
        Json({{"name", ""}, {"host", ""}, {"comm", "public"}, {"port", 162}, {"enable", false}}));

    const Json rules = read("xhrevtruleget.jsp");
    EXPECT_EQ(rules["RACK"], 0x10001);
    // Equal counts tie the page to the state, so a rule that is stored but not shown is noticed
    // without listing them all.
    EXPECT_EQ(rules.size(), state()["eventRules"].size());

    // pduid counts from 1, so 2 is chain[1], the PDU patched above. With two PDUs in the chain, 3
    // is out of range and gets 400.
    EXPECT_EQ(read("xhrpowershareget.jsp", {{"pduid", 2}}),
              Json({{"pduid", 2}, {"powersharefunc", 1}}));
    EXPECT_EQ(read("xhrpowershareget.jsp", {{"pduid", 1}})["powersharefunc"], 0);
    EXPECT_EQ(post("xhrpowershareget.jsp", {{"cookie", m_cookie}, {"pduid", 3}}).status, 400);

    // Takes effect on the next request without a new login, and turns the flags of both lists into
    // 1 and 0.
    change([](Json& s) { s["web"]["flagsAsNumbers"] = true; });
    EXPECT_EQ(read("smtp_get")["receivers"][1]["enable"], 1);
    EXPECT_EQ(read("xhrsnmpget.jsp", kTrapRequest)["v1_trap_servers"][0]["enable"], 0);
}

TEST_F(SimNotifyPages, SmtpAccountWriteKeepsAMaskedPasswordAndJournalsOnlyThatOneChanged)
{
    change([](Json& s) { s["email"]["server"]["password"] = "Smtp-Secret-1"; });
    // What comes back holds the mask in place of the password, so posting this object is what a
    // client does when it leaves the password alone.
    Json account = read("xhrsmtpget.jsp");
    account["servername"] = "mail.example.com";
    account["port"] = 587;
    account["chkreqauth"] = 1;
    ASSERT_EQ(write("xhrsetsmtppost.jsp", account), 200);
    Json stored = state()["email"]["server"];
    EXPECT_EQ(stored["servername"], "mail.example.com");
    EXPECT_EQ(stored["port"], 587);
    EXPECT_EQ(stored["chkreqauth"], true);
    EXPECT_EQ(stored["password"], "Smtp-Secret-1") << "the mask posted back keeps it";
    EXPECT_EQ(lastWrite()["page"], "xhrsetsmtppost.jsp");
    // Journaled in stored form: chkreqauth was posted as 1 but appears as true. The members posted
    // back unchanged are left out.
    EXPECT_EQ(lastWrite()["changed"],
              Json({{"servername", "mail.example.com"}, {"port", 587}, {"chkreqauth", true}}));
    EXPECT_FALSE(lastWrite().contains("changedSecrets"));

    // The rest of the object equals what the first write stored. The password is therefore the
    // only change, and "changed" must be empty while "changedSecrets" gives its name without its
    // value.
    account["password"] = "Smtp-Secret-2";
    ASSERT_EQ(write("xhrsetsmtppost.jsp", account), 200);
    EXPECT_EQ(state()["email"]["server"]["password"], "Smtp-Secret-2");
    EXPECT_EQ(lastWrite()["changedSecrets"], Json::array({"password"}));
    EXPECT_TRUE(lastWrite()["changed"].empty());
    // Searches the whole journal for the part both passwords share, so a leak of the old or the
    // new one would be found.
    EXPECT_EQ(m_device.journal().dump().find("Smtp-Secret"), std::string::npos);
}

TEST_F(SimNotifyPages, ListWritesReplaceEveryEntryAndJournalTheChangedOnes)
{
    Json receivers = read("smtp_get");
    // Replaces the third place only, while the whole list of five is posted back. The journal must
    // then hold a single item, with "entry" as the index from 0, so 2.
    receivers["receivers"][2] = {{"address", "noc@example.com"}, {"enable", true}};
    ASSERT_EQ(write("smtp_set", receivers), 200);
    EXPECT_EQ(state()["email"]["receivers"][2]["address"], "noc@example.com");
    EXPECT_EQ(lastWrite()["receivers"],
              Json::array({{{"changed", {{"address", "noc@example.com"}, {"enable", true}}},
                            {"entry", 2}}}));

    Json traps = read("xhrsnmpget.jsp", kTrapRequest);
    traps["v1_trap_servers"][1] = {{"name", "nms"},
                                   {"host", "127.0.0.21"},
                                   {"comm", "Trap-Secret"},
                                   {"port", 1162},
                                   {"enable", true}};
    ASSERT_EQ(write("xhrsnmppost.jsp", traps), 200);
    const Json stored = state()["snmp"]["v1TrapServers"];
    // The whole entry can be compared directly because trap receivers are stored with the same
    // member names and value types as they are posted.
    EXPECT_EQ(stored[1], traps["v1_trap_servers"][1]);
    EXPECT_EQ(stored[0]["comm"], "public");
    const Json journaled = lastWrite()["v1TrapServers"];
    ASSERT_EQ(journaled.size(), 1u);
    EXPECT_EQ(journaled[0]["entry"], 1);
    EXPECT_EQ(journaled[0]["changedSecrets"], Json::array({"comm"}));
    EXPECT_EQ(m_device.journal().dump().find("Trap-Secret"), std::string::npos);

    // `receivers` was read before this switch and still has booleans in its other places. The post
    // thus mixes both forms, and the 0 must still be stored as false.
    change([](Json& s) { s["web"]["flagsAsNumbers"] = true; });
    receivers["receivers"][2]["enable"] = 0;
    ASSERT_EQ(write("smtp_set", receivers), 200) << "that PDU takes 1/0 as well";
    EXPECT_EQ(state()["email"]["receivers"][2]["enable"], false);
}

TEST_F(SimNotifyPages, EventRuleAndPowerShareWritesChangeOnlyWhatTheyName)
{
    Json rules = read("xhrevtruleget.jsp");
    // Adds bits 17 and 18 to the 0x10001 that the rule starts with. All rules are posted back, yet
    // only RACK may show up as changed, and DOOR keeps its 0x30001.
    rules["RACK"] = 0x70001;
    ASSERT_EQ(write("xhrevtruleset.jsp", rules), 200);
    EXPECT_EQ(state()["eventRules"]["RACK"], 0x70001);
    EXPECT_EQ(state()["eventRules"]["DOOR"], 0x30001);
    EXPECT_EQ(lastWrite()["changed"], Json({{"RACK", 0x70001}}));

    ASSERT_EQ(write("xhrpowershareset.jsp", {{"pduid", 2}, {"powersharefunc", 1}}), 200);
    EXPECT_EQ(state()["chain"][1]["powerShare"], true);
    EXPECT_EQ(state()["chain"][0]["powerShare"], false);
    // Checks the full entry, so no further member can slip in. The time cannot be known beforehand
    // and is copied from the entry itself.
    EXPECT_EQ(lastWrite(), Json({{"channel", "web"},
                                 {"time", lastWrite()["time"]},
                                 {"page", "xhrpowershareset.jsp"},
                                 {"pduid", 2},
                                 {"powerShare", true}}));

    // The same pduid 2 was accepted just above, so the refusal comes from this flag alone.
    change([](Json& s) { s["settling"] = true; });
    EXPECT_EQ(write("xhrpowershareset.jsp", {{"pduid", 2}, {"powersharefunc", 0}}), 400)
        << "a settling chain shows only PDU 1";
}

// One faulty write: read a good object from readPage, let spoil break it, and post it to
// writePage.
struct BadWrite
{
    const char* name;
    const char* readPage;
    // What the read page needs besides the cookie, such as the request type for traps or the pduid
    // for power share.
    Json readFields;
    const char* writePage;
    std::function<void(Json&)> spoil;
};

// These constants must be defined before kBadWrites, whose entries copy them during
// initialisation.
const Json kNoFields = Json::object();
const Json kPdu1 = {{"pduid", 1}};

// Where the type is the fault, the value is otherwise good: "65537" is 0x10001, the rule's own
// default, as text. Flags are strict in both directions: the SMTP account and power share refuse
// true, while the recipient list refuses 1 as long as flagsAsNumbers is not set. 0x80000 is bit
// 19, one above the highest bit in the accepted 0x70001.
const std::vector<BadWrite> kBadWrites = {
    {"smtp without port", "xhrsmtpget.jsp", kNoFields, "xhrsetsmtppost.jsp",
     [](Json& o) { o.erase("port"); }},
    {"smtp port as text", "xhrsmtpget.jsp", kNoFields, "xhrsetsmtppost.jsp",
     [](Json& o) { o["port"] = "25"; }},
    {"smtp port 0", "xhrsmtpget.jsp", kNoFields, "xhrsetsmtppost.jsp",
     [](Json& o) { o["port"] = 0; }},
    {"smtp port 65536", "xhrsmtpget.jsp", kNoFields, "xhrsetsmtppost.jsp",
     [](Json& o) { o["port"] = 65536; }},
    {"smtp retries -1", "xhrsmtpget.jsp", kNoFields, "xhrsetsmtppost.jsp",
     [](Json& o) { o["nosendingretries"] = -1; }},
    {"smtp auth as true", "xhrsmtpget.jsp", kNoFields, "xhrsetsmtppost.jsp",
     [](Json& o) { o["chkreqauth"] = true; }},
    {"smtp auth 2", "xhrsmtpget.jsp", kNoFields, "xhrsetsmtppost.jsp",
     [](Json& o) { o["chkreqauth"] = 2; }},
    {"smtp sender no address", "xhrsmtpget.jsp", kNoFields, "xhrsetsmtppost.jsp",
     [](Json& o) { o["senderemail"] = "pdu at example.com"; }},
    {"smtp server no host", "xhrsmtpget.jsp", kNoFields, "xhrsetsmtppost.jsp",
     [](Json& o) { o["servername"] = "mail server"; }},
    {"smtp password as number", "xhrsmtpget.jsp", kNoFields, "xhrsetsmtppost.jsp",
     [](Json& o) { o["password"] = 1234; }},
    {"recipients shorter", "smtp_get", kNoFields, "smtp_set",
     [](Json& o) { o["receivers"].erase(4); }},
    {"recipients longer", "smtp_get", kNoFields, "smtp_set",
     [](Json& o) { o["receivers"].push_back(o["receivers"][0]); }},
    {"recipient without enable", "smtp_get", kNoFields, "smtp_set",
     [](Json& o) { o["receivers"][3].erase("enable"); }},
    {"recipient enable 1", "smtp_get", kNoFields, "smtp_set",
     [](Json& o) { o["receivers"][3]["enable"] = 1; }},
    {"recipient enable as text", "smtp_get", kNoFields, "smtp_set",
     [](Json& o) { o["receivers"][3]["enable"] = "true"; }},
    {"recipient no address", "smtp_get", kNoFields, "smtp_set",
     [](Json& o) { o["receivers"][0]["address"] = "ops@"; }},
    {"no recipient list", "smtp_get", kNoFields, "smtp_set",
     [](Json& o) { o["receivers"] = Json::object(); }},
    {"trap port 70000", "xhrsnmpget.jsp", kTrapRequest, "xhrsnmppost.jsp",
     [](Json& o) { o["v1_trap_servers"][0]["port"] = 70000; }},
    {"trap without comm", "xhrsnmpget.jsp", kTrapRequest, "xhrsnmppost.jsp",
     [](Json& o) { o["v1_trap_servers"][0].erase("comm"); }},
    {"trap host 999.1.1.1", "xhrsnmpget.jsp", kTrapRequest, "xhrsnmppost.jsp",
     [](Json& o) { o["v1_trap_servers"][0]["host"] = "999.1.1.1"; }},
    {"traps shorter", "xhrsnmpget.jsp", kTrapRequest, "xhrsnmppost.jsp",
     [](Json& o) { o["v1_trap_servers"].erase(0); }},
    {"traps bad, users good", "xhrsnmpget.jsp", kTrapRequest, "xhrsnmppost.jsp",
     [](Json& o) {
         // Only the trap list is bad. The user list beside it is valid and carries a real change,
         // so a page that stored one list before checking the other would be caught by the state
         // comparison.
         o["v1_trap_servers"][0]["enable"] = "on";
         o["v1_users"] = sim::defaultState("127.0.0.10")["snmp"]["v1Users"];
         o["v1_users"][1]["name"] = "ops";
     }},
    {"rule missing", "xhrevtruleget.jsp", kNoFields, "xhrevtruleset.jsp",
     [](Json& o) { o.erase("DOOR"); }},
    {"rule unknown", "xhrevtruleget.jsp", kNoFields, "xhrevtruleset.jsp",
     [](Json& o) { o["ZZZZ"] = 0; }},
    {"rule as text", "xhrevtruleget.jsp", kNoFields, "xhrevtruleset.jsp",
     [](Json& o) { o["RACK"] = "65537"; }},
    {"rule as fraction", "xhrevtruleget.jsp", kNoFields, "xhrevtruleset.jsp",
     [](Json& o) { o["RACK"] = 1.5; }},
    {"rule with unknown bits", "xhrevtruleget.jsp", kNoFields, "xhrevtruleset.jsp",
     [](Json& o) { o["RACK"] = 0x80000; }},
    {"power share pduid 0", "xhrpowershareget.jsp", kPdu1, "xhrpowershareset.jsp",
     [](Json& o) { o["pduid"] = 0; }},
    {"power share pduid 3", "xhrpowershareget.jsp", kPdu1, "xhrpowershareset.jsp",
     [](Json& o) { o["pduid"] = 3; }},
    {"power share pduid as text", "xhrpowershareget.jsp", kPdu1, "xhrpowershareset.jsp",
     [](Json& o) { o["pduid"] = "1"; }},
    {"power share as true", "xhrpowershareget.jsp", kPdu1, "xhrpowershareset.jsp",
     [](Json& o) { o["powersharefunc"] = true; }},
    {"power share 2", "xhrpowershareget.jsp", kPdu1, "xhrpowershareset.jsp",
     [](Json& o) { o["powersharefunc"] = 2; }},
    {"power share missing", "xhrpowershareget.jsp", kPdu1, "xhrpowershareset.jsp",
     [](Json& o) { o.erase("powersharefunc"); }},
};

// The faults are checked one at a time, each against a fresh read of its page.
TEST_F(SimNotifyPages, EveryKindOfBadWriteIsRefusedAndChangesNothing)
{
    for (const BadWrite& c : kBadWrites) {
        Json object = read(c.readPage, c.readFields);
        // Posting the untouched object first proves that a later 400 comes from the spoiling and
        // not from the object. This write is accepted and may itself alter the journal, so the
        // snapshot and the count are taken after it.
        ASSERT_EQ(write(c.writePage, object), 200) << c.name << ": the object as read is good";
        const Json before = state();
        const std::size_t journaled = m_device.journal().size();
        c.spoil(object);
        EXPECT_EQ(write(c.writePage, object), 400) << c.name;
        // A refused write must leave no partial change, even where other members of the same
        // object were valid.
        EXPECT_EQ(state(), before) << c.name;
        EXPECT_EQ(m_device.journal().size(), journaled) << c.name;
    }
}

} // namespace
} // namespace ostrel::test
