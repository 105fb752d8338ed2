// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The web API: the page table over one device's state, the HTTP request reader, and
// the pages through curl over HTTP and HTTPS.

#include "pduState.h"
#include "simDevice.h"
#include "support/simFleet.h"
#include "tlsTestSupport.h"
#include "webPages.h"
#include "webServer.h"

#include <gtest/gtest.h>

#include <regex>

#include <sys/socket.h>

namespace ostrel::test {
namespace {

using sim::Json;
using sim::WebAnswer;

// Exercises the web API at three levels. Tests on this fixture call the page table directly
// through post(), shape the device with change() and check it with state(). The reader tests feed
// raw bytes through a socket pair into sim::readHttpRequest() and look at the parsed requests or
// the error status. The network tests start a SimFleet and use curl, which adds the HTTP, HTTPS,
// redirect and content type handling around the same pages. A page other than login needs the
// cookie of a live session, so a test here begins with login() unless it is about logins
// themselves.
class SimWebPages : public ::testing::Test
{
protected:
    SimWebPages()
    {
        // The second PDU gets a firmware version of its own, so that a test can tell whether a
        // page reports each unit of the chain or repeats the first.
        m_device.withState([](Json& state) {
            state["restApi"] = true;
            state["chain"][1]["firmware"] = "3.2.0";
        });
    }

    // Sends the body as given and adds no cookie, so a test can leave it out or send a wrong one.
    // The peer is the address the device records as the requester.
    WebAnswer post(const std::string& page, const Json& body, const std::string& peer = "127.0.0.1")
    {
        return sim::answerWebRequest(m_device, {page, body.dump(), peer});
    }
    Json postJson(const std::string& page, const Json& body)
    {
        WebAnswer answer = post(page, body);
        EXPECT_EQ(answer.status, 200) << page << " " << answer.body;
        return Json::parse(answer.body, nullptr, false);
    }
    long long login(const std::string& peer = "127.0.0.1")
    {
        WebAnswer answer = post(
            "xhrlogin.jsp", {{"cookie", 0}, {"username", "admin"}, {"password", "admin"}}, peer);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return Json::parse(answer.body).at("cookie").get<long long>();
    }
    // Returns a copy: writing to it does not reach the device, so changes go through change().
    Json state() { return m_device.snapshot(); }
    void change(const std::function<void(Json&)>& fn) { m_device.withState(fn); }

    TempDir m_dir;
    // A chain of two PDUs whose outlets end at number 8; the geometry test relies on both numbers.
    sim::SimDevice m_device{"127.0.0.10", sim::defaultState("127.0.0.10", 2, "2.3.27", 8),
                            m_dir.path() / "keys"};
};

const std::vector<std::string> kSessionPages = {
    "xhrlogout.jsp",    "latestetlog.txt", "energy_get",     "xhrgetphasedata",
    "load_segment_get", "sys_info_get",    "xhrsnmpget.jsp", "outlet_control_enable_get",
};

TEST_F(SimWebPages, EveryPageWantsTheCookieOfALiveSession)
{
    const long long cookie = login();
    for (const auto& page : kSessionPages) {
        // req_type is there for xhrsnmpget.jsp, which is asked for its main form; the other pages
        // are served with it in the body too.
        Json withCookie = {{"cookie", cookie}, {"req_type", "main"}};
        EXPECT_EQ(post(page, Json::object()).status, 401) << page;
        // One session exists at this point, so the next number belongs to none. The line after
        // sends the right number as text, which is refused as well: the cookie must be a JSON
        // number.
        EXPECT_EQ(post(page, {{"cookie", cookie + 1}}).status, 401) << page;
        EXPECT_EQ(post(page, {{"cookie", std::to_string(cookie)}}).status, 401) << page;
        // A logout here would end the session that the rest of the loop needs, so it is left until
        // after the loop.
        if (page != "xhrlogout.jsp") {
            EXPECT_EQ(post(page, withCookie).status, 200) << page;
        }
    }
    EXPECT_EQ(post("xhrlogout.jsp", {{"cookie", cookie}, {"timeout", 0}}).status, 200);
    EXPECT_EQ(post("energy_get", {{"cookie", cookie}}).status, 401);
    // The session has already ended, yet the answer is 404 and not 401: an unknown page is noticed
    // before the cookie is checked.
    EXPECT_EQ(post("no_such_page", {{"cookie", cookie}}).status, 404);
}

TEST_F(SimWebPages, RefusedLoginsGive401AndLeaveNoTrace)
{
    struct Case
    {
        const char* name;
        Json body;
        Json faults;
        int status;
    };
    // Credentials that are well formed but refused give 401; a body that lacks the password or is
    // not JSON gives 400. The third row has the right password and is refused by the fault alone.
    const std::vector<Case> cases = {
        {"wrong password", {{"username", "admin"}, {"password", "nimda"}}, Json::object(), 401},
        {"wrong user", {{"username", "root"}, {"password", "admin"}}, Json::object(), 401},
        {"refused channel",
         {{"username", "admin"}, {"password", "admin"}},
         {{"refuseLogin", {"web"}}},
         401},
        {"no password", {{"username", "admin"}}, Json::object(), 400},
        {"not JSON", "{cookie", Json::object(), 400},
    };
    for (const auto& c : cases) {
        // Assigns the whole "faults" object, so the fault of one case does not carry over to the
        // next.
        change([&](Json& s) { s["faults"] = c.faults; });
        // The row that is not JSON holds its raw text in a JSON string. Dumping it would add
        // quotes and turn it into valid JSON, so the text is taken out as it is.
        const std::string body = c.body.is_string() ? c.body.get<std::string>() : c.body.dump();
        EXPECT_EQ(sim::answerWebRequest(m_device, {"xhrlogin.jsp", body, "127.0.0.1"}).status,
                  c.status)
            << c.name;
    }
    EXPECT_TRUE(state()["eventLog"].empty());
    EXPECT_TRUE(state()["web"]["sessions"].empty());
}

// A counted allowance of logins, spent only by logins with the right password.
TEST_F(SimWebPages, LoginsBeyondTheAllowanceAreRefused)
{
    change([](Json& s) { s["faults"] = {{"webLoginsBeforeRefusal", 2}}; });
    const Json wrong = {{"cookie", 0}, {"username", "admin"}, {"password", "nimda"}};
    // The wrong password comes first and must not use up the allowance of 2. Both logins after it
    // succeed, and the third correct one is refused without adding a session.
    EXPECT_EQ(post("xhrlogin.jsp", wrong).status, 401);
    login();
    login();
    const Json right = {{"cookie", 0}, {"username", "admin"}, {"password", "admin"}};
    EXPECT_EQ(post("xhrlogin.jsp", right).status, 401);
    EXPECT_EQ(state()["web"]["sessions"].size(), 2u);
}

TEST_F(SimWebPages, EventLogNamesTheRequesterOfTheLatestLogin)
{
    const long long cookie = login("10.1.2.3");
    WebAnswer log = post("latestetlog.txt", {{"cookie", cookie}});
    EXPECT_EQ(log.contentType, "text/plain");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log.body, match,
                                  std::regex("User admin of .* from host (.*) logged in")));
    EXPECT_EQ(match[1], "10.1.2.3");

    login("10.9.9.9");
    const std::string latest = post("latestetlog.txt", {{"cookie", cookie}}).body;
    ASSERT_TRUE(
        std::regex_search(latest, match, std::regex("User admin of .* from host (.*) logged in")));
    EXPECT_EQ(match[1], "10.9.9.9");

    change([](Json& s) { s["eventLog"] = Json::array(); });
    // Checks that the body starts with this text, since a search from the end limited to position
    // 0 can match nowhere else.
    EXPECT_EQ(post("latestetlog.txt", {{"cookie", cookie}}).body.rfind("No event log found", 0),
              0u);
}

TEST_F(SimWebPages, SwitchesAndFaultsComeBeforeThePage)
{
    struct Case
    {
        const char* name;
        Json patch;
        int status;
    };
    const std::vector<Case> cases = {
        {"REST API off", {{"restApi", false}}, 403},
        {"http401", {{"faults", {{"http401", true}}}}, 401},
        {"http500", {{"faults", {{"http500", true}}}}, 500},
    };
    // Taken before the switches are changed, because logins are refused while they apply. The same
    // status on the login page and on a page with a valid cookie shows that the switch is looked
    // at ahead of both.
    const long long cookie = login();
    for (const auto& c : cases) {
        change([&](Json& s) { s.merge_patch(c.patch); });
        EXPECT_EQ(post("xhrlogin.jsp", {{"username", "admin"}, {"password", "admin"}}).status,
                  c.status)
            << c.name;
        EXPECT_EQ(post("energy_get", {{"cookie", cookie}}).status, c.status) << c.name;
        // Undoes the patch. merge_patch() adds to what is there, so without this the switches of
        // one case would still be set in the next.
        change([](Json& s) {
            s["restApi"] = true;
            s["faults"] = Json::object();
        });
    }
    // The status stays 200 and just the body is spoilt, so a client notices this fault when it
    // parses the answer and not by the status.
    change([](Json& s) { s["faults"]["malformedJson"] = true; });
    WebAnswer broken = post("sys_info_get", {{"cookie", cookie}});
    EXPECT_EQ(broken.status, 200);
    EXPECT_TRUE(Json::parse(broken.body, nullptr, false).is_discarded()) << broken.body;
}

TEST_F(SimWebPages, AFullSessionTableRefusesLoginsUntilASessionEnds)
{
    change([](Json& s) { s["web"]["maxSessions"] = 2; });
    const long long first = login();
    login();
    const std::string credentials = R"({"cookie":0, "username": "admin", "password": "admin"})";
    // Comes from another address than the two open sessions and is still refused: the limit counts
    // the sessions of the device as a whole.
    WebAnswer refused = sim::answerWebRequest(m_device, {"xhrlogin.jsp", credentials, "10.0.0.1"});
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(state()["web"]["sessions"].size(), 2u) << "no session dropped to make room";
    EXPECT_EQ(m_device.journal().back()["refused"], "sessions full");
    EXPECT_EQ(post("energy_get", {{"cookie", first}}).status, 200) << "the oldest still works";

    // Ending one session frees one place, and the login that follows fills the table again.
    EXPECT_EQ(post("xhrlogout.jsp", {{"cookie", first}}).status, 200);
    login();
    change([](Json& s) { s["web"]["maxSessions"] = 0; });
    EXPECT_EQ(sim::answerWebRequest(m_device, {"xhrlogin.jsp", credentials, "10.0.0.1"}).status,
              503);
    // Empties the table, so the refusal below cannot be due to old sessions: with a limit of 0, no
    // sessions at all already count as full.
    change([](Json& s) { sim::endWebSessions(s); });
    EXPECT_EQ(sim::answerWebRequest(m_device, {"xhrlogin.jsp", credentials, "10.0.0.1"}).status,
              503)
        << "a table of size 0 is always full";
}

TEST_F(SimWebPages, APduOfThatKindWritesAndTakesItsFlagsAsNumbers)
{
    change([](Json& s) { s["web"]["flagsAsNumbers"] = true; });
    const long long cookie = login();
    const Json main = postJson("xhrsnmpget.jsp", {{"cookie", cookie}, {"req_type", "main"}});
    EXPECT_EQ(
        main["main"],
        Json({{"snmp_enable", 1}, {"snmp_version", "V1/2c"}, {"v12_enable", 1}, {"v3_enable", 0}}));
    Json users = postJson("xhrsnmpget.jsp", {{"cookie", cookie}, {"req_type", "v1_user"}});
    EXPECT_EQ(users["v1_users"][0]["enable"], 1);

    // The answer is posted back with one member changed, as a client would do it. The page writes
    // flags as numbers, but the state keeps them as booleans, so the checks compare with false.
    Json form = main;
    form["main"]["snmp_enable"] = 0;
    form["cookie"] = cookie;
    EXPECT_EQ(post("xhrsnmppost.jsp", form).status, 200);
    EXPECT_EQ(state()["snmp"]["v1v2c"], false);
    users["cookie"] = cookie;
    users["v1_users"][0]["enable"] = 0;
    EXPECT_EQ(post("xhrsnmppost.jsp", users).status, 200);
    EXPECT_EQ(state()["snmp"]["v1Users"][0]["enable"], false);

    // The form still carries its flags as numbers, so the same body shape that was accepted above
    // is now refused with 400.
    change([](Json& s) { s["web"]["flagsAsNumbers"] = false; });
    form["main"]["snmp_enable"] = 1;
    EXPECT_EQ(post("xhrsnmppost.jsp", form).status, 400) << "other PDUs want true and false";
}

TEST_F(SimWebPages, PageFaultsOversizeAnswersAndAGiantEventLogLine)
{
    const long long cookie = login();
    change([](Json& s) { s["faults"]["http500Pages"] = {"outlet_control_enable_set"}; });
    EXPECT_EQ(post("outlet_control_enable_set", {{"cookie", cookie}, {"enable", 0}}).status, 500);
    // The fault answers before the page does its work, so the switch keeps its value. The matching
    // read page is not in the list and still works.
    EXPECT_EQ(state()["outletControl"], true);
    EXPECT_EQ(post("outlet_control_enable_get", {{"cookie", cookie}}).status, 200);

    change([](Json& s) { s["faults"] = {{"oversizeAnswerBytes", 100000}}; });
    const WebAnswer big = post("sys_info_get", {{"cookie", cookie}});
    // The answer is padded to the exact size asked for and must still parse with both PDUs in it.
    EXPECT_EQ(big.body.size(), 100000u);
    EXPECT_EQ(Json::parse(big.body)["pdu"].size(), 2u) << "still JSON";

    change([](Json& s) { s["faults"] = {{"giantEventLogLine", 65536}}; });
    const std::string log = post("latestetlog.txt", {{"cookie", cookie}}).body;
    // Takes the text before the first line break. The oversized line comes ahead of the real
    // entries and is 65536 characters long without its line break; its start and end look like an
    // ordinary login line, with a host that did not log in.
    const std::string first = log.substr(0, log.find('\n'));
    EXPECT_EQ(first.size(), 65536u);
    EXPECT_EQ(first.rfind("User admin of xxx", 0), 0u);
    EXPECT_TRUE(first.ends_with(" from host 6.6.6.6 logged in"));
    EXPECT_NE(log.find("from host 127.0.0.1 logged in"), std::string::npos) << "then the log";
}

TEST_F(SimWebPages, GeometryAndVersionsFollowTheChain)
{
    const long long cookie = login();
    const Json energy = postJson("energy_get", {{"cookie", cookie}});
    EXPECT_EQ(energy.size(), 2u);
    const Json phases = postJson("xhrgetphasedata", {{"cookie", cookie}});
    EXPECT_EQ(phases[0].size(), state()["chain"][0]["phases"].size());
    const Json segments = postJson("load_segment_get", {{"cookie", cookie}})[0];
    ASSERT_EQ(segments.size(), state()["chain"][0]["breakers"].size());
    // There is one segment per breaker, and the last one ends at the last outlet, 8.
    EXPECT_EQ(segments.back()["end"], 8);
    const Json info = postJson("sys_info_get", {{"cookie", cookie}});
    EXPECT_EQ(info["pdu"][1]["firmware_version"], "3.2.0");

    // Without breakers the page answers a single segment that reaches outlet 8, instead of an
    // empty list. While the state is settling, energy_get reports one PDU, although the chain
    // still holds two.
    change([](Json& s) {
        s["chain"][0]["breakers"] = Json::array();
        s["settling"] = true;
    });
    EXPECT_EQ(postJson("energy_get", {{"cookie", cookie}}).size(), 1u);
    const Json single = postJson("load_segment_get", {{"cookie", cookie}})[0];
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0]["end"], 8);
}

TEST_F(SimWebPages, SnmpMainPostAppliesOnlyTheWriteFormMembers)
{
    const long long cookie = login();
    const Json read = postJson("xhrsnmpget.jsp", {{"cookie", cookie}, {"req_type", "main"}});
    // v12_enable and v3_enable report the state when read and are ignored when written; a write is
    // governed by snmp_enable and snmp_version.
    EXPECT_EQ(read["main"]["v12_enable"], true);
    EXPECT_EQ(read["main"]["v3_enable"], false);

    // The read object posted back with only v12_enable changed changes nothing.
    change([](Json& s) { s["snmp"]["v1v2c"] = false; });
    Json unconverted = postJson("xhrsnmpget.jsp", {{"cookie", cookie}, {"req_type", "main"}});
    unconverted["main"]["v12_enable"] = true;
    unconverted["cookie"] = cookie;
    EXPECT_EQ(post("xhrsnmppost.jsp", unconverted).status, 200);
    EXPECT_EQ(state()["snmp"]["v1v2c"], false);

    struct Case
    {
        Json enable;
        Json version;
        int status;
        bool v12;
        bool v3;
    };
    // The version text chooses the protocols and snmp_enable turns them on or off together. "V3"
    // with enable true gives v1/v2c off and v3 on, although the form still carries v12_enable true
    // and v3_enable false from the read. An unknown version or an enable that is not a flag gives
    // 400.
    const std::vector<Case> cases = {
        {true, "V1/2c&V3", 200, true, true}, {true, "V1/2c", 200, true, false},
        {true, "V3", 200, false, true},      {false, "V1/2c&V3", 200, false, false},
        {true, "V2", 400, false, false},     {"yes", "V3", 400, false, false},
    };
    for (const auto& c : cases) {
        Json form = read;
        form["main"]["snmp_enable"] = c.enable;
        form["main"]["snmp_version"] = c.version;
        form["cookie"] = cookie;
        // Switches both protocols off before the post, so an accepted row has to turn them on
        // itself and a refused row must leave them off.
        change([](Json& s) { s["snmp"]["v1v2c"] = false, s["snmp"]["v3"] = false; });
        EXPECT_EQ(post("xhrsnmppost.jsp", form).status, c.status) << c.version;
        EXPECT_EQ(state()["snmp"]["v1v2c"], c.v12) << c.version;
        EXPECT_EQ(state()["snmp"]["v3"], c.v3) << c.version;
    }
}

TEST_F(SimWebPages, V1UserWriteReplacesEntriesAndKeepsCommunitiesOutOfTheJournal)
{
    const long long cookie = login();
    Json users = postJson("xhrsnmpget.jsp", {{"cookie", cookie}, {"req_type", "v1_user"}});
    ASSERT_EQ(users["v1_users"].size(), 5u);
    EXPECT_EQ(users["v1_users"][0]["v4IP"], "0.0.0.0");
    EXPECT_TRUE(users["v1_users"][4]["v4IP"].is_null());

    // Replaces the fifth entry and sends the other four back as they were read, because the page
    // wants the full list. "users" itself stays unchanged, so each call starts from the same data.
    auto postWith = [&](const Json& address) {
        Json body = {{"cookie", cookie}};
        Json changed = users;
        changed["v1_users"][4] = {{"name", "temp"},
                                  {"v4IP", address},
                                  {"read", "READ-secret"},
                                  {"write", "WRITEsecret"},
                                  {"enable", true}};
        body.update(changed);
        return post("xhrsnmppost.jsp", body).status;
    };
    EXPECT_EQ(postWith("999.1.1.1"), 400);
    EXPECT_EQ(postWith(""), 400);
    // The fifth entry still has its empty name, so neither refused address stored a part of the
    // entry. Next, null is accepted where an empty text was not: it marks an entry without an
    // address.
    EXPECT_EQ(state()["snmp"]["v1Users"][4]["name"], "");
    EXPECT_EQ(postWith(nullptr), 200);
    EXPECT_TRUE(state()["snmp"]["v1Users"][4]["v4IP"].is_null());
    EXPECT_EQ(postWith("10.1.2.3"), 200);
    const Json stored = state()["snmp"]["v1Users"];
    EXPECT_EQ(stored[4]["v4IP"], "10.1.2.3");
    EXPECT_EQ(stored[4]["write"], "WRITEsecret");
    EXPECT_EQ(stored[0]["read"], "public");

    // One entry instead of five is refused, so a short list cannot drop the entries it leaves out.
    Json shorter = {{"cookie", cookie}, {"v1_users", Json::array({users["v1_users"][0]})}};
    EXPECT_EQ(post("xhrsnmppost.jsp", shorter).status, 400);
    const std::string journal = m_device.journal().dump();
    EXPECT_NE(journal.find("10.1.2.3"), std::string::npos);
    // Both community texts sent above end in "secret", so one search covers the two. The address
    // is journaled and they are not.
    EXPECT_EQ(journal.find("secret"), std::string::npos);
}

TEST_F(SimWebPages, OutletControlReadsAndWritesTheSwitch)
{
    const long long cookie = login();
    EXPECT_EQ(postJson("outlet_control_enable_get", {{"cookie", cookie}})["enable"], 1);
    EXPECT_EQ(post("outlet_control_enable_set", {{"cookie", cookie}, {"enable", 0}}).status, 200);
    EXPECT_EQ(state()["outletControl"], false);
    EXPECT_EQ(postJson("outlet_control_enable_get", {{"cookie", cookie}})["enable"], 0);
    EXPECT_EQ(post("outlet_control_enable_set", {{"cookie", cookie}, {"enable", 2}}).status, 400);
    // The switch takes 0, 1 or a boolean, while 2 is refused above. Reading gives it as a number.
    EXPECT_EQ(post("outlet_control_enable_set", {{"cookie", cookie}, {"enable", true}}).status,
              200);
    EXPECT_EQ(state()["outletControl"], true);
    EXPECT_EQ(m_device.journal().back()["page"], "outlet_control_enable_set");
    // Neither write has taken effect yet: that waits for the reboot.
    EXPECT_EQ(state()["outletControlInEffect"], true);
}

// ---- the HTTP request reader ----

struct ParsedRequest
{
    // 0 when a request was read, a positive HTTP status when it must be refused, and -1 when the
    // input ended before a complete request.
    int status;
    sim::HttpRequest request;
};

// Sends the bytes through a real socket pair and reads requests until the reader reports something
// other than 0. That last result is kept too, so the list is not empty and ends with the reason
// reading stopped.
std::vector<ParsedRequest> parseAll(const std::string& wire, const sim::HttpLimits& limits = {})
{
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Everything is sent before reading starts, so the text has to fit in the socket's buffer; a
    // longer one would block here. Closing the sending side afterwards gives the reader an end of
    // input instead of an endless wait.
    EXPECT_EQ(::send(fds[1], wire.data(), wire.size(), 0), (ssize_t)wire.size());
    ::shutdown(fds[1], SHUT_WR);
    sim::PlainStream stream(fds[0]);
    sim::StreamReader reader(stream);
    std::vector<ParsedRequest> requests;
    for (;;) {
        ParsedRequest parsed;
        parsed.status = sim::readHttpRequest(reader, parsed.request, limits);
        requests.push_back(parsed);
        if (parsed.status != 0)
            break;
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return requests;
}

TEST(SimWebHttp, ReadsPipelinedRequestsWithBodiesAndKeepAlive)
{
    const auto requests = parseAll("POST /xhrlogin.jsp HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n"
                                   "\r\nabcd"
                                   "GET /energy_get?x=1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                                   "\r\nPOST http://host/sys_info_get HTTP/1.1\r\n"
                                   "Connection: close\r\ncontent-length:  2 \r\n\r\n{}");
    // Three requests and the final -1. The four bytes of the first body end right where the second
    // request starts, so a miscounted length would spoil what follows. The query is not part of
    // the page name, an empty line before the third request is skipped, and a full URL in the
    // request line is reduced to its page.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].request.page(), "xhrlogin.jsp");
    EXPECT_EQ(requests[0].request.body, "abcd");
    // HTTP/1.1 keeps the connection unless told to close it. The HTTP/1.0 request below does so
    // because its header asks for it.
    EXPECT_TRUE(requests[0].request.keepAlive());
    EXPECT_EQ(requests[1].request.page(), "energy_get");
    EXPECT_TRUE(requests[1].request.keepAlive());
    EXPECT_EQ(requests[2].request.page(), "sys_info_get");
    EXPECT_EQ(requests[2].request.body, "{}");
    EXPECT_FALSE(requests[2].request.keepAlive());
    EXPECT_EQ(requests[3].status, -1);
}

TEST(SimWebHttp, BadRequestsGetTheirStatus)
{
    sim::HttpLimits limits;
    limits.maxLine = 64;
    limits.maxHeaders = 3;
    limits.maxBody = 10;
    const std::vector<std::pair<std::string, int>> cases = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        {"GET /" + std::string(100, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"GET / HTTP/1.1\r\nX: " + std::string(100, 'a') + "\r\n\r\n", 431},
        {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431},
        {"POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"GET /\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nno colon\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nshort", -1},
        {"GET / HTTP/1.1\r\nHost: x\r\n", -1},
    };
    for (const auto& [wire, status] : cases)
        EXPECT_EQ(parseAll(wire, limits).front().status, status) << wire;
}

// ---- over the network ----

const char* kLoginBody = R"({"cookie":0, "username": "admin", "password": "admin"})";

TEST(SimWebNetwork, PagesFollowTheHttpsSwitchAndTheRestApi)
{
    SimFleetOptions options;
    options.fleet = SimJson::parse(R"([{"address": "127.0.0.10", "restApi": true}])");
    SimFleet fleet(options);
    const std::string http = "http://127.0.0.10/xhrlogin.jsp";
    const std::string https = "https://127.0.0.10/xhrlogin.jsp";

    auto plain = jsonCurl({"-d", kLoginBody, http});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const long long cookie = SimJson::parse(plain.out).at("cookie");
    // With the https switch off, a request to the HTTPS address fails as a whole, so curl's exit
    // code is checked and not an HTTP status.
    EXPECT_NE(jsonCurl({"-k", "-d", kLoginBody, https}).status, 0);

    // Two requests over one kept-alive connection.
    auto both = jsonCurl({"-d", "{\"cookie\":" + std::to_string(cookie) + "}",
                          "http://127.0.0.10/energy_get", "http://127.0.0.10/sys_info_get", "-v"});
    EXPECT_EQ(both.status, 0) << both.err;
    // Both URLs go through one curl call, and -v makes it report on the error output that the
    // connection was used again.
    EXPECT_NE(both.err.find("Re-using existing connection"), std::string::npos) << both.err;
    EXPECT_NE(both.out.find("firmware_version"), std::string::npos);

    // The switch takes effect on the running device. Plain HTTP then answers with a redirect to
    // the same page under HTTPS and does not run the login.
    fleet.patch("127.0.0.10", {{"https", true}});
    auto redirect = jsonCurl({"-i", "-d", kLoginBody, http});
    EXPECT_NE(redirect.out.find("HTTP/1.1 301"), std::string::npos) << redirect.out;
    EXPECT_NE(redirect.out.find("Location: " + https), std::string::npos) << redirect.out;
    auto secure = jsonCurl({"-k", "-d", kLoginBody, https});
    ASSERT_EQ(secure.status, 0) << secure.err;
    EXPECT_NE(secure.out.find("\"cookie\""), std::string::npos);

    fleet.patch("127.0.0.10", {{"restApi", false}});
    auto off = jsonCurl({"-k", "-o", "/dev/null", "-w", "%{http_code}", "-d", kLoginBody, https});
    EXPECT_EQ(off.out, "403");
    const SimJson logins = fleet.journal("127.0.0.10", "web");
    // One login came over HTTP and one over HTTPS. The redirected request and the one refused with
    // 403 add no entry.
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0]["host"], "127.0.0.1");
}

// A new address takes effect after the answer, given at the old address; from then on
// every service answers at the new one only. One outside the loopback network is refused.
TEST(SimWebNetwork, ANetworkWriteMovesThePduAfterItsAnswer)
{
    SimFleetOptions options;
    options.fleet = SimJson::parse(R"([{"address": "127.0.0.10", "restApi": true}])");
    SimFleet fleet(options);
    const auto login = [](const std::string& address) {
        return jsonCurl({"-d", kLoginBody, "http://" + address + "/xhrlogin.jsp"});
    };
    // The status code on the last line, after the body.
    const auto post = [&](const std::string& page, SimJson body) {
        body["cookie"] = SimJson::parse(login("127.0.0.10").out).at("cookie");
        return jsonCurl({"-w", "\n%{http_code}", "-d", body.dump(), "http://127.0.0.10/" + page})
            .out;
    };
    const std::string read = post("xhrnetworkget.jsp", SimJson::object());
    SimJson form = SimJson::parse(read.substr(0, read.rfind('\n')));
    form["ipaddress"] = "10.1.2.3";
    EXPECT_TRUE(post("xhrnetworkset.jsp", form).ends_with("\n400"));
    EXPECT_TRUE(fleet.journal("127.0.0.10", "device").empty()) << "not moved";

    form["ipaddress"] = "127.0.0.40";
    EXPECT_TRUE(post("xhrnetworkset.jsp", form).ends_with("\n200")) << "answered at the old one";
    ASSERT_TRUE(fleet.waitForState("127.0.0.10", [&](const SimJson&) {
        return !fleet.journal("127.0.0.10", "device").empty();
    }));
    const SimJson event = fleet.journal("127.0.0.10", "device").back();
    EXPECT_EQ(event["event"], "moved");
    EXPECT_EQ(event["from"], "127.0.0.10");
    EXPECT_EQ(event["to"], "127.0.0.40");
    EXPECT_NE(login("127.0.0.10").status, 0) << "nothing answers at the old address";
    const ProcessResult there = login("127.0.0.40");
    ASSERT_EQ(there.status, 0) << there.err;
    EXPECT_NE(there.out.find("\"cookie\""), std::string::npos);
    EXPECT_EQ(fleet.state("127.0.0.10")["network"]["ipAddress"], "127.0.0.40")
        << "the control interface keeps the fleet's name";
}

TEST(SimWebNetwork, OnlyJsonPostsAreServed)
{
    SimFleetOptions options;
    options.fleet = SimJson::parse(R"([{"address": "127.0.0.10", "restApi": true}])");
    SimFleet fleet(options);
    const std::string url = "http://127.0.0.10/xhrlogin.jsp";
    auto status = [&](std::vector<std::string> args) {
        // The arguments are taken by value, so the options for printing the status can be put in
        // front and the URL added at the end without touching the caller's list.
        args.insert(args.begin(), {"-o", "/dev/null", "-w", "%{http_code}"});
        args.push_back(url);
        return curl(args).out;
    };
    EXPECT_EQ(status({}), "405") << "GET";
    // The content type is right here, so the 405 is due to the method.
    EXPECT_EQ(status({"-X", "PUT", "-H", "Content-Type: application/json", "-d", kLoginBody}),
              "405");
    EXPECT_EQ(status({"-d", kLoginBody}), "415") << "form content type";
    EXPECT_EQ(status({"-H", "Content-Type: text/plain", "-d", kLoginBody}), "415");
    // A header name with nothing after the colon makes curl leave the header out. In the call
    // above it without a content type, curl sends its own default for form data.
    EXPECT_EQ(status({"-H", "Content-Type:", "-d", kLoginBody}), "415") << "none at all";
    // The media type is compared without regard to case, and a parameter such as charset after it
    // does no harm.
    EXPECT_EQ(status({"-H", "Content-Type: Application/JSON; charset=utf-8", "-d", kLoginBody}),
              "200");
    auto allow = curl({"-i", url});
    EXPECT_NE(allow.out.find("Allow: POST\r\n"), std::string::npos) << allow.out;
    EXPECT_EQ(fleet.journal("127.0.0.10", "web").size(), 1u) << "only the JSON post logged in";
}

TEST(SimWebNetwork, AReplacedCertificateIsServedAfterTheGenerationChanges)
{
    SimFleetOptions options;
    options.fleet =
        SimJson::parse(R"([{"address": "127.0.0.10", "restApi": true, "https": true}])");
    SimFleet fleet(options);
    auto fingerprint = [] {
        // Returns the served certificate chain as text, which curl prints in place of the body.
        // Each call is a new connection and sees what the server presents at that moment.
        auto result = jsonCurl({"-k", "-o", "/dev/null", "-w", "%{certs}", "-d", kLoginBody,
                                "https://127.0.0.10/xhrlogin.jsp"});
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    };
    const std::string first = fingerprint();
    ASSERT_NE(first.find("BEGIN CERTIFICATE"), std::string::npos) << first;
    // Two connections must get the same certificate first; otherwise a server that made a new one
    // per connection would pass the check at the end. The patched generation then brings a new
    // certificate without a restart of the fleet.
    EXPECT_EQ(fingerprint(), first);
    fleet.patch("127.0.0.10", {{"keys", {{"generation", 7}}}});
    EXPECT_NE(fingerprint(), first);
}

} // namespace
} // namespace ostrel::test
