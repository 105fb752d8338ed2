// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The web API session's reading of a PDU's answers: the real session over a transport
// that answers every request with the next record of the input ("<status> <body>", or a
// body answered 200). The first byte picks the variant, the scheme and the operation to
// begin with; the second is the operations' number argument. The session either gives
// its statuses or lets TransportError and ProtocolError through, nothing else; what it
// reads is within the bounds it promises, and every answer it parsed goes back to the
// PDU as the same JSON.

#include "fuzzSupport.h"
#include "fuzzTargets.h"

#include "ostrel/clients/jsonTransport.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/interface/jsonWire.h"
#include "ostrel/interface/ostrelJsonInterface.h"

#include <array>
#include <charconv>
#include <functional>

namespace ostrel::fuzz {

namespace {

// Answers from the input; no answer left is a request that got none.
class ScriptedTransport final : public JsonPoster
{
public:
    explicit ScriptedTransport(std::vector<std::string_view> answers)
        : m_answers(std::move(answers))
    {}

    HttpAnswer post(const std::string& url, const std::string& /*body*/) override
    {
        if (m_next == m_answers.size())
            throw TransportError("no answer from " + url);
        return answerOf(m_answers[m_next++]);
    }

private:
    static HttpAnswer answerOf(std::string_view record)
    {
        long status = 0;
        const auto [end, error] =
            std::from_chars(record.data(), record.data() + record.size(), status);
        if (error == std::errc() && end == record.data() + 3 && record.size() > 3 &&
            record[3] == ' ')
            return {status, std::string(record.substr(0, 3)) + " Fuzzed",
                    std::string(record.substr(4))};
        return {200, "200 OK", std::string(record)};
    }

    std::vector<std::string_view> m_answers;
    std::size_t m_next = 0;
};

// The own-address cache keeps what a login found for an address for the life of the
// process; a new loopback address per input keeps each input's run its own.
std::string nextAddress()
{
    static unsigned counter = 0;
    const unsigned n = counter++ % (1U << 24);
    return "127." + std::to_string(n >> 16) + "." + std::to_string((n >> 8) & 0xFF) + "." +
           std::to_string(n & 0xFF);
}

void checkRoundTrip(const JsonValue& value)
{
    require(JsonValue::parse(jsonwire::wireText(value)) == value,
            "an answer does not go back as the same JSON");
}

struct Operation
{
    bool bulk;
    bool logicalBuild;
    bool needsLogin;
    void (*run)(ostrelJsonInterface& session, int number);
};

void login(ostrelJsonInterface& session, int)
{
    if (session.loginIntoToPDU() == 0)
        require(session.cookie().has_value(), "a login without a session number");
}

void pduCount(ostrelJsonInterface& session, int)
{
    const auto count = session.getPduCount();
    require(count.status != 0 || count.value >= 0, "a negative PDU count");
}

void firmware(ostrelJsonInterface& session, int number)
{
    (void)session.getFirmwareVersion(1 + number % 4);
}

void snmpSettings(ostrelJsonInterface& session, int)
{
    auto settings = session.getSnmpStatus();
    if (settings.status != 0)
        return;
    checkRoundTrip(settings.value);
    (void)session.setSnmpStatus(settings.value);
}

void enableSnmp(ostrelJsonInterface& session, int)
{
    (void)session.enableSnmpv12();
}

void v1User(ostrelJsonInterface& session, int number)
{
    const auto user = session.getV1User(number % 8);
    if (user.status == 0)
        (void)session.setV1User(number % 8, user.value);
}

void outletControl(ostrelJsonInterface& session, int)
{
    const auto control = session.getOutletControlEnable();
    if (control.status == 0)
        (void)session.setOutletControlEnable(control.value);
}

void geometry(ostrelJsonInterface& session, int number)
{
    const OstrelGeometry g = session.getOstrelGeometery(true, number % 2 == 1);
    if (g.status == 0)
        require(g.pduCount >= 0 && g.phaseCount >= 0 && g.breakerCount >= 0 && g.outletCount >= 0 &&
                    g.outletCount <= 1024,
                "a geometry count out of range");
}

void eventLog(ostrelJsonInterface& session, int)
{
    (void)session.getEventLog();
}

void jsonData(ostrelJsonInterface& session, int)
{
    const auto data = session.getJsonData("sys_info_get", "\"pdu_id\":0");
    if (data.status == 0)
        checkRoundTrip(data.value);
}

void sendData(ostrelJsonInterface& session, int number)
{
    JsonValue object{{"cookie", number}, {"name", "fuzz"}};
    (void)session.sendJsonData("sys_info_set.jsp", object);
    (void)session.postJsonText("sys_info_set.jsp", jsonwire::wireText(object));
}

void sessionReset(ostrelJsonInterface& session, int)
{
    (void)session.invalidateSession();
    (void)session.autoLogin();
}

void logout(ostrelJsonInterface& session, int)
{
    (void)session.logoutOfPDU();
    require(!session.cookie().has_value(), "a session number after the logout");
}

constexpr std::array<Operation, 13> kOperations{{
    {true, true, false, login},
    {true, false, false, pduCount},
    {true, false, false, firmware},
    {true, false, true, snmpSettings},
    {true, false, true, enableSnmp},
    {true, true, true, v1User},
    {true, false, true, outletControl},
    {true, true, true, geometry},
    {true, true, true, eventLog},
    {true, true, true, jsonData},
    {false, true, false, sendData},
    {true, false, false, sessionReset},
    {true, true, false, logout},
}};

} // namespace

int fuzzOneJsonAnswers(const std::uint8_t* data, std::size_t size)
{
    const QuietRun quiet;
    InputReader input(asText(data, size));
    const std::uint8_t choice = input.byte();
    const int number = input.byte();
    const Variant variant = choice % 2 == 0 ? Variant::Bulk : Variant::LogicalBuild;
    ostrelJsonInterface session(variant, nextAddress(), (choice & 2) != 0, "admin", "fuzz-pass",
                                std::nullopt,
                                std::make_unique<ScriptedTransport>(records(input.rest())));
    for (std::size_t i = (choice >> 2) % kOperations.size(); i < kOperations.size(); ++i) {
        const Operation& op = kOperations[i];
        if (!(variant == Variant::Bulk ? op.bulk : op.logicalBuild))
            continue;
        if (op.needsLogin && !session.cookie())
            continue;
        try {
            op.run(session, number);
        } catch (const TransportError&) {
        } catch (const ProtocolError&) {
        }
    }
    return 0;
}

} // namespace ostrel::fuzz
