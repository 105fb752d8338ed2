// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The configuration pages of the e-mail, SNMP trap receiver, event rule and power-share
// settings.
//
// Like the PDU, every write page takes the whole settings object it is given, checks
// every member before it changes anything, and refuses (400) a member that is missing,
// of another type or out of range. The settings objects are described by tables of
// fields, one per page, so that reading and writing cannot drift apart.

#include "webPageKit.h"
#include "webPages.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

namespace ostrel::sim {

namespace {

// What the read page shows for a stored password: the PDU never sends it back. Posting
// the mask back keeps the stored password.
constexpr const char* kPasswordMask = "********";
constexpr std::size_t kMaxText = 63;
constexpr std::size_t kMaxAddress = 128;
constexpr std::size_t kMaxHostName = 253;
// The three notification bits beside the event's own sixteen bits of settings.
constexpr long long kMaxEventRule = 0x7ffff;

// ---- texts the pages take ----

bool plainText(const std::string& text)
{
    return text.size() <= kMaxText && std::none_of(text.begin(), text.end(), [](char c) {
               return std::iscntrl(static_cast<unsigned char>(c));
           });
}

bool hostName(const std::string& text)
{
    static const std::regex kLabels(
        "([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}"
        "[A-Za-z0-9])?)*");
    static const std::regex kNumeric("[0-9.]+");
    // Lengths first: the regular expressions are not meant for long texts.
    if (text.size() > kMaxHostName)
        return false;
    if (std::regex_match(text, kNumeric))
        return validIpv4(text);
    return std::regex_match(text, kLabels);
}

bool hostOrEmpty(const std::string& text)
{
    return text.empty() || hostName(text);
}

bool emailAddressOrEmpty(const std::string& text)
{
    static const std::regex kLocalPart("[A-Za-z0-9._%+-]+");
    if (text.empty())
        return true;
    const auto at = text.find('@');
    if (at == std::string::npos || text.size() > kMaxAddress)
        return false;
    return std::regex_match(text.substr(0, at), kLocalPart) && hostName(text.substr(at + 1));
}

// ---- settings objects described by their fields ----

enum class Kind {
    Text,       // a JSON text, checked by `textOk`
    Number,     // a JSON integer from `low` to `high`
    NumberFlag, // the page writes 1/0 and takes only 1/0; stored as true/false
    Flag,       // the page writes true/false (or 1/0, see postedFlag); stored as true/false
};

enum class Secret {
    No,
    Community, // shown on reading, never journaled
    Password,  // masked on reading, never journaled
};

struct Field
{
    const char* name;
    Kind kind;
    bool (*textOk)(const std::string&) = plainText;
    long long low = 0;
    long long high = 0;
    Secret secret = Secret::No;
};

using Fields = std::span<const Field>;

Json shownValue(const Json& state, const Json& stored, const Field& field)
{
    switch (field.kind) {
    case Kind::Text: {
        const std::string text = member<std::string>(stored, field.name, "");
        return field.secret == Secret::Password && !text.empty() ? std::string(kPasswordMask)
                                                                 : text;
    }
    case Kind::Number:
        return member<long long>(stored, field.name, field.low);
    case Kind::NumberFlag:
        return member<bool>(stored, field.name, false) ? 1 : 0;
    case Kind::Flag:
        return flag(state, member<bool>(stored, field.name, false));
    }
    return nullptr;
}

// The stored form of a posted member, or nothing when the PDU refuses it.
std::optional<Json> takenValue(const Json& state, const Json& stored, const Json& posted,
                               const Field& field)
{
    switch (field.kind) {
    case Kind::Text:
        if (!posted.is_string())
            return std::nullopt;
        if (field.secret == Secret::Password && posted == kPasswordMask)
            return member<std::string>(stored, field.name, "");
        if (!field.textOk(posted.get<std::string>()))
            return std::nullopt;
        return posted;
    case Kind::Number:
        if (!posted.is_number_integer() || posted < field.low || posted > field.high)
            return std::nullopt;
        return posted;
    case Kind::NumberFlag:
        if (!posted.is_number_integer() || (posted != 0 && posted != 1))
            return std::nullopt;
        return posted == 1;
    case Kind::Flag:
        if (const std::optional<bool> on = postedFlag(state, posted))
            return *on;
        return std::nullopt;
    }
    return std::nullopt;
}

Json shownObject(const Json& state, const Json& stored, Fields fields)
{
    Json shown = Json::object();
    for (const Field& field : fields)
        shown[field.name] = shownValue(state, stored, field);
    return shown;
}

// Every field, taken; nothing when one is missing or refused.
std::optional<Json> takenObject(const Json& state, const Json& stored, const Json& posted,
                                Fields fields)
{
    Json taken = Json::object();
    for (const Field& field : fields) {
        auto value = takenValue(state, stored, child(posted, field.name), field);
        if (!value)
            return std::nullopt;
        taken[field.name] = std::move(*value);
    }
    return taken;
}

// Stores the taken fields and returns what changed, for the journal: {"changed": {name:
// value}} with the names of changed passwords and communities under "changedSecrets".
Json storeObject(Json& stored, const Json& taken, Fields fields)
{
    Json changes = {{"changed", Json::object()}};
    if (!stored.is_object())
        stored = Json::object();
    for (const Field& field : fields) {
        const Json& value = taken[field.name];
        if (stored.contains(field.name) && stored[field.name] == value)
            continue;
        stored[field.name] = value;
        if (field.secret != Secret::No)
            changes["changedSecrets"].push_back(field.name);
        else
            changes["changed"][field.name] = value;
    }
    return changes;
}

Json shownList(const Json& state, const Json& stored, Fields fields)
{
    Json shown = Json::array();
    for (std::size_t i = 0; stored.is_array() && i < stored.size(); ++i)
        shown.push_back(shownObject(state, stored[i], fields));
    return shown;
}

// The whole list, taken: as many entries as the PDU has, each complete.
std::optional<Json> takenList(const Json& state, const Json& stored, const Json& posted,
                              Fields fields)
{
    if (!posted.is_array() || !stored.is_array() || posted.size() != stored.size())
        return std::nullopt;
    Json taken = Json::array();
    for (std::size_t i = 0; i < posted.size(); ++i) {
        auto entry = takenObject(state, stored[i], posted[i], fields);
        if (!entry)
            return std::nullopt;
        taken.push_back(std::move(*entry));
    }
    return taken;
}

// Stores a taken list; the journal lists the entries that changed.
Json storeList(Json& stored, const Json& taken, Fields fields)
{
    Json changes = Json::array();
    for (std::size_t i = 0; i < taken.size(); ++i) {
        Json entry = storeObject(stored[i], taken[i], fields);
        if (entry["changed"].empty() && !entry.contains("changedSecrets"))
            continue;
        entry["entry"] = i;
        changes.push_back(std::move(entry));
    }
    return changes;
}

WebAnswer refused(const char* what)
{
    return errorAnswer(400, std::string("invalid ") + what);
}

// ---- e-mail ----

constexpr std::array kSmtpServer{
    Field{"servername", Kind::Text, hostOrEmpty},
    Field{"port", Kind::Number, nullptr, 1, 65535},
    Field{"senderemail", Kind::Text, emailAddressOrEmpty},
    Field{"chkreqauth", Kind::NumberFlag},
    Field{"username", Kind::Text},
    Field{"password", Kind::Text, plainText, 0, 0, Secret::Password},
    Field{"nosendingretries", Kind::Number, nullptr, 0, 10},
    Field{"timeintervalforretries", Kind::Number, nullptr, 1, 3600},
};

constexpr std::array kReceiver{
    Field{"address", Kind::Text, emailAddressOrEmpty},
    Field{"enable", Kind::Flag},
};

WebAnswer smtpServerGetPage(PageCall& call)
{
    return jsonAnswer(
        shownObject(call.state, child(child(call.state, "email"), "server"), kSmtpServer));
}

WebAnswer smtpServerSetPage(PageCall& call)
{
    Json& stored = objectMember(objectMember(call.state, "email"), "server");
    const auto taken = takenObject(call.state, stored, call.body, kSmtpServer);
    if (!taken)
        return refused("SMTP account");
    call.journal = storeObject(stored, *taken, kSmtpServer);
    call.journal["page"] = "xhrsetsmtppost.jsp";
    return jsonAnswer(Json::object());
}

WebAnswer receiversGetPage(PageCall& call)
{
    return jsonAnswer(
        {{"receivers",
          shownList(call.state, child(child(call.state, "email"), "receivers"), kReceiver)}});
}

WebAnswer receiversSetPage(PageCall& call)
{
    Json& stored = arrayMember(objectMember(call.state, "email"), "receivers");
    const auto taken = takenList(call.state, stored, child(call.body, "receivers"), kReceiver);
    if (!taken)
        return refused("e-mail recipients");
    call.journal = {{"page", "smtp_set"}, {"receivers", storeList(stored, *taken, kReceiver)}};
    return jsonAnswer(Json::object());
}

// ---- power share, per PDU of the chain ----

constexpr Field kPowerShareFunc{"powersharefunc", Kind::NumberFlag};

// The PDU a page names by "pduid" (from 1), or nothing.
Json* namedPdu(PageCall& call)
{
    const Json& id = child(call.body, "pduid");
    if (!id.is_number_integer() || id < 1 || id > visiblePduCount(call.state))
        return nullptr;
    return &call.state["chain"][id.get<std::size_t>() - 1];
}

WebAnswer powerShareGetPage(PageCall& call)
{
    const Json* unit = namedPdu(call);
    if (!unit)
        return errorAnswer(400, "no such PDU");
    return jsonAnswer({{"pduid", call.body["pduid"]},
                       {"powersharefunc", member<bool>(*unit, "powerShare", false) ? 1 : 0}});
}

WebAnswer powerShareSetPage(PageCall& call)
{
    Json* unit = namedPdu(call);
    const auto on =
        takenValue(call.state, Json(), child(call.body, kPowerShareFunc.name), kPowerShareFunc);
    if (!unit || !on)
        return refused("power share setting");
    (*unit)["powerShare"] = *on;
    call.journal = {
        {"page", "xhrpowershareset.jsp"}, {"pduid", call.body["pduid"]}, {"powerShare", *on}};
    return jsonAnswer(Json::object());
}

// ---- event rules: event code -> number with the notification bits ----

bool eventCode(const std::string& name)
{
    return name.size() == 4 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The rules the PDU has; members of the state that are no rule are passed over.
Json eventRulesOf(const Json& state)
{
    Json rules = Json::object();
    for (const auto& [code, value] : child(state, "eventRules").items())
        if (eventCode(code) && value.is_number_integer())
            rules[code] = value;
    return rules;
}

WebAnswer eventRulesGetPage(PageCall& call)
{
    return jsonAnswer(eventRulesOf(call.state));
}

// Every code the PDU has, as an integer, and no other.
bool validEventRules(const Json& rules, const Json& posted)
{
    const std::size_t cookie = posted.contains("cookie") ? 1 : 0;
    if (posted.size() != rules.size() + cookie)
        return false;
    for (const auto& [code, value] : rules.items()) {
        const Json& rule = child(posted, code.c_str());
        if (!rule.is_number_integer() || rule < 0 || rule > kMaxEventRule)
            return false;
    }
    return true;
}

WebAnswer eventRulesSetPage(PageCall& call)
{
    const Json rules = eventRulesOf(call.state);
    if (!validEventRules(rules, call.body))
        return refused("event rules");
    Json& stored = objectMember(call.state, "eventRules");
    Json changed = Json::object();
    for (const auto& [code, value] : rules.items()) {
        const Json& posted = call.body[code];
        if (posted != value)
            changed[code] = posted;
        stored[code] = posted;
    }
    call.journal = {{"page", "xhrevtruleset.jsp"}, {"changed", changed}};
    return jsonAnswer(Json::object());
}

constexpr std::array kPages{
    WebPage{"xhrsmtpget.jsp", smtpServerGetPage, true},
    WebPage{"xhrsetsmtppost.jsp", smtpServerSetPage, true},
    WebPage{"smtp_get", receiversGetPage, true},
    WebPage{"smtp_set", receiversSetPage, true},
    WebPage{"xhrpowershareget.jsp", powerShareGetPage, true},
    WebPage{"xhrpowershareset.jsp", powerShareSetPage, true},
    WebPage{"xhrevtruleget.jsp", eventRulesGetPage, true},
    WebPage{"xhrevtruleset.jsp", eventRulesSetPage, true},
};

// ---- SNMP v1 trap receivers, served by the SNMP pages ----

constexpr std::array kTrapServer{
    Field{"name", Kind::Text},
    Field{"host", Kind::Text, hostOrEmpty},
    Field{"comm", Kind::Text, plainText, 0, 0, Secret::Community},
    Field{"port", Kind::Number, nullptr, 1, 65535},
    Field{"enable", Kind::Flag},
};

const Json& storedTrapServers(const Json& state)
{
    return child(child(state, "snmp"), "v1TrapServers");
}

} // namespace

std::span<const WebPage> notificationPages()
{
    return kPages;
}

Json v1TrapServersOf(const Json& state)
{
    return shownList(state, storedTrapServers(state), kTrapServer);
}

std::optional<Json> takenV1TrapServers(const Json& state, const Json& posted)
{
    return takenList(state, storedTrapServers(state), posted, kTrapServer);
}

Json storeV1TrapServers(Json& state, const Json& taken)
{
    return storeList(arrayMember(objectMember(state, "snmp"), "v1TrapServers"), taken, kTrapServer);
}

} // namespace ostrel::sim
