// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The e-mail, SNMP v1/v2c, event-notification and power-share operations.

#include "logical_build_tool/pduInterface/configOperations.h"

#include "logical_build_tool/pduInterface/readChangeWrite.h"
#include "logical_build_tool/utils.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/interface/jsonWire.h"

#include <fmt/format.h>

#include <array>

namespace ostrel::lbt {

namespace {

using enum FieldValue;

// applyFieldRules matches the attribute texts exactly, and the middle column is the member written
// into the posted object. A checked "Requires Authentication" goes out as the number 1, and a
// "Port" of "25" as the number 25 rather than a string.
constexpr std::array kSmtpAccount{
    FieldRule{"Requires Authentication", "chkreqauth", OneZero},
    FieldRule{"Email Server Address", "servername", Text},
    FieldRule{"Sender Address", "senderemail", Text},
    FieldRule{"Username", "username", Text},
    FieldRule{"Password", "password", Text},
    FieldRule{"Port", "port", WholeNumber},
    FieldRule{"Number Retries", "nosendingretries", WholeNumber},
    FieldRule{"Time Interval Between Sending", "timeintervalforretries", WholeNumber},
};

// "Enable" becomes a JSON true or false here, while the check box of the mail account above
// becomes 1 or 0.
constexpr std::array kEmailRecipient{
    FieldRule{"Enable", "enable", TrueFalse},
    FieldRule{"Email Address", "address", Text},
};

constexpr std::array kV1Manager{
    FieldRule{"Enable", "enable", TrueFalse},
    FieldRule{"Read Community", "read", Text},
    FieldRule{"Write Community", "write", Text},
    FieldRule{"IP Address", "v4IP", Text},
};

constexpr std::array kV1TrapReceiver{
    FieldRule{"Enable", "enable", TrueFalse}, FieldRule{"Community", "comm", Text},
    FieldRule{"Host", "host", Text},          FieldRule{"Name", "name", Text},
    FieldRule{"Port", "port", WholeNumber},
};

// The event rules: event code -> number whose bits ask for a kind of notification.
constexpr const char* kEventRulesGet = "xhrevtruleget.jsp";
constexpr const char* kEventRulesSet = "xhrevtruleset.jsp";
constexpr const char* kRackAccessSubsection = "Smart Rack Access";
constexpr const char* kRackAccessEvent = "RACK";
// The three values are separate single bits (16, 17 and 18), so one rule can hold several at once:
// e-mail plus syslog is 0x50000. The other bits of the number keep what the PDU sent.
constexpr long long kNotifyByEmail = 0x10000;
constexpr long long kNotifyBySnmp = 0x20000;
constexpr long long kNotifyBySyslog = 0x40000;

// The notification bit an attribute of the rack access subsection stands for; 0 for none.
long long notificationBit(const std::string& attribute)
{
    if (attribute == "Email")
        return kNotifyByEmail;
    // This matches "SNMP" anywhere in the name, unlike the exact comparisons around it, so longer
    // attribute names that contain it count too.
    if (attribute.find("SNMP") != std::string::npos)
        return kNotifyBySnmp;
    if (attribute == "Syslog")
        return kNotifyBySyslog;
    // Zero can stand for "no bit" because none of the constants is zero. The caller then skips the
    // attribute without an "Unknown key" message.
    return 0;
}

// Returns a reference into `rules`, so assigning to the result changes the object that is posted
// later. The member is indexed only after the checks for an object and for its presence have
// passed.
JsonValue& rackAccessRule(ostrelJsonInterface& json, JsonValue& rules)
{
    if (!rules.is_object() || !rules.contains(kRackAccessEvent) ||
        !rules[kRackAccessEvent].is_number_integer())
        throw ProtocolError(std::string("the event rules of ") + json.ipAddr() +
                            " have no number for " + kRackAccessEvent);
    return rules[kRackAccessEvent];
}

// Only the value "Yes" sets a bit; any other clears it.
void applyRackAccess(ostrelJsonInterface& json, JsonValue& rules, const Attributes& attributes)
{
    for (const auto& [attribute, text] : attributes) {
        const long long bit = notificationBit(attribute);
        if (bit == 0)
            continue;
        // The rule is looked up only once an attribute has a bit, so a subsection without such
        // attributes does not need the event in the answer. Each pass reads the number left by the
        // one before: from 0x20000, "Email" with "Yes" gives 0x30000, and "SNMP" with "No" then
        // gives 0x10000.
        JsonValue& rule = rackAccessRule(json, rules);
        const long long value = rule.get<long long>();
        rule = text == "Yes" ? enableBit(value, bit) : disableBit(value, bit);
    }
}

} // namespace

int setEmailServer(ostrelJsonInterface& json, const Attributes& smtpData)
{
    return readChangeWrite(json, "setEmailServer", "emailServer", "", [&](JsonValue& account) {
        applyFieldRules(json, account, smtpData, kSmtpAccount);
    });
}

int setEmailAddress(ostrelJsonInterface& json, int userNum, const Attributes& smtpData)
{
    // `userNum` 0 edits the first element of "receivers"; the whole list is posted, so the other
    // recipients go back unchanged.
    return readChangeEntryWrite(
        json, "setEmailAddress", "emailAddr", "", "receivers", userNum,
        [&](JsonValue& recipient) { applyFieldRules(json, recipient, smtpData, kEmailRecipient); });
}

int updateV1SnmpManager(ostrelJsonInterface& json, int managerNum, const Attributes& snmpData)
{
    // The v1 users and the v1 trap receivers share the "snmp" pages. The "req_type" member sent
    // with the read picks the list, so it has to agree with the list name given after it.
    return readChangeEntryWrite(
        json, "updateV1SnmpManager", "snmp", "\"req_type\":\"v1_user\"", "v1_users", managerNum,
        [&](JsonValue& manager) { applyFieldRules(json, manager, snmpData, kV1Manager); });
}

int setV1TrapRcv(ostrelJsonInterface& json, int trapNum, const Attributes& snmptrapData)
{
    return readChangeEntryWrite(json, "setV1TrapRcv", "snmp", "\"req_type\":\"v1_trap_server\"",
                                "v1_trap_servers", trapNum, [&](JsonValue& receiver) {
                                    applyFieldRules(json, receiver, snmptrapData, kV1TrapReceiver);
                                });
}

// Its own course: the rules go back with the cookie first, as the event page wants them.
int setEventNotifications(ostrelJsonInterface& json, const Section& cabinet)
{
    Result<JsonValue> rules = json.getJsonData(kEventRulesGet);
    if (rules.status != 0) {
        json.printMessage("setEventNotifications: Get the data returned an error");
        return -1;
    }
    // Checked before the loop and the post, because members are erased and looked up by name
    // below.
    if (!rules.value.is_object())
        throw ProtocolError(std::string("the event rules of ") + json.ipAddr() +
                            " are no JSON object");
    // Other subsections are passed over silently. If the rack access subsection is absent, the
    // rules are still posted as they were read.
    for (const auto& [subsection, attributes] : cabinet)
        if (subsection == kRackAccessSubsection)
            applyRackAccess(json, rules.value, attributes);
    // A cookie that came with the answer is dropped, since cookieBody puts the session's own in
    // front and the body would otherwise carry the member twice.
    rules.value.erase("cookie");
    const long long cookie = json.cookie().value();
    const int status = json.postJsonText(
        kEventRulesSet, jsonwire::cookieBody(cookie, jsonwire::membersText(rules.value)));
    // postJsonText hands back a status where 200 means success, unlike sendJsonData, whose success
    // is 0. A status of 500 prints "Failure 500".
    if (status != 200) {
        json.printMessage(fmt::format("Failure {}", status));
        return -1;
    }
    return 0;
}

// Writes without reading: the page takes the PDU, the switch and the cookie.
int setPowerShareConfiguration(ostrelJsonInterface& json, int pduid, const Attributes& psData)
{
    JsonValue setting = {{"pduid", pduid}};
    for (const auto& [attribute, text] : psData) {
        // Both spellings set the same member; if a subsection holds both, the one visited later
        // wins.
        if (attribute == "Enable" || attribute == "Enabled")
            setting["powersharefunc"] = checkboxValue(text) ? 1 : 0;
        else
            reportUnknownKey(json, attribute);
    }
    // Throws when the session has no login, so nothing is sent in that case.
    putCookie(json, setting);
    const auto& pages = json.operateTable().at("powershare");
    if (json.sendJsonData(pages[ostrelJsonInterface::SET], setting) != 0) {
        json.printMessage("setPowerShareConfiguration: Set the data returned an error");
        return -1;
    }
    return 0;
}

} // namespace ostrel::lbt
