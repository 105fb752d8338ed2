// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The web API session against the simulated PDU's web pages, over HTTP and HTTPS: what it
// writes is what the device holds afterwards, what the device answers is what it returns,
// and the wire trace shows headers but never a body.

#include "ostrel/clients/httpWireTrace.h"
#include "ostrel/clients/jsonTransport.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "ostrel/interface/ostrelJsonInterface.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::SimFleet;
using test::SimJson;

// Drives the web API client against servers bound to loopback addresses, then compares its return
// values with the device's state, its journal of writes and the text on the console. Each test
// sets up a Workplace before its PDU and makes its sessions last, because the working directory,
// the time scale and the print overrides belong to the whole process. Most PDUs are simulated and
// are changed in mid-test by patches to their state or faults; small hand-written servers stand in
// where a test needs answers the simulator does not give. The own-address cache outlives each
// test, so a PDU address used twice would skip the discovery.
constexpr double kTimeScale = 0.02;
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "Web-Secret-71";

// The own-address cache lives as long as the process: every test gets PDU addresses no
// other test of this process has used.
std::string freshBase()
{
    static int next = 0;
    return "127.0.3." + std::to_string(10 + 10 * next++);
}

// Counts overlapping matches, since the search resumes one character after the last hit: "aa" is
// found twice in "aaa". An empty part matches at every position, the end included, so "abc" gives
// 4.
std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A fresh working directory (the trust store lands there), this process on a small time
// scale and the console of both styles collected.
class Workplace
{
public:
    // The old directory is read in the initialiser, before the body changes it, so the destructor
    // can go back there.
    Workplace() : m_old(fs::current_path())
    {
        fs::current_path(m_dir.path());
        timing::setScale(kTimeScale);
        // Sessions may print from several threads at once, as the five workers do, so appending
        // takes the lock. The lambda holds a pointer to this object, which therefore must not go
        // away while the overrides are set.
        auto collect = [this](const std::string& text) {
            std::lock_guard lock(m_lock);
            m_console += text + "\n";
        };
        utils::set_print_Override(collect);
        lbt::set_print_Override(collect);
    }
    // The overrides go first because they point into this object. The directory is left last in
    // this body, yet still before m_dir is destroyed, since members are destroyed after the body
    // has run.
    ~Workplace()
    {
        utils::set_print_Override(nullptr);
        lbt::set_print_Override(nullptr);
        timing::setScale(1.0);
        fs::current_path(m_old);
    }
    std::string console() const
    {
        std::lock_guard lock(m_lock);
        return m_console;
    }

private:
    test::TempDir m_dir;
    fs::path m_old;
    // Mutable so that the const console() can lock it; the text is returned as a copy made under
    // the lock.
    mutable std::mutex m_lock;
    std::string m_console;
};

// One simulated PDU with its web API on; `device` adds to its fleet entry.
SimFleet startPdu(const std::string& address, SimJson device = SimJson::object())
{
    device["address"] = address;
    device["user"] = kUser;
    device["password"] = kPassword;
    // A caller's own restApi value stands, while the address, user and password set above replace
    // whatever the caller passed.
    if (!device.contains("restApi"))
        device["restApi"] = true;
    test::SimFleetOptions options;
    options.fleet = SimJson::array({device});
    return SimFleet(options);
}

// Runs every TEST_P below once per variant, each run with a new fixture and so with its own PDU
// address and simulator.
class JsonApi : public ::testing::TestWithParam<Variant>
{
protected:
    // Makes a new session object on each call and does not log it in, so two calls in a test are
    // two separate logins. Tests that need the cookie later must keep the object in a variable.
    ostrelJsonInterface session(bool https = false, const std::string& password = kPassword)
    {
        return ostrelJsonInterface(GetParam(), m_address, https, kUser, password, true);
    }
    bool bulk() const { return GetParam() == Variant::Bulk; }
    SimJson state() { return m_sim.state(m_address); }
    SimJson webJournal() { return m_sim.journal(m_address, "web"); }

    // The order of these three members matters: m_address is needed to start m_sim, and
    // destruction runs backwards, so the simulator goes while the Workplace still stands.
    Workplace m_place;
    std::string m_address = freshBase();
    SimFleet m_sim = startPdu(m_address, {{"chain", {SimJson::object(), SimJson::object()}}});
};

INSTANTIATE_TEST_SUITE_P(BothVariants, JsonApi,
                         ::testing::Values(Variant::Bulk, Variant::LogicalBuild),
                         [](const auto& info) {
                             // The returned text becomes the end of the test's name, so it must be
                             // unique for each parameter and hold only characters GoogleTest
                             // allows in names.
                             return info.param == Variant::Bulk ? "Bulk" : "LogicalBuild";
                         });

// The device's own session list is compared whole, so a leftover or a second session would fail as
// much as a missing one. The journal ends with two entries, the login and the first logout, which
// is what shows that the second logout stayed silent.
TEST_P(JsonApi, LoginOverHttpHoldsASessionOfThePduAndLogoutEndsIt)
{
    auto json = session();
    ASSERT_EQ(json.loginIntoToPDU(), 0) << m_place.console();
    ASSERT_TRUE(json.cookie().has_value());
    EXPECT_EQ(state()["web"]["sessions"], SimJson::array({*json.cookie()}));
    EXPECT_EQ(json.myIPaddress(), "127.0.0.1");
    EXPECT_EQ(webJournal().at(0)["user"], kUser);

    EXPECT_EQ(json.logoutOfPDU(), 0);
    EXPECT_FALSE(json.cookie().has_value());
    EXPECT_EQ(state()["web"]["sessions"], SimJson::array());
    EXPECT_EQ(json.logoutOfPDU(), 0) << "a second logout sends nothing";
    EXPECT_EQ(webJournal().size(), 2u);
    EXPECT_EQ(m_place.console().find(kPassword), std::string::npos);
}

TEST_P(JsonApi, RefusedAndFailedLoginsGiveTheirStatus)
{
    // Only the bulk variant tells refused credentials apart, with -3. For both variants -1 is
    // another failing HTTP answer and -2 means that no HTTP answer was obtained at all, as with a
    // closed port or an address nobody serves.
    const int refused = bulk() ? -3 : -1;
    EXPECT_EQ(session(false, "wrong").loginIntoToPDU(), refused);
    m_sim.patch(m_address, {{"faults", {{"refuseLogin", {"web"}}}}});
    EXPECT_EQ(session().loginIntoToPDU(), refused);
    // A fault stays in force until a patch sets it to null. The refusal is cleared in the same
    // patch that brings the 500, or the bulk variant could still answer -3 here.
    m_sim.patch(m_address, {{"faults", {{"refuseLogin", nullptr}, {"http500", true}}}});
    EXPECT_EQ(session().loginIntoToPDU(), -1);
    m_sim.patch(m_address, {{"faults", {{"http500", nullptr}}}, {"restApi", false}});
    EXPECT_EQ(session().loginIntoToPDU(), -1) << "web API off: 403";
    EXPECT_EQ(session(true).loginIntoToPDU(), -2) << "no TLS on 443 while https is off";

    ostrelJsonInterface nobody(GetParam(), "127.0.9.9", false, kUser, kPassword, true);
    EXPECT_EQ(nobody.loginIntoToPDU(), -2);
    EXPECT_FALSE(nobody.cookie().has_value());

    const std::string console = m_place.console();
    if (bulk()) {
        EXPECT_NE(console.find("loginIntoToPDU:Login Unauthorized. ipAddr:" + m_address +
                               " user:admin. Try different credentials: 401 Unauthorized"),
                  std::string::npos)
            << console;
    }
    EXPECT_NE(console.find("loginIntoToPDU:Login post threw exception"), std::string::npos);
    EXPECT_EQ(console.find(kPassword), std::string::npos);
}

TEST_P(JsonApi, HttpsTrustsTheFirstCertificateAndRefusesAChangedOne)
{
    m_sim.patch(m_address, {{"https", true}});
    EXPECT_EQ(session(false).loginIntoToPDU(), -1) << "port 80 only redirects";
    // The first HTTPS login finds no record for this address, since the trust store lies in the
    // Workplace's new directory. It accepts the certificate and writes its fingerprint there, and
    // the later logins are checked against that record.
    ASSERT_EQ(session(true).loginIntoToPDU(), 0) << m_place.console();
    std::ifstream certs(trust::KNOWN_CERTS_FILE);
    std::stringstream recorded;
    recorded << certs.rdbuf();
    EXPECT_NE(recorded.str().find(m_address + " SHA256:"), std::string::npos);
    ASSERT_EQ(session(true).loginIntoToPDU(), 0) << "the same certificate again";

    // The status -2 alone would also fit a PDU that is down. The unchanged journal length shows
    // that the credentials were not delivered to the device with the new certificate.
    const std::size_t loginsBefore = webJournal().size();
    m_sim.patch(m_address, {{"keys", {{"generation", 1}}}});
    auto json = session(true);
    EXPECT_EQ(json.loginIntoToPDU(), -2);
    EXPECT_EQ(webJournal().size(), loginsBefore) << "the login never reached the page";
}

TEST_P(JsonApi, OwnAddressIsDiscoveredOnceAndCachedPerVariant)
{
    // The trace goes to standard output, which is how the tests below can count requests.
    // GoogleTest allows one capture of stdout at a time, so each capture is fetched before the
    // next one starts.
    http::setWireTrace(true);
    testing::internal::CaptureStdout();
    auto first = session();
    ASSERT_EQ(first.loginIntoToPDU(), 0);
    const std::string firstTrace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first.myIPaddress(), "127.0.0.1");
    EXPECT_EQ(IP_CACHE(GetParam()).find(m_address), "127.0.0.1");
    const Variant other = bulk() ? Variant::LogicalBuild : Variant::Bulk;
    EXPECT_EQ(IP_CACHE(other).find(m_address), std::nullopt) << "each variant has its own";
    // The space after the page name keeps a longer name from matching. This count also makes the
    // order check below meaningful: were the event log missing, find would give npos and any
    // position would be less than that.
    EXPECT_EQ(countOf(firstTrace, "> POST /latestetlog.txt "), 1u);
    // Before the event log: the geometry and a load segment.
    EXPECT_LT(firstTrace.find("> POST /load_segment_detail "),
              firstTrace.find("> POST /latestetlog.txt "));

    testing::internal::CaptureStdout();
    auto second = session();
    ASSERT_EQ(second.loginIntoToPDU(), 0);
    const std::string secondTrace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(second.myIPaddress(), "127.0.0.1");
    // The single POST is the login itself. With the address already in the cache, the second
    // session skips the geometry, the load segment and the event log.
    EXPECT_EQ(countOf(secondTrace, "> POST "), 1u) << secondTrace;
    EXPECT_EQ(webJournal().size(), 2u) << "two logins, nothing else written";
}

// Taken as a regular expression, "op.[1]+" would match "opx11" but not its own text: after "op"
// and one arbitrary character it wants a 1, where the name has "[". The login's line in the event
// log would then be missed and no address found.
TEST_P(JsonApi, UserNameWithPatternCharactersIsFoundLiterally)
{
    m_sim.patch(m_address, {{"user", "op.[1]+"}});
    ostrelJsonInterface json(GetParam(), m_address, false, "op.[1]+", kPassword, true);
    ASSERT_EQ(json.loginIntoToPDU(), 0) << m_place.console();
    EXPECT_EQ(json.myIPaddress(), "127.0.0.1");
}

// The PDU count covers the whole chain, here 2, while phases, breakers and outlets are those of
// the first entry and are not summed. After a failed request the status is -1 and the count is 0,
// so callers must look at the status first.
TEST_P(JsonApi, GeometryOfTheChainAndItsFirstPdu)
{
    auto json = session();
    ASSERT_EQ(json.loginIntoToPDU(), 0);
    const OstrelGeometry g = json.getOstrelGeometery();
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.pduCount, 2);
    EXPECT_EQ(g.phaseCount, static_cast<long long>(state()["chain"][0]["phases"].size()));
    EXPECT_EQ(g.breakerCount, 3);
    EXPECT_EQ(g.outletCount, 24);

    m_sim.patch(m_address, {{"faults", {{"http500", true}}}});
    const OstrelGeometry failed = json.getOstrelGeometery();
    EXPECT_EQ(failed.status, -1);
    EXPECT_EQ(failed.pduCount, 0);
}

// One breaker entry on the device gives one load segment, and one segment is read as a unit
// without breakers: breakerCount is 0, not 1. The outlets still come from where that segment ends,
// 24.
TEST(JsonApiGeometry, SingleLoadSegmentMeansNoBreakersAndItsEndCountsTheOutlets)
{
    Workplace place;
    const std::string address = freshBase();
    SimFleet sim = startPdu(address, {{"chain", {{{"breakers", {{{"name", "A"}}}}}}}});
    ostrelJsonInterface json(Variant::Bulk, address, false, kUser, kPassword, true);
    ASSERT_EQ(json.loginIntoToPDU(), 0);
    const OstrelGeometry g = json.getOstrelGeometery();
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.pduCount, 1);
    EXPECT_EQ(g.breakerCount, 0);
    EXPECT_EQ(g.outletCount, 24);
}

// Two kinds of failure are kept apart: an answer that cannot be parsed throws ProtocolError,
// whereas a failing HTTP status is returned as -1 with the value 0. Callers have to handle both.
TEST_P(JsonApi, MalformedAnswersRaiseTheErrorInsteadOfCrashing)
{
    auto json = session();
    ASSERT_EQ(json.loginIntoToPDU(), 0);
    m_sim.patch(m_address, {{"faults", {{"malformedJson", true}}}});
    EXPECT_THROW((void)json.getJsonData("energy_get"), ProtocolError);
    EXPECT_THROW((void)json.getV1User(4), ProtocolError);
    EXPECT_THROW((void)session().loginIntoToPDU(), ProtocolError);

    // The malformed fault is lifted as the 500 is set, so the status -1 here comes from the HTTP
    // status alone.
    m_sim.patch(m_address, {{"faults", {{"malformedJson", nullptr}, {"http500", true}}}});
    auto failed = json.getJsonData("energy_get");
    EXPECT_EQ(failed.status, -1);
    EXPECT_EQ(failed.value, 0);

    m_sim.patch(m_address, {{"faults", {{"malformedJson", true}, {"http500", nullptr}}}});
    EXPECT_NO_THROW(EXPECT_EQ(json.logoutOfPDU(), 0)) << "the logout reads no answer";
}

TEST_P(JsonApi, V1UserWrittenIsWhatTheDeviceHoldsOthersUnchanged)
{
    auto json = session();
    ASSERT_EQ(json.loginIntoToPDU(), 0);
    // The whole list is kept, not just entry 4, so that a write which disturbs a neighbouring
    // entry is noticed.
    const SimJson before = state()["snmp"]["v1Users"];
    const auto saved = json.getV1User(4);
    ASSERT_EQ(saved.status, 0);
    EXPECT_EQ(saved.value.name, before[4]["name"]);

    // The quote, the backslash and the two-byte UTF-8 letter must survive being escaped into JSON
    // and read back. The hex escape \xaf ends where it does because the t after it is not a hex
    // digit.
    const SnmpV1User temp{.name = "temp",
                          .ipaddr = json.myIPaddress(),
                          .readStr = "r\"e\\ad",
                          .writeStr = "wr\xc3\xafte",
                          .enable = true};
    ASSERT_EQ(json.setV1User(4, temp), 0) << m_place.console();
    SimJson after = state()["snmp"]["v1Users"];
    EXPECT_EQ(after[4], SimJson({{"name", "temp"},
                                 {"v4IP", "127.0.0.1"},
                                 {"read", "r\"e\\ad"},
                                 {"write", "wr\xc3\xafte"},
                                 {"enable", true}}));
    // Puts the old entry 4 back into the copy, so comparing the full lists checks just the other
    // entries.
    after[4] = before[4];
    EXPECT_EQ(after, before) << "the other entries go back as read";
    const auto read = json.getV1User(4);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.value, temp);

    // A user without a host address is stored as JSON null rather than as an empty text or the
    // address of the previous write.
    SnmpV1User noHost = temp;
    noHost.ipaddr.reset();
    ASSERT_EQ(json.setV1User(4, noHost), 0);
    EXPECT_TRUE(state()["snmp"]["v1Users"][4]["v4IP"].is_null());
    ASSERT_EQ(json.setV1User(4, saved.value), 0);
    EXPECT_EQ(state()["snmp"]["v1Users"], before);

    // An index the device's list does not have throws instead of giving a status, unlike the
    // failing requests just below.
    EXPECT_THROW((void)json.getV1User(99), ProtocolError) << "no such entry";
    m_sim.patch(m_address, {{"faults", {{"http500", true}}}});
    EXPECT_EQ(json.getV1User(4).status, -1);
    EXPECT_EQ(json.setV1User(4, temp), -1);
}

// ---- the bulk variant's own operations ----

class JsonApiBulk : public ::testing::Test
{
protected:
    // Plain HTTP and the bulk variant throughout; only the password can differ, for the tests of
    // refused logins.
    ostrelJsonInterface session(const std::string& password = kPassword)
    {
        return ostrelJsonInterface(Variant::Bulk, m_address, false, kUser, password, true);
    }
    SimJson state() { return m_sim.state(m_address); }

    Workplace m_place;
    std::string m_address = freshBase();
    // Three PDUs, of which the second alone has its own firmware, so a version read from the wrong
    // place in the chain shows. The reboot entry gives the chain a settling phase that can be
    // observed.
    SimFleet m_sim = startPdu(
        m_address, {{"chain", {SimJson::object(), {{"firmware", "3.0.1"}}, SimJson::object()}},
                    {"reboot", {{"seconds", 5}, {"settleSeconds", 40}}}});
};

TEST_F(JsonApiBulk, PduCountWhileTheChainSettlesAndAfter)
{
    auto json = session();
    EXPECT_EQ(json.getPduCount().value, 3) << "logs in by itself";
    // Kept for comparison after the reboot: a different cookie then proves that the call logged in
    // again by itself.
    const auto held = json.cookie();

    m_sim.reboot(m_address);
    ASSERT_TRUE(m_sim.waitForState(m_address, [](const SimJson& s) {
        return s["settling"] == true;
    })) << "the simulator shows a settling chain after its reboot";
    // The reboot ended the session: the first try is refused, the second logs in anew.
    const auto settling = json.getPduCount();
    EXPECT_EQ(settling.status, 0);
    // While the chain settles, the device reports 1 PDU with status 0. A caller cannot tell this
    // from a real chain of one by the status, so a count taken soon after a reboot may be too low.
    EXPECT_EQ(settling.value, 1);
    EXPECT_NE(json.cookie(), held);

    ASSERT_TRUE(
        m_sim.waitForState(m_address, [](const SimJson& s) { return s["settling"] == false; }));
    EXPECT_EQ(json.getPduCount().value, 3);
}

// Positions in the chain count from 1: 1 is the first PDU with the simulator's default version, 2
// is the one set to 3.0.1 in the fixture, and 4 is past the end and throws.
TEST_F(JsonApiBulk, FirmwareVersionOfEachPduAndRefusals)
{
    auto json = session();
    const auto first = json.getFirmwareVersion(1);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.value, "2.3.27");
    EXPECT_EQ(json.getFirmwareVersion(2).value, "3.0.1");
    EXPECT_THROW((void)json.getFirmwareVersion(4), ProtocolError) << "the chain has three";

    // No login is called here: the methods log in themselves and pass the login's own status on,
    // -3 for refused credentials and -2 for a PDU that cannot be reached.
    auto refused = session("wrong");
    EXPECT_EQ(refused.getFirmwareVersion(1).status, -3);
    EXPECT_EQ(refused.getPduCount().status, -3);
    ostrelJsonInterface nobody(Variant::Bulk, "127.0.9.9", false, kUser, kPassword, true);
    const auto unreachable = nobody.getPduCount();
    EXPECT_EQ(unreachable.status, -2);
    EXPECT_EQ(unreachable.value, 0);
}

TEST_F(JsonApiBulk, SnmpSettingsRoundTripChangesAndRestoresTheDevice)
{
    // Starts with v1/v2c off and v3 on, so that both the enabling and the restoring are visible
    // changes, and a write that also touched v3 would be caught.
    m_sim.patch(m_address, {{"snmp", {{"v1v2c", false}, {"v3", true}}}});
    auto json = session();
    ASSERT_EQ(json.loginIntoToPDU(), 0);
    auto saved = json.getSnmpStatus();
    ASSERT_EQ(saved.status, 0);
    EXPECT_EQ(saved.value["main"]["v12_enable"], false);

    ASSERT_EQ(json.enableSnmpv12(), 0) << m_place.console();
    EXPECT_EQ(state()["snmp"]["v1v2c"], true);
    EXPECT_EQ(state()["snmp"]["v3"], true);

    ASSERT_EQ(json.setSnmpStatus(saved.value), 0);
    EXPECT_EQ(state()["snmp"]["v1v2c"], false);
    EXPECT_EQ(state()["snmp"]["v3"], true);
    // The saved object carries the current session's cookie after it has been written back.
    EXPECT_EQ(saved.value["cookie"], *json.cookie());

    m_sim.patch(m_address, {{"faults", {{"http500", true}}}});
    EXPECT_EQ(json.getSnmpStatus().status, -1);
    EXPECT_EQ(json.enableSnmpv12(), -1);
    EXPECT_EQ(json.setSnmpStatus(saved.value), -1);
}

// The client's flag is the number 1 or 0 while the device holds true or false, so each write is
// checked on the device as well as by reading it back.
TEST_F(JsonApiBulk, OutletControlReadAndWritten)
{
    auto json = session();
    ASSERT_EQ(json.loginIntoToPDU(), 0);
    EXPECT_EQ(json.getOutletControlEnable().value.enable, 1);
    ASSERT_EQ(json.setOutletControlEnable({.enable = 0}), 0);
    EXPECT_EQ(state()["outletControl"], false);
    EXPECT_EQ(json.getOutletControlEnable().value.enable, 0);
    ASSERT_EQ(json.setOutletControlEnable({.enable = 1}), 0);
    EXPECT_EQ(state()["outletControl"], true);

    m_sim.patch(m_address, {{"faults", {{"http500", true}}}});
    EXPECT_EQ(json.getOutletControlEnable().status, -1);
    EXPECT_EQ(json.setOutletControlEnable({.enable = 0}), -1);
    // The status still reports the failure, but the cookie is dropped, so the object no longer
    // holds a session the caller might think is usable.
    EXPECT_EQ(json.logoutOfPDU(), -1);
    EXPECT_FALSE(json.cookie().has_value()) << "a failed logout ends the session all the same";
}

TEST_F(JsonApiBulk, WireTraceShowsRequestAndAnswerHeadersButNoBody)
{
    http::setWireTrace(true);
    testing::internal::CaptureStdout();
    auto json = session();
    // The status is only stored here and asserted after the capture has been fetched. A failing
    // ASSERT leaves the test at once and would otherwise leave standard output captured for the
    // tests after it.
    const int status = json.loginIntoToPDU();
    (void)json.setOutletControlEnable({.enable = 1});
    const std::string trace = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    const std::string prefix = "[http " + m_address + "] ";
    EXPECT_NE(trace.find(prefix + "> POST /xhrlogin.jsp HTTP/1.1\n"), std::string::npos) << trace;
    // Host names the address without a port because 80 is the default for HTTP.
    EXPECT_NE(trace.find(prefix + "> Host: " + m_address + "\n"), std::string::npos);
    EXPECT_NE(trace.find(prefix + "> Content-Type: application/json\n"), std::string::npos);
    EXPECT_NE(trace.find(prefix + "< HTTP/1.1 200 OK\n"), std::string::npos);
    EXPECT_NE(trace.find(prefix + "< Content-Type: application/json"), std::string::npos);
    EXPECT_NE(trace.find(prefix + "> POST /outlet_control_enable_set HTTP/1.1\n"),
              std::string::npos);
    EXPECT_EQ(trace.find(kPassword), std::string::npos);
    EXPECT_EQ(trace.find("username"), std::string::npos) << "no request body";
    // The login's answer and the outlet request both carry a cookie in their JSON, so finding the
    // word here would mean that a body was printed.
    EXPECT_EQ(trace.find("cookie"), std::string::npos) << "no body either way";

    http::setWireTrace(false);
    testing::internal::CaptureStdout();
    (void)json.setOutletControlEnable({.enable = 1});
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("[http "), std::string::npos);
    // The switch is process-wide, so it is put back on for later tests.
    http::setWireTrace(true);
}

// The workers share the process's address cache and console but each has its own session and PDU.
// What is tested is that logins running side by side neither mix up nor lose an entry.
TEST(JsonApiWorkers, FiveWorkersLogInAtOnceAndEachPduIsCached)
{
    Workplace place;
    const std::string base = freshBase(); // the next nine addresses are free too
    const int lastNumber = std::stoi(base.substr(base.rfind('.') + 1));
    SimJson fleet = SimJson::array();
    std::vector<std::string> addresses;
    for (int i = 0; i < 5; ++i) {
        addresses.push_back(base.substr(0, base.rfind('.') + 1) + std::to_string(lastNumber + i));
        fleet.push_back({{"address", addresses.back()},
                         {"user", kUser},
                         {"password", kPassword},
                         {"restApi", true}});
    }
    test::SimFleetOptions options;
    options.fleet = fleet;
    SimFleet sim(options);

    // Sized before the threads start, so no vector moves its storage while they run. Each worker
    // writes only the element of its own index, which needs no lock.
    std::vector<std::optional<std::string>> own(addresses.size());
    // 99 is not a status these tests expect from a login, so a slot no worker has filled fails the
    // check for 0.
    std::vector<int> status(addresses.size(), 99);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        workers.emplace_back([&, i] {
            ostrelJsonInterface json(Variant::Bulk, addresses[i], false, kUser, kPassword);
            status[i] = json.loginIntoToPDU();
            own[i] = json.myIPaddress();
        });
    // All threads are joined before anything is read or goes out of scope, since the workers hold
    // references to these local vectors.
    for (std::thread& worker : workers)
        worker.join();
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        EXPECT_EQ(status[i], 0) << addresses[i];
        EXPECT_EQ(own[i], "127.0.0.1") << addresses[i];
        EXPECT_EQ(IP_CACHE(Variant::Bulk).find(addresses[i]), "127.0.0.1") << addresses[i];
    }
}

// A web server that takes connections and never answers.
class MuteServer
{
public:
    // Never calls accept. The kernel completes the TCP handshake for a listening socket on its
    // own, so the client connects, sends its request and then waits for an answer that does not
    // come.
    explicit MuteServer(const std::string& address)
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        // Lets the address be bound again while old connections to it are still in TIME_WAIT.
        setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(80);
        inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        // Listens only if the bind succeeded. Port 80 may be taken or may need privileges, and
        // then ready() is false and the test stops before it could measure the wrong thing.
        m_ready = bind(m_socket, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
                  listen(m_socket, 8) == 0;
    }
    ~MuteServer() { close(m_socket); }
    bool ready() const { return m_ready; }

private:
    int m_socket = -1;
    bool m_ready = false;
};

// A time-out gives the same -2 as an unreachable PDU, so the elapsed time and the console text are
// what tell them apart. Only a lower bound on the time is checked, which a slow machine cannot
// break.
TEST(JsonApiTimeLimit, APduThatNeverAnswersEndsTheRequestAfterTheLimit)
{
    Workplace place; // 30 s scaled to 0.6 s
    MuteServer mute("127.0.8.8");
    ASSERT_TRUE(mute.ready());
    ostrelJsonInterface json(Variant::Bulk, "127.0.8.8", false, kUser, kPassword, true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(json.loginIntoToPDU(), -2);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, timing::scaled(std::chrono::seconds(30)));
    EXPECT_NE(place.console().find("timed out"), std::string::npos) << place.console();
}

// A PDU whose event log never names the login, which the simulated PDU cannot be made to
// show: its pages answer just enough for a login and the event-log reads before it.
class SilentEventLogPdu
{
public:
    SilentEventLogPdu(const std::string& address, int eventLogStatus)
    {
        // Builds a handler that gives one fixed JSON text. It keeps only the pointer, which is
        // enough because the texts passed below are string literals and live as long as the
        // program.
        auto answer = [](const char* body) {
            return [body](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "application/json");
            };
        };
        m_server.Post("/xhrlogin.jsp", answer(R"({"cookie": 4711})"));
        m_server.Post("/energy_get", answer(R"([{"pdu_id": 1}])"));
        m_server.Post("/xhrgetphasedata", answer(R"([[{"phase": 1}]])"));
        m_server.Post("/load_segment_get", answer(R"([[{"end": 24}]])"));
        m_server.Post("/load_segment_detail", answer("{}"));
        m_server.Post("/latestetlog.txt",
                      [this, eventLogStatus](const httplib::Request&, httplib::Response& res) {
                          ++m_eventLogReads;
                          res.status = eventLogStatus;
                          res.set_content("No event log found\n", "text/plain");
                      });
        // Binding happens here and not in the thread, so the result is settled before the
        // constructor returns and ready() needs no synchronisation.
        m_ready = m_server.bind_to_port(address, 80);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    // stop() is what makes listen_after_bind return; joining first would wait for ever. The thread
    // must also be joined before its member is destroyed, or the program is terminated.
    ~SilentEventLogPdu()
    {
        m_server.stop();
        m_thread.join();
    }
    bool ready() const { return m_ready; }
    int eventLogReads() const { return m_eventLogReads; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    // Atomic because the handler counts on a server thread while the test reads the number on its
    // own.
    std::atomic<int> m_eventLogReads{0};
    bool m_ready = false;
};

TEST(JsonApiOwnAddress, AnEventLogWithoutTheLoginGivesNoAddressAndIsNotCached)
{
    Workplace place;
    lbt::debugEnable(true);
    struct Case
    {
        const char* address;
        Variant variant;
        int eventLogStatus;
        std::optional<std::string> own;
        const char* debugLine;
    };
    const Case cases[] = {
        {"127.0.7.1", Variant::Bulk, 200, "0.0.0.0",
         "Event Log parsing error. Falling back to 0.0.0.0. Contents:"},
        {"127.0.7.2", Variant::LogicalBuild, 200, "0.0.0.0", "Event Log parsing error. Contents:"},
        {"127.0.7.3", Variant::Bulk, 500, std::nullopt, "getEventLog failed. Status: 500"},
    };
    for (const Case& c : cases) {
        SilentEventLogPdu pdu(c.address, c.eventLogStatus);
        ASSERT_TRUE(pdu.ready()) << c.address;
        utils::debugEnable(true);
        ostrelJsonInterface json(c.variant, c.address, false, kUser, kPassword, true);
        EXPECT_EQ(json.loginIntoToPDU(), 0) << "the login stands without the address";
        utils::debugEnable(false);
        // The log is asked for three times in one login before the client gives up, whether the
        // pages answer 200 or 500.
        EXPECT_EQ(pdu.eventLogReads(), 3) << c.address;
        EXPECT_EQ(json.myIPaddress(), c.own) << c.address;
        EXPECT_EQ(IP_CACHE(c.variant).find(c.address), std::nullopt) << c.address;
        EXPECT_NE(place.console().find(c.debugLine), std::string::npos) << place.console();
    }
    lbt::debugEnable(false);
    EXPECT_NE(place.console().find("Trying EventLog again"), std::string::npos);
}

// ---- answers no PDU should give ----

// A PDU whose pages answer fixed JSON texts: answers the simulated PDU never gives.
class ScriptedPdu
{
public:
    ScriptedPdu(const std::string& address, const std::map<std::string, std::string>& pages)
    {
        for (const auto& [page, body] : pages)
            m_server.Post("/" + page,
                          [body = body](const httplib::Request&, httplib::Response& res) {
                              res.set_content(body, "application/json");
                          });
        m_ready = m_server.bind_to_port(address, 80);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~ScriptedPdu()
    {
        m_server.stop();
        m_thread.join();
    }
    bool ready() const { return m_ready; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    bool m_ready = false;
};

// Every number is checked against the range its use allows, and an answer nested beyond
// any page's depth is refused before anything walks it: a clear error, never undefined
// behaviour or a stack overflow.
TEST(JsonApiAnswers, NumbersOutOfRangeAndDeepNestingAreBadAnswers)
{
    Workplace place;
    // Answers that together let a login succeed, including the log line from which the own address
    // is read. Each case replaces one page, so a failure can only come from that page.
    const std::map<std::string, std::string> good = {
        {"xhrlogin.jsp", R"({"cookie": 4711})"},
        {"energy_get", R"([{"pdu_id": 1}])"},
        {"xhrgetphasedata", R"([[{"phase": 1}]])"},
        {"load_segment_get", R"([[{"end": 24}]])"},
        {"load_segment_detail", "{}"},
        {"latestetlog.txt", "User admin of group admin from host 127.0.0.1 logged in\n"}};
    struct Case
    {
        const char* page;
        std::string body;
        std::optional<long long> cookie; // unset: the login raises a ProtocolError
    };
    // 18446744073709551615 is 2^64-1: it fits an unsigned 64-bit number but not long long, which
    // ends at 9223372036854775807. 47.5 is refused for its fraction while 4711.0 is whole and
    // taken, and a cookie written as text is accepted if its number fits.
    const Case cases[] = {
        {"xhrlogin.jsp", R"({"cookie": 4.4e19})", std::nullopt},
        {"xhrlogin.jsp", R"({"cookie": 18446744073709551615})", std::nullopt},
        {"xhrlogin.jsp", R"({"cookie": -1e300})", std::nullopt},
        {"xhrlogin.jsp", R"({"cookie": 47.5})", std::nullopt},
        {"xhrlogin.jsp", R"({"cookie": "99999999999999999999"})", std::nullopt},
        {"xhrlogin.jsp", R"({"cookie": 4711.0})", 4711},
        {"xhrlogin.jsp", R"({"cookie": "4712"})", 4712},
        {"load_segment_get", R"([[{"end": 1e9}]])", std::nullopt},
        {"load_segment_get", R"([[{"end": -1}]])", std::nullopt},
        {"energy_get", std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
    };
    int next = 1;
    for (const Case& c : cases) {
        // Cut to 40 characters because the nesting case is a text of 200000.
        SCOPED_TRACE(std::string(c.page) + " " + c.body.substr(0, 40));
        std::map<std::string, std::string> pages = good;
        pages[c.page] = c.body;
        // A new address per case is needed, not just tidy: once an own address is cached, a login
        // posts only to the login page and the bad energy_get or load_segment_get answer would
        // never be read.
        const std::string address = "127.0.6." + std::to_string(next++);
        ScriptedPdu pdu(address, pages);
        ASSERT_TRUE(pdu.ready());
        ostrelJsonInterface json(Variant::Bulk, address, false, kUser, kPassword, true);
        if (!c.cookie) {
            EXPECT_THROW((void)json.loginIntoToPDU(), ProtocolError);
            continue;
        }
        EXPECT_EQ(json.loginIntoToPDU(), 0);
        EXPECT_EQ(json.cookie(), c.cookie);
    }

    // The error quotes a little of a broken answer, not all of it.
    std::map<std::string, std::string> pages = good;
    // A text that is opened but never closed, so parsing fails only at the end of some 100000
    // characters; the message must still stay under 1000.
    pages["energy_get"] = "[\"" + std::string(100000, 'x');
    ScriptedPdu pdu("127.0.6.99", pages);
    ASSERT_TRUE(pdu.ready());
    ostrelJsonInterface json(Variant::Bulk, "127.0.6.99", false, kUser, kPassword, true);
    try {
        (void)json.loginIntoToPDU();
        ADD_FAILURE() << "an unterminated answer was taken";
    } catch (const ProtocolError& e) {
        EXPECT_LT(std::string(e.what()).size(), 1000u) << e.what();
    }
}

// The cap itself is still allowed, and only a larger answer fails. A direct read throws
// TransportError, whereas the login turns the same failure into its status -2.
TEST_F(JsonApiBulk, AnAnswerBeyondTheCapFailsItsRequestClearly)
{
    auto json = session();
    ASSERT_EQ(json.loginIntoToPDU(), 0);
    m_sim.patch(m_address, {{"faults", {{"oversizeAnswerBytes", MAX_JSON_ANSWER_BYTES}}}});
    EXPECT_EQ(json.getJsonData("energy_get").status, 0) << "at the cap: still taken";

    m_sim.patch(m_address, {{"faults", {{"oversizeAnswerBytes", 10 * 1024 * 1024}}}});
    try {
        (void)json.getJsonData("energy_get");
        ADD_FAILURE() << "a 10 MB answer was taken";
    } catch (const TransportError& e) {
        EXPECT_NE(std::string(e.what()).find("the answer is larger than 4 MiB"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(session().loginIntoToPDU(), -2) << "the login's answer is capped too";
}

// A PDU that writes its flags as 1 and 0: read like true and false, so the settings put
// back are the settings found.
TEST_F(JsonApiBulk, FlagsWrittenAsNumbersReadAsFlags)
{
    m_sim.patch(m_address,
                {{"web", {{"flagsAsNumbers", true}}}, {"snmp", {{"v1v2c", true}, {"v3", false}}}});
    auto json = session();
    ASSERT_EQ(json.loginIntoToPDU(), 0);
    EXPECT_TRUE(json.getV1User(0).value.enable);
    auto saved = json.getSnmpStatus();
    ASSERT_EQ(saved.status, 0);
    // The saved settings keep the number 1 as the device wrote it, while getV1User above turns it
    // into a bool.
    EXPECT_EQ(saved.value["main"]["v12_enable"], 1);
    // Changes the device after the settings were saved, so the restore has something to undo and
    // cannot pass by doing nothing.
    m_sim.patch(m_address, {{"snmp", {{"v1v2c", false}}}});
    ASSERT_EQ(json.setSnmpStatus(saved.value), 0);
    EXPECT_EQ(state()["snmp"]["v1v2c"], true);
    EXPECT_EQ(state()["snmp"]["v3"], false);
}

// ---- the logical-build variant's own operations ----

TEST(JsonApiLogicalBuild, SentObjectsReachTheDevice)
{
    Workplace place;
    const std::string address = freshBase();
    SimFleet sim = startPdu(address);
    ostrelJsonInterface json(Variant::LogicalBuild, address, false, kUser, kPassword);
    ASSERT_EQ(json.loginIntoToPDU(), 0);
    const auto& pages = json.operateTable().at("snmp");
    // The second argument is a bare JSON member without braces, which goes into the request to
    // choose the part of the settings wanted.
    auto settings = json.getJsonData(pages[ostrelJsonInterface::GET], "\"req_type\":\"main\"");
    ASSERT_EQ(settings.status, 0);
    // This variant has one version text in place of separate flags: V3 leaves v3 on and turns
    // v1/v2c off, as the state below confirms.
    settings.value["main"]["snmp_version"] = "V3";
    settings.value["cookie"] = *json.cookie();
    ASSERT_EQ(json.sendJsonData(pages[ostrelJsonInterface::SET], settings.value), 0);
    EXPECT_EQ(sim.state(address)["snmp"]["v1v2c"], false);
    EXPECT_EQ(sim.state(address)["snmp"]["v3"], true);

    // A version the device does not know is answered with 400. The client reports it as -1 and
    // names the HTTP status on the console.
    settings.value["main"]["snmp_version"] = "V9";
    EXPECT_EQ(json.sendJsonData(pages[ostrelJsonInterface::SET], settings.value), -1);
    EXPECT_NE(place.console().find("JSON set failure 400"), std::string::npos);
}

} // namespace
} // namespace ostrel
