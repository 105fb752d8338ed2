// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The system information, network, date and time and syslog pages over one device's
// state: what the read pages show, what a valid write keeps and journals, and that every
// kind of bad write is refused without a trace.

#include "pduState.h"
#include "simDevice.h"
#include "support/processRunner.h"
#include "webPages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

using sim::Json;

// Expected values in the tests below are derived from this address, so a change here must be
// carried into them: the MAC 02:00:7f:00:00:0a ends in 127, 0, 0, 10 written in hex, and the host
// name pdu-127-0-0-10 spells out the same octets.
constexpr const char* kAddress = "127.0.0.10";

// Gives each test a newly built two-PDU device with a web login already made. Requests go straight
// to the page handler in this process, and the tests judge the result by the answer's status, the
// device's state and its journal. Cases looped over inside one test share the device, so a case
// starts from whatever the ones before it left stored.
class SimConfigPages : public ::testing::Test
{
protected:
    SimConfigPages()
    {
        // The members are already built when this body runs. The flag goes in before login() so
        // that the very first request meets a device that has it set.
        m_device.withState([](Json& state) { state["restApi"] = true; });
        m_cookie = login();
    }

    // Adds no cookie of its own, which lets a test post without one and check for the 401.
    sim::WebAnswer post(const std::string& page, const Json& body)
    {
        return sim::answerWebRequest(m_device, {page, body.dump(), "127.0.0.1"});
    }
    // Posts cookie 0 because no session exists yet. A body that is not JSON, or that has no
    // cookie, throws here, and GoogleTest reports that as a failure of the test being set up.
    long long login()
    {
        const sim::WebAnswer answer =
            post("xhrlogin.jsp", {{"cookie", 0}, {"username", "admin"}, {"password", "admin"}});
        return Json::parse(answer.body).at("cookie").get<long long>();
    }
    Json read(const std::string& page)
    {
        const sim::WebAnswer answer = post(page, {{"cookie", m_cookie}});
        EXPECT_EQ(answer.status, 200) << page << " " << answer.body;
        // With exceptions turned off, a malformed body becomes a discarded value instead of a
        // throw. The status check above is an EXPECT because the ASSERT macros cannot be used in a
        // function that returns a value.
        return Json::parse(answer.body, nullptr, false);
    }
    // The object as the tool posts it back: the system information's chain entries keep
    // only their writable members.
    Json writeForm(const std::string& readPage)
    {
        Json form = read(readPage);
        // The other read pages' answers are posted back just as they were read. Here the identity
        // members have to go, since a write that carries one is refused, as the "identity posted
        // back" case shows.
        if (readPage == "sys_info_get.jsp")
            for (Json& entry : form["pdu"])
                for (const char* identity :
                     {"pdu_id", "firmware_version", "serial_number", "part_number", "model"})
                    entry.erase(identity);
        return form;
    }
    // Takes the object by value, so the cookie is added to a copy and the caller's form stays
    // without it.
    int write(const std::string& page, Json object)
    {
        object["cookie"] = m_cookie;
        return post(page, object).status;
    }
    Json state() { return m_device.snapshot(); }
    // Needs at least one entry, because back() on an empty array is undefined. Call it after a
    // write that was accepted.
    Json lastJournalEntry() { return m_device.journal().back(); }
    // Edits the state directly, past the pages and their checks, to set up what a test needs.
    void change(const std::function<void(Json&)>& fn) { m_device.withState(fn); }

    // Must stay declared before m_device: the device's initialiser uses this path, and members are
    // destroyed in reverse order, so the directory outlives the device.
    TempDir m_dir;
    sim::SimDevice m_device{kAddress, sim::defaultState(kAddress, 2, "2.3.27", 8),
                            m_dir.path() / "keys"};
    long long m_cookie = 0;
};

// Each read page with the page that takes its object back, used to check that both halves want a
// cookie.
const std::vector<std::pair<std::string, std::string>> kPagePairs = {
    {"sys_info_get.jsp", "sys_info_set.jsp"},
    {"xhrnetworkget.jsp", "xhrnetworkset.jsp"},
    {"xhrdatetimeget.jsp", "xhrdatetimepost.jsp"},
    {"xhrsyslogget.jsp", "xhrsyslogpost.jsp"},
};

TEST_F(SimConfigPages, ReadPagesShowTheStateAndItsDefaults)
{
    change([](Json& s) {
        s["network"]["hostName"] = "rack7-pdu";
        s["syslog"]["port"] = 1514;
        s["system"]["rackName"] = "R7";
        s["chain"][1]["coreLocation"] = "Hall B";
        s["chain"][1]["firmware"] = "3.2.0";
        s.erase("clock"); // a patched state without the member falls back to the defaults
    });
    struct Case
    {
        const char* page;
        // JSON pointer into the page's answer. Array positions count from 0 while pdu_id counts
        // from 1, so /pdu/1 is the entry with pdu_id 2.
        const char* pointer;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"xhrnetworkget.jsp", "/hostname", "rack7-pdu"},
        {"xhrnetworkget.jsp", "/ipaddress", kAddress},
        {"xhrnetworkget.jsp", "/ipmode", 1},
        {"xhrnetworkget.jsp", "/macaddress", "02:00:7f:00:00:0a"},
        {"xhrsyslogget.jsp", "/syslogport", 1514},
        {"xhrsyslogget.jsp", "/chksyslog", 0},
        {"sys_info_get.jsp", "/main/rack_name", "R7"},
        {"sys_info_get.jsp", "/main/rack_height", 42},
        {"sys_info_get.jsp", "/pdu/1/core_location", "Hall B"},
        {"sys_info_get.jsp", "/pdu/1/pdu_id", 2},
        {"sys_info_get.jsp", "/pdu/1/firmware_version", "3.2.0"},
        {"sys_info_get.jsp", "/pdu/0/panel_name", "Panel 1"},
        {"xhrdatetimeget.jsp", "/timezone", 2002},
        {"xhrdatetimeget.jsp", "/ipesecondtimeserv", "0.0.0.0"},
        {"xhrdatetimeget.jsp", "/date", "260101"},
    };
    // A member the page leaves out is read as null, which matches none of the expected values, so
    // it shows up as a plain mismatch with the page and pointer named.
    for (const auto& c : cases)
        EXPECT_EQ(read(c.page).value(Json::json_pointer(c.pointer), Json()), c.expected)
            << c.page << c.pointer;
    EXPECT_EQ(read("sys_info_get.jsp")["pdu"].size(), 2u);

    for (const auto& [readPage, writePage] : kPagePairs) {
        // Posted through post() and not read() or write(), as those two would add the cookie.
        EXPECT_EQ(post(readPage, Json::object()).status, 401) << readPage;
        EXPECT_EQ(post(writePage, writeForm(readPage)).status, 401) << writePage;
    }
}

// Each case reads a form, edits it, posts it and then compares both the stored state and the
// newest journal entry.
TEST_F(SimConfigPages, AValidWriteIsKeptAndJournaledWithWhatItChanged)
{
    struct Case
    {
        const char* readPage;
        const char* writePage;
        std::function<void(Json&)> edit;
        // Uses the state's own names, such as /network/ipMode for the page's ipmode. Some entries
        // are values the write must leave alone: /address stays kAddress although
        // /network/ipAddress becomes 127.0.0.99.
        std::vector<std::pair<const char*, Json>> kept; // state pointer, value
        // The journal entry's "changed" object in full, in the page's member names. Members posted
        // back with the value they already had do not belong in it.
        Json changed;
    };
    const std::vector<Case> cases = {
        {"xhrnetworkget.jsp",
         "xhrnetworkset.jsp",
         [](Json& o) {
             o["ipmode"] = 3;
             o["ipaddress"] = "127.0.0.99";
             o["netmask"] = "255.255.255.0";
         },
         {{"/network/ipMode", 3},
          {"/network/ipAddress", "127.0.0.99"},
          {"/network/hostName", "pdu-127-0-0-10"},
          {"/address", kAddress}},
         {{"ipmode", 3}, {"ipaddress", "127.0.0.99"}, {"netmask", "255.255.255.0"}}},
        {"sys_info_get.jsp",
         "sys_info_set.jsp",
         [](Json& o) {
             // The journal drops the "main" level but keeps one item per chain position under
             // "pdu". The first PDU is untouched and gives an empty object, so the second one's
             // core_location still stands at index 1.
             o["main"]["system_name"] = "Lab PDU";
             o["main"]["rack_id"] = 7;
             o["pdu"][1]["core_location"] = "Row 3";
         },
         {{"/system/systemName", "Lab PDU"},
          {"/system/rackId", 7},
          {"/chain/1/coreLocation", "Row 3"},
          {"/chain/1/panelName", "Panel 2"}},
         {{"system_name", "Lab PDU"},
          {"rack_id", 7},
          {"pdu", {Json::object(), {{"core_location", "Row 3"}}}}}},
        // From the time servers the clock takes no date or time, whatever they hold.
        {"xhrdatetimeget.jsp",
         "xhrdatetimepost.jsp",
         [](Json& o) {
             o["radiouserorntp"] = 2;
             o["timezone"] = 1202;
             // Neither value could be stored as a clock setting, yet the write succeeds:
             // /clock/date stays 260101, and date and time are missing from the journaled changes.
             o["date"] = "not a date";
             o["time"] = "";
         },
         {{"/clock/source", 2}, {"/clock/timezone", 1202}, {"/clock/date", "260101"}},
         {{"radiouserorntp", 2}, {"timezone", 1202}}},
        {"xhrdatetimeget.jsp",
         "xhrdatetimepost.jsp",
         [](Json& o) {
             // Depends on the case before it, which left the source at 2, so 1 counts as a change.
             // The time zone 1202 it also left is posted back unchanged and is not journaled.
             o["radiouserorntp"] = 1;
             // 29 February 2024 is a real leap day, the counterpart of the refused 250229 in the
             // next test. The offset below is in seconds: -21600 is six hours behind UTC.
             o["date"] = "240229";
             o["time"] = "235959";
             o["offset"] = -21600;
         },
         {{"/clock/date", "240229"}, {"/clock/time", "235959"}, {"/clock/offset", -21600}},
         {{"radiouserorntp", 1}, {"offset", -21600}, {"date", "240229"}, {"time", "235959"}}},
        {"xhrsyslogget.jsp",
         "xhrsyslogpost.jsp",
         [](Json& o) {
             o["chksyslog"] = 1;
             o["syslogaddr"] = "127.0.0.5";
             o["syslogport"] = 1514;
         },
         {{"/syslog/enable", 1}, {"/syslog/port", 1514}, {"/syslog/facility", 16}},
         {{"chksyslog", 1}, {"syslogaddr", "127.0.0.5"}, {"syslogport", 1514}}},
    };
    for (const auto& c : cases) {
        Json object = writeForm(c.readPage);
        c.edit(object);
        // Stops the test on a refusal, since the newest journal entry would then belong to an
        // earlier case, or there would be none.
        ASSERT_EQ(write(c.writePage, object), 200) << c.writePage;
        const Json now = state();
        for (const auto& [pointer, value] : c.kept)
            EXPECT_EQ(now.value(Json::json_pointer(pointer), Json()), value) << pointer;
        const Json entry = lastJournalEntry();
        EXPECT_EQ(entry["channel"], "web");
        EXPECT_EQ(entry["page"], c.writePage);
        // Compares the whole object, so a member journaled without need fails just as a missing
        // one does.
        EXPECT_EQ(entry["changed"], c.changed) << c.writePage;
    }
}

TEST_F(SimConfigPages, EveryKindOfBadWriteIsRefusedAndChangesNothing)
{
    struct Case
    {
        const char* readPage;
        const char* writePage;
        const char* fault;
        std::function<void(Json&)> edit;
    };
    const std::vector<Case> cases = {
        {"sys_info_get.jsp", "sys_info_set.jsp", "missing main member",
         [](Json& o) { o["main"].erase("contact_name"); }},
        {"sys_info_get.jsp", "sys_info_set.jsp", "rack id as text",
         [](Json& o) { o["main"]["rack_id"] = "12"; }},
        {"sys_info_get.jsp", "sys_info_set.jsp", "text too long",
         [](Json& o) { o["main"]["system_name"] = std::string(65, 'x'); }},
        {"sys_info_get.jsp", "sys_info_set.jsp", "a tab in the location",
         [](Json& o) { o["main"]["contact_location"] = "Hall 3\tRow 4"; }},
        {"sys_info_get.jsp", "sys_info_set.jsp", "a line feed in a panel name",
         [](Json& o) { o["pdu"][1]["panel_name"] = "Panel\n2"; }},
        {"sys_info_get.jsp", "sys_info_set.jsp", "DEL in the name",
         [](Json& o) { o["main"]["system_name"] = "Rack\x7f"; }},
        {"sys_info_get.jsp", "sys_info_set.jsp", "fewer PDUs than the chain",
         [](Json& o) { o["pdu"].erase(1); }},
        {"sys_info_get.jsp", "sys_info_set.jsp", "identity posted back",
         [](Json& o) { o["pdu"][0]["model"] = "OS-8000-8"; }},
        {"sys_info_get.jsp", "sys_info_set.jsp", "entry lacks a writable member",
         [](Json& o) { o["pdu"][1].erase("core_u_position"); }},
        {"sys_info_get.jsp", "sys_info_set.jsp", "unknown top-level member",
         [](Json& o) { o["extra"] = 1; }},
        {"xhrnetworkget.jsp", "xhrnetworkset.jsp", "ipmode 2", [](Json& o) { o["ipmode"] = 2; }},
        {"xhrnetworkget.jsp", "xhrnetworkset.jsp", "ipmode as text",
         [](Json& o) { o["ipmode"] = "1"; }},
        {"xhrnetworkget.jsp", "xhrnetworkset.jsp", "three-part address",
         [](Json& o) { o["ipaddress"] = "127.0.9"; }},
        {"xhrnetworkget.jsp", "xhrnetworkset.jsp", "gappy netmask",
         [](Json& o) { o["netmask"] = "255.0.255.0"; }},
        {"xhrnetworkget.jsp", "xhrnetworkset.jsp", "host name gateway",
         [](Json& o) { o["gateway"] = "router.local"; }},
        {"xhrnetworkget.jsp", "xhrnetworkset.jsp", "missing host name",
         [](Json& o) { o.erase("hostname"); }},
        {"xhrnetworkget.jsp", "xhrnetworkset.jsp", "misspelt member",
         [](Json& o) { o["ipadress"] = o["ipaddress"]; }},
        {"xhrdatetimeget.jsp", "xhrdatetimepost.jsp", "no such time zone",
         [](Json& o) { o["timezone"] = 1; }},
        {"xhrdatetimeget.jsp", "xhrdatetimepost.jsp", "time zone as text",
         [](Json& o) { o["timezone"] = "2002"; }},
        {"xhrdatetimeget.jsp", "xhrdatetimepost.jsp", "clock source 0",
         [](Json& o) { o["radiouserorntp"] = 0; }},
        {"xhrdatetimeget.jsp", "xhrdatetimepost.jsp", "flag as boolean",
         [](Json& o) { o["chkautotimeadjust"] = true; }},
        {"xhrdatetimeget.jsp", "xhrdatetimepost.jsp", "user clock, 29 February 2025",
         [](Json& o) { o["radiouserorntp"] = 1, o["date"] = "250229"; }},
        {"xhrdatetimeget.jsp", "xhrdatetimepost.jsp", "user clock, month 13",
         [](Json& o) { o["radiouserorntp"] = 1, o["date"] = "261301"; }},
        {"xhrdatetimeget.jsp", "xhrdatetimepost.jsp", "user clock, hour 24",
         [](Json& o) { o["radiouserorntp"] = 1, o["time"] = "240000"; }},
        {"xhrdatetimeget.jsp", "xhrdatetimepost.jsp", "user clock, five digits",
         [](Json& o) { o["radiouserorntp"] = 1, o["time"] = "12000"; }},
        {"xhrdatetimeget.jsp", "xhrdatetimepost.jsp", "time server not dotted",
         [](Json& o) { o["ipfirsttimeserv"] = "pool.example"; }},
        {"xhrdatetimeget.jsp", "xhrdatetimepost.jsp", "offset beyond UTC+14",
         [](Json& o) { o["offset"] = 15 * 3600; }},
        {"xhrsyslogget.jsp", "xhrsyslogpost.jsp", "port 0", [](Json& o) { o["syslogport"] = 0; }},
        {"xhrsyslogget.jsp", "xhrsyslogpost.jsp", "port 65536",
         [](Json& o) { o["syslogport"] = 65536; }},
        {"xhrsyslogget.jsp", "xhrsyslogpost.jsp", "port as text",
         [](Json& o) { o["syslogport"] = "514"; }},
        {"xhrsyslogget.jsp", "xhrsyslogpost.jsp", "empty address",
         [](Json& o) { o["syslogaddr"] = ""; }},
    };
    for (const auto& c : cases) {
        Json object = writeForm(c.readPage);
        c.edit(object);
        const Json before = state();
        const std::size_t journalSize = m_device.journal().size();
        EXPECT_EQ(write(c.writePage, object), 400) << c.fault;
        EXPECT_EQ(Json::diff(before, state()), Json::array()) << c.fault;
        EXPECT_EQ(m_device.journal().size(), journalSize) << c.fault;
    }
}

} // namespace
} // namespace ostrel::test
