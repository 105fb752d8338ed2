// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/pduInterface/userOperations.h"

#include "logical_build_tool/pduInterface/readChangeWrite.h"
#include "logical_build_tool/utils.h"
#include "ostrel/clients/transportErrors.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace ostrel::lbt {

namespace {

// Applies the password policy, the user accounts and the rack access settings to a PDU over one
// logged-in session. The policy and rack access operations hand readChangeWrite a lambda that
// edits the object read from the PDU. The account operations read the user list themselves and
// then send a body of their own, begun with the cookie, to a fixed page. A refused read or write
// ends as -1 after a message, while an answer of the wrong shape throws ProtocolError. Small
// tables pair the workbook's attribute texts with the bits or members they change.
constexpr const char* kAdmin = "admin";
constexpr const char* kDeletePage = "xhrusersdel.jsp";
constexpr const char* kChangePasswordPage = "xhrchangepwpost.jsp";
constexpr const char* kEditUserPage = "xhredituserpost.jsp";
constexpr const char* kNewUserPage = "xhrnewusersset.jsp";
constexpr const char* kNewAccountRole = "user";

// Aisle control of the rack access unit: both keypads together, or one standing by.
constexpr int RA_AISLE_CONTROL_COMBINE = 1;
constexpr int RA_AISLE_CONTROL_STANDBY = 2;

// The result refers into `object`, so it holds only while that object lives and keeps the member.
// An answer that is no object at all is refused with the same error, so callers need no check of
// their own.
const JsonValue& requiredMember(const JsonValue& object, const char* name, const std::string& page)
{
    if (!object.is_object() || !object.contains(name))
        throw ProtocolError(page + " gave no member \"" + name + "\"");
    return object[name];
}

// ---- password policy ----

struct PolicyBit
{
    std::string_view attribute;
    long long mask;
};

// Each mask is a single bit, so switching one requirement leaves the other three as they were.
constexpr std::array kPolicyBits{
    PolicyBit{"One lower case character", 1},
    PolicyBit{"One upper case character", 2},
    PolicyBit{"One numeric character", 4},
    PolicyBit{"One special character", 8},
};

// Attributes the workbook carries but the policy number does not hold.
constexpr std::array<std::string_view, 3> kPolicyNotApplied{
    "Max Password Length", "Min Password Length", "Password Aging Interval"};

// Starts from the PDU's number and switches only the bits the workbook names; bits without a row
// here pass through. With 9 (1 + 8), a checked "One upper case character" gives 11, and an
// unchecked "One special character" then gives 3.
long long changedPolicy(ostrelJsonInterface& json, long long policy, const Attributes& attributes)
{
    for (const auto& [attribute, value] : attributes) {
        auto bit =
            std::find_if(kPolicyBits.begin(), kPolicyBits.end(),
                         [&key = attribute](const PolicyBit& b) { return b.attribute == key; });
        // Three outcomes: a known check box changes its bit, a name in kPolicyNotApplied is passed
        // over without a message, and anything else is reported. In the last two cases the number
        // stays as it is.
        if (bit != kPolicyBits.end())
            policy =
                checkboxValue(value) ? enableBit(policy, bit->mask) : disableBit(policy, bit->mask);
        else if (std::find(kPolicyNotApplied.begin(), kPolicyNotApplied.end(), attribute) !=
                 kPolicyNotApplied.end())
            reportUnknownKey(json, attribute);
    }
    return policy;
}

// ---- user accounts ----

const std::string& userListPage(ostrelJsonInterface& json)
{
    return json.operateTable().at("user")[ostrelJsonInterface::GET];
}

// The PDU's user list: (0, list) or (-1, null) after the read failure message.
Result<JsonValue> readUserList(ostrelJsonInterface& json, const char* operation)
{
    Result<JsonValue> read = json.getJsonData(userListPage(json));
    if (read.status != 0) {
        json.printMessage(std::string(operation) + ": Get the data returned an error");
        return {-1, nullptr};
    }
    // A refused read has already returned -1 above; an answer that is no list throws instead. An
    // empty list passes and simply holds no user.
    if (!read.value.is_array())
        throw ProtocolError(userListPage(json) + " gave no list of users");
    return read;
}

// Throws for an entry without a text name, so one malformed entry stops the operation that walks
// the list.
std::string userNameOf(ostrelJsonInterface& json, const JsonValue& user)
{
    const JsonValue& name = requiredMember(user, "username", userListPage(json));
    if (!name.is_string())
        throw ProtocolError(userListPage(json) + " gave a user name that is no text");
    return name.get<std::string>();
}

// A body that begins with the session's cookie.
JsonValue bodyWithCookie(ostrelJsonInterface& json)
{
    JsonValue body = JsonValue::object();
    putCookie(json, body);
    return body;
}

// 0, or -1 after "<operation>: Set the data returned an error".
int write(ostrelJsonInterface& json, const char* operation, const char* page, const JsonValue& body)
{
    if (json.sendJsonData(page, body) == 0)
        return 0;
    json.printMessage(std::string(operation) + ": Set the data returned an error");
    return -1;
}

// Compares whole names, upper and lower case distinct. The pointer refers into `users`, which must
// outlive it; null means that no entry has the name.
const JsonValue* findUser(ostrelJsonInterface& json, const JsonValue& users,
                          const std::string& name)
{
    for (const JsonValue& user : users)
        if (userNameOf(json, user) == name)
            return &user;
    return nullptr;
}

// The workbook's account attributes and the members they set.
constexpr std::array<std::pair<std::string_view, const char*>, 3> kAccountFields{{
    {"Name", "username"},
    {"Password", "password"},
    {"Role", "roles"},
}};

// Writes over members already in `body`, so callers fill in their defaults or the account's
// present values first. An unknown attribute is printed by name only; its value, which could be
// secret, stays out of the message.
void applyAccountFields(ostrelJsonInterface& json, JsonValue& body, const Attributes& attributes,
                        const std::string& unknownKeyMessage)
{
    for (const auto& [attribute, value] : attributes) {
        auto field = std::find_if(kAccountFields.begin(), kAccountFields.end(),
                                  [&key = attribute](const auto& f) { return f.first == key; });
        if (field != kAccountFields.end())
            body[field->second] = value;
        else
            json.printMessage(unknownKeyMessage + attribute);
    }
}

// Only "Password" is looked at. Without it nothing is sent and the result is 0, so an "admin"
// subsection may leave it out.
int changeAdminPassword(ostrelJsonInterface& json, const Attributes& userData)
{
    auto password = userData.find("Password");
    if (password == userData.end())
        return 0;
    JsonValue body = bodyWithCookie(json);
    body["oldpassword"] = json.password();
    body["newpassword"] = password->second;
    return write(json, "addSystemUserA", kChangePasswordPage, body);
}

int editUser(ostrelJsonInterface& json, const JsonValue& user, const Attributes& userData)
{
    JsonValue body = bodyWithCookie(json);
    // All six members are sent back as the PDU listed them, then the workbook's values replace
    // some. If only "Role" is given besides "Name", the listed password, email and id go back
    // unchanged.
    for (const char* name : {"active", "email", "id", "password", "roles", "username"})
        body[name] = requiredMember(user, name, userListPage(json));
    applyAccountFields(json, body, userData, "addSystemUserN: Unknown Modify key: ");
    return write(json, "addSystemUserN", kEditUserPage, body);
}

// `userData` must hold "Name", since at() throws otherwise; addSystemUser has checked that before
// it calls.
int addUser(ostrelJsonInterface& json, const Attributes& userData,
            const std::optional<std::string>& defaultPassword)
{
    const std::string& name = userData.at("Name");
    if (userData.count("Password") == 0 && !defaultPassword) {
        json.printMessage("addSystemUserD: no password for the new account " + name);
        return -1;
    }
    auto role = userData.find("Role");
    JsonValue body = bodyWithCookie(json);
    body["chkenable"] = true;
    body["email"] = "";
    body["frpasschk"] = false;
    body["temperature"] = 0;
    // The empty text stands here only when the workbook gives a "Password", because the check
    // above has returned otherwise. applyAccountFields then replaces it, as it replaces the
    // default when both are given.
    body["password"] = defaultPassword.value_or("");
    body["rolename"] = kNewAccountRole;
    body["roles"] = role == userData.end() ? kNewAccountRole : role->second;
    applyAccountFields(json, body, userData, "addSystemUserD: Unknown add key: ");
    return write(json, "addSystemUserD", kNewUserPage, body);
}

// ---- rack access ----

// The members of the unit's settings, as the write page takes them under "conf".
constexpr std::array kUnitMembers{"autolock_time",     "door_latch_time",  "pin_mode",
                                  "pin_len",           "back_keypad_name", "keypad_enable",
                                  "front_keypad_name", "acu_name",         "work_mode",
                                  "standby_time",      "dooropen_time"};

// Exact match only: every text but these two, an empty one included, gives 1.
int workMode(const std::string& text)
{
    if (text == "Keypad")
        return 2;
    if (text == "RFID")
        return 3;
    return 1; // card and PIN together
}

// Only the exact text "Combined" gives 1; everything else gives 2, with no message for an
// unexpected text.
int aisleControl(const std::string& text)
{
    return text == "Combined" ? RA_AISLE_CONTROL_COMBINE : RA_AISLE_CONTROL_STANDBY;
}

// Pairs an attribute with its member in "conf" and the function that turns its text into a number.
// A new setting needs a row here, and its member must also stand in kUnitMembers to start from the
// unit's own value.
struct UnitRule
{
    std::string_view attribute;
    const char* member;
    int (*value)(const std::string&);
};

// Attribute texts must equal the workbook's character for character; one that differs is reported
// as unknown and the unit's value stays.
constexpr std::array kUnitRules{
    UnitRule{"Work Mode", "work_mode", workMode},
    UnitRule{"pin_len", "pin_len", wholeNumber},
    UnitRule{"Aisle Control", "keypad_enable", aisleControl},
    UnitRule{"Autolock Time", "autolock_time", wholeNumber},
    UnitRule{"Door Open Tme", "dooropen_time", wholeNumber},
    UnitRule{"Max. Door Open Time", "standby_time", wholeNumber},
};

// Copies the eleven members of kUnitMembers from the reply and then lays the workbook's values
// over them. Members without a rule, such as "acu_name" or "door_latch_time", go back as read, and
// anything else in the reply is left out.
JsonValue changedUnitSettings(ostrelJsonInterface& json, const JsonValue& reply,
                              const Attributes& attributes)
{
    const std::string& page = json.operateTable().at("rackaccess")[ostrelJsonInterface::GET];
    JsonValue conf = JsonValue::object();
    for (const char* member : kUnitMembers)
        conf[member] = requiredMember(reply, member, page);
    for (const auto& [attribute, value] : attributes) {
        auto rule =
            std::find_if(kUnitRules.begin(), kUnitRules.end(),
                         [&key = attribute](const UnitRule& r) { return r.attribute == key; });
        if (rule != kUnitRules.end())
            conf[rule->member] = rule->value(value);
        else
            reportUnknownKey(json, attribute);
    }
    return conf;
}

} // namespace

// The new number is worked out from the one just read, so the type check has to come first.
// `number` refers into `policy`, and its value is taken before the assignment replaces it.
int updatePasswordPolicy(ostrelJsonInterface& json, const Attributes& pspolicyData)
{
    return readChangeWrite(json, "updatePasswordPolicy", "pwpolicy", "", [&](JsonValue& policy) {
        const std::string& page = json.operateTable().at("pwpolicy")[ostrelJsonInterface::GET];
        const JsonValue& number = requiredMember(policy, "pswpolicy", page);
        if (!number.is_number_integer())
            throw ProtocolError(page + " gave a pswpolicy that is no whole number");
        policy["pswpolicy"] = changedPolicy(json, number.get<long long>(), pspolicyData);
    });
}

// The list is read once and then walked, so deletions do not disturb the loop. Accounts deleted
// before a refusal stay deleted, and a second run starts from whatever the PDU then lists.
int removeExtraUsers(ostrelJsonInterface& json)
{
    const Result<JsonValue> users = readUserList(json, "removeExtraUsers");
    if (users.status != 0)
        return -1;
    for (const JsonValue& user : users.value) {
        const std::string name = userNameOf(json, user);
        // Skipped by exact name, which keeps the "admin" account out of the deletions.
        if (name == kAdmin)
            continue;
        JsonValue body = bodyWithCookie(json);
        body["username"] = name;
        if (write(json, "removeExtraUsers", kDeletePage, body) != 0)
            return -1;
    }
    return 0;
}

// The name decides the course: "admin" goes to the password change, a listed name to the edit, any
// other to the creation. The list is read before that choice, so a failed read gives -1 even for
// "admin".
int addSystemUser(ostrelJsonInterface& json, const Attributes& userData,
                  const std::optional<std::string>& defaultPassword)
{
    auto name = userData.find("Name");
    if (name == userData.end()) {
        json.printMessage("Invalid data. Missing username");
        return -1;
    }
    const Result<JsonValue> users = readUserList(json, "addSystemUser");
    if (users.status != 0)
        return -1;
    if (name->second == kAdmin)
        return changeAdminPassword(json, userData);
    if (const JsonValue* user = findUser(json, users.value, name->second))
        return editUser(json, *user, userData);
    return addUser(json, userData, defaultPassword);
}

int setRackAccess(ostrelJsonInterface& json, const Attributes& rackAccessData)
{
    return readChangeWrite(json, "setRackAccess", "rackaccess",
                           R"("start": 0, "end": 0, "parameter": "conf")", [&](JsonValue& reply) {
                               // Built apart from `reply`, because changedUnitSettings still reads
                               // the old members from it; only then is the whole reply replaced by
                               // an object with the single member "conf".
                               JsonValue settings = JsonValue::object();
                               settings["conf"] = changedUnitSettings(json, reply, rackAccessData);
                               reply = std::move(settings);
                           });
}

} // namespace ostrel::lbt
