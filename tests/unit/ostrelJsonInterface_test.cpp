// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The parts of the web API session that need no PDU: URLs, the SNMP settings conversion,
// the operations that only one variant has, and answers no simulated PDU gives.

#include "ostrel/clients/jsonTransport.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/interface/jsonWire.h"
#include "ostrel/interface/ostrelJsonInterface.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>

namespace ostrel {
namespace {

// The third argument alone picks the scheme in these two cases. No login is needed to build a URL,
// and address and page are joined with a single slash.
TEST(JsonSessionUrl, SchemeFollowsTheHttpsMode)
{
    EXPECT_EQ(
        ostrelJsonInterface(Variant::Bulk, "10.0.0.7", false, "u", "p").createUrl("xhrlogin.jsp"),
        "http://10.0.0.7/xhrlogin.jsp");
    EXPECT_EQ(ostrelJsonInterface(Variant::LogicalBuild, "10.0.0.7", true, "u", "p")
                  .createUrl("xhrlogin.jsp"),
              "https://10.0.0.7/xhrlogin.jsp");
}

TEST(JsonSessionSnmpConversion, VersionAndEnableFollowTheTwoFlags)
{
    struct Case
    {
        // The flags are JSON values and not bool, so that the cases can also hold numbers, null
        // and text.
        JsonValue v12, v3;
        const char* version;
        bool enable;
    };
    // With both flags off the version does not become empty: it stays "V1/2c&V3" and only the
    // enable member turns false. Null and the text "yes" count as off, so a value of the wrong
    // type never switches SNMP on.
    const Case cases[] = {
        {true, true, "V1/2c&V3", true},
        {true, false, "V1/2c", true},
        {false, true, "V3", true},
        {false, false, "V1/2c&V3", false},
        // Flags written as numbers read as everywhere else: 1 is on, 0 off.
        {1, 1, "V1/2c&V3", true},
        {1, 0, "V1/2c", true},
        {0, 1, "V3", true},
        {0, 0, "V1/2c&V3", false},
        {nullptr, "yes", "V1/2c&V3", false},
    };
    for (const Case& c : cases) {
        // The two "old" members must be overwritten from the flags, while the flags themselves and
        // "other", outside main, must come through unchanged.
        JsonValue form = {{"main",
                           {{"snmp_enable", "old"},
                            {"snmp_version", "old"},
                            {"v12_enable", c.v12},
                            {"v3_enable", c.v3}}},
                          {"other", 1}};
        // The conversion changes its argument and returns a reference to it. Comparing the
        // addresses proves that the caller's own object was edited, not a copy.
        JsonValue& same = ostrelJsonInterface::convertSnmpMainGetToPost(form);
        EXPECT_EQ(&same, &form);
        // Members stay where they were read.
        EXPECT_EQ(jsonwire::wireText(form),
                  std::string(R"({"main": {"snmp_enable": )") + (c.enable ? "true" : "false") +
                      R"(, "snmp_version": ")" + c.version + R"(", "v12_enable": )" +
                      jsonwire::wireText(c.v12) + R"(, "v3_enable": )" + jsonwire::wireText(c.v3) +
                      R"(}, "other": 1})");
    }

    // An absent v3_enable counts as off, which gives "V1/2c" and enabled. The version is added
    // before the enable flag, and the text comparison fixes that order.
    JsonValue missing = {{"main", {{"v12_enable", true}}}};
    ostrelJsonInterface::convertSnmpMainGetToPost(missing);
    EXPECT_EQ(jsonwire::wireText(missing),
              R"({"main": {"v12_enable": true, "snmp_version": "V1/2c", "snmp_enable": true}})")
        << "new members are appended";
    JsonValue noMain = {{"v1_users", JsonValue::array()}};
    EXPECT_ANY_THROW(ostrelJsonInterface::convertSnmpMainGetToPost(noMain));
}

// The first three calls exist only for the logical build variant, the next three only for bulk. A
// wrong call is a logic_error, a mistake in the program, and not a transport error.
TEST(JsonSessionVariants, OperationsOfOneVariantAreRefusedOnTheOther)
{
    ostrelJsonInterface bulk(Variant::Bulk, "10.0.0.7", false, "u", "p");
    ostrelJsonInterface logicalBuild(Variant::LogicalBuild, "10.0.0.7", false, "u", "p");
    EXPECT_THROW((void)bulk.sendJsonData("x", JsonValue::object()), std::logic_error);
    EXPECT_THROW((void)bulk.postJsonText("x", "{}"), std::logic_error);
    EXPECT_THROW((void)bulk.operateTable(), std::logic_error);
    EXPECT_THROW((void)logicalBuild.getPduCount(), std::logic_error);
    EXPECT_THROW((void)logicalBuild.autoLogin(), std::logic_error);
    EXPECT_THROW((void)logicalBuild.getOutletControlEnable(), std::logic_error);

    // Each operation maps to a page for reading and one for writing, picked with GET and SET. An
    // empty name stands where a direction has no page, so it has to be checked before a URL is
    // built from it.
    const OperateTable& pages = logicalBuild.operateTable();
    EXPECT_EQ(pages.size(), 21u);
    EXPECT_EQ(pages.at("snmp")[ostrelJsonInterface::GET], "xhrsnmpget.jsp");
    EXPECT_EQ(pages.at("snmp")[ostrelJsonInterface::SET], "xhrsnmppost.jsp");
    EXPECT_EQ(pages.at("tempUnits")[ostrelJsonInterface::GET], "");
    EXPECT_EQ(pages.at("sensorInfo")[ostrelJsonInterface::SET], "");
}

// Logging out without a session reports 0, so clean-up code can call it without asking first.
// Requests for data throw instead.
TEST(JsonSessionVariants, RequestsWithoutALoginAreRefusedBeforeAnythingIsSent)
{
    ostrelJsonInterface json(Variant::Bulk, "10.0.0.7", false, "u", "p");
    EXPECT_EQ(json.logoutOfPDU(), 0) << "no session: nothing to end";
    EXPECT_THROW((void)json.getJsonData("energy_get"), std::logic_error);
    EXPECT_THROW((void)json.getV1User(4), std::logic_error);
}

// Answers in the PDU's place, in order, and keeps the URLs it was sent.
class ScriptedPdu final : public JsonPoster
{
public:
    explicit ScriptedPdu(std::deque<std::string> bodies) : m_bodies(std::move(bodies)) {}
    HttpAnswer post(const std::string& url, const std::string&) override
    {
        // The URL is kept before the script is checked, so a request beyond the last scripted
        // answer still shows in the list although it throws.
        urls.push_back(url);
        if (m_bodies.empty())
            throw TransportError("no answer");
        // The body is copied into the answer before pop_front destroys it. The status is 200 each
        // time, so a case can vary only the body.
        HttpAnswer answer{200, "200 OK", m_bodies.front()};
        m_bodies.pop_front();
        return answer;
    }
    std::vector<std::string> urls;

private:
    std::deque<std::string> m_bodies;
};

TEST(JsonSessionAnswers, SnmpSettingsWhoseMainIsNoObjectAreRefusedAndNotWrittenBack)
{
    const std::string address = "127.0.0.90";
    IP_CACHE(Variant::Bulk).store(address, "127.0.0.1"); // no event log read at the login
    for (const char* main : {"5", "null", "\"on\"", "[true]"}) {
        // The first body answers the login and the second the reading of the SNMP settings.
        // Nothing is scripted for a third request.
        auto pdu = std::make_unique<ScriptedPdu>(
            std::deque<std::string>{"{\"cookie\":5}", std::string("{\"main\":") + main + "}"});
        // This reference is taken before the pointer is moved into the session, because pdu is
        // null afterwards. It stays usable only as long as the session keeps the object.
        const ScriptedPdu& seen = *pdu;
        ostrelJsonInterface json(Variant::Bulk, address, false, "u", "p", false, std::move(pdu));
        ASSERT_EQ(json.loginIntoToPDU(), 0);
        EXPECT_THROW((void)json.enableSnmpv12(), ProtocolError) << main;
        // The reading must be the last request. As the scripted PDU notes a URL before it throws,
        // even a failed attempt to write the settings back would show up here.
        EXPECT_EQ(seen.urls.back(), "http://127.0.0.90/xhrsnmpget.jsp") << main;
    }
}

} // namespace
} // namespace ostrel
