// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The configuration pages of the user accounts, the password policy and the rack access
// unit. The account pages change the table that every channel's login checks
// (userAccounts.h). Every write is checked whole before anything is stored: a missing
// or mistyped member, an unknown user, a taken name, an unknown role, a password the
// policy refuses or a value the unit cannot take answers 400 and changes nothing.
// Passwords never reach an answer or the journal.

#include "pduState.h"
#include "userAccounts.h"
#include "webPageKit.h"
#include "webPages.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::sim {

namespace {

// What the user list shows for every password; posted back, it keeps the stored one.
constexpr const char* kPasswordMask = "********";
// These limits count bytes, as printable does, so text outside ASCII reaches them with fewer
// characters.
constexpr std::size_t kMaxNameBytes = 32;
constexpr std::size_t kMaxEmailBytes = 128;
constexpr std::size_t kMaxUnitNameBytes = 31;

// ---- posted members ----

std::optional<std::string> postedText(const Json& body, const char* name)
{
    // A value that is not a string gives nothing, while a posted "" is a value. Callers that
    // refuse empty text have to check for it themselves.
    const Json& value = child(body, name);
    return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

// Both bounds are inclusive. Nothing is returned for a wrong type as well as for a number out of
// range, so callers cannot tell the two apart.
std::optional<long long> postedInteger(const Json& body, const char* name, long long low,
                                       long long high)
{
    const Json& value = child(body, name);
    return integerIn(value, low, high) ? std::optional(value.get<long long>()) : std::nullopt;
}

// Refuses control characters and DEL but lets bytes from 0x80 up pass, so UTF-8 text is accepted.
// An empty text passes too. The cast matters: with a signed char, those high bytes would be
// negative and fail the comparison with 0x20.
bool printable(const std::string& text, std::size_t maxBytes)
{
    return text.size() <= maxBytes && std::all_of(text.begin(), text.end(), [](char c) {
               return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
           });
}

// Printable ASCII without blanks, as the PDU's login prompts take them.
bool validUserName(const std::string& name)
{
    return !name.empty() && name.size() <= kMaxNameBytes &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
           });
}

bool validEmail(const std::string& text)
{
    // An empty address is allowed and means none. Otherwise there must be exactly one "@" with
    // something on each side: "a@b" passes (at is 1, size 3), while "@b" fails on at > 0 and "a@"
    // on at + 1 < size.
    const auto at = text.find('@');
    return text.empty() ||
           (printable(text, kMaxEmailBytes) && text.find(' ') == text.npos && at != text.npos &&
            at > 0 && at + 1 < text.size() && text.find('@', at + 1) == text.npos);
}

bool knownRole(const Json& state, const std::string& role)
{
    const Json& roles = child(state, "userRoles");
    // A stored array replaces the default roles completely, even when it is empty; the defaults
    // serve only when the state holds no array.
    const Json& known = roles.is_array() ? roles : defaultUserRoles();
    return std::find(known.begin(), known.end(), role) != known.end();
}

// ---- password policy ----

struct PolicyField
{
    // The posted member's name, which is also its name in the stored policy, with the inclusive
    // range that policySetPage accepts for it.
    const char* name;
    long long low;
    long long high;
};

// Reading, checking and storing the policy all loop over this table, so a new row also needs a
// value in defaultPasswordPolicy, which policyOf looks up by name.
constexpr std::array kPolicyFields{
    PolicyField{"pswpolicy", 0, 15},
    PolicyField{"pswminlen", 1, 64},
    PolicyField{"pswmaxlen", 1, 64},
    PolicyField{"pswaging", 0, 365},
};

// Bits of "pswpolicy", which can be combined: 5 asks for a lower-case letter and a digit, 15 for
// all four kinds.
enum PolicyBit : long long { kLower = 1, kUpper = 2, kDigit = 4, kSpecial = 8 };

// Builds the policy in force field by field, with the default as the fallback for each one, so a
// partly stored policy still comes out whole. Stored members outside the table are left out.
Json policyOf(const Json& state)
{
    const Json& stored = child(state, "passwordPolicy");
    const Json defaults = defaultPasswordPolicy();
    Json policy = Json::object();
    for (const PolicyField& field : kPolicyFields)
        policy[field.name] =
            member<long long>(stored, field.name, defaults[field.name].get<long long>());
    return policy;
}

std::size_t characters(const std::string& text)
{
    // Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "é" is
    // the bytes C3 A9 and counts once, because A9 & C0 is 80.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// Takes a character test with the signature of the <cctype> functions and hands it unsigned
// values, as those functions require.
bool holds(const std::string& text, int (*kind)(int))
{
    return std::any_of(text.begin(), text.end(),
                       [&](char c) { return kind(static_cast<unsigned char>(c)) != 0; });
}

// Only ASCII punctuation counts. The bytes of other characters are ruled out first, so the current
// locale cannot turn one of them into a special character.
int isSpecial(int c)
{
    return c < 0x80 && std::ispunct(c);
}

// Why the policy refuses the password; nothing when it takes it.
std::optional<std::string> policyRefusal(const Json& state, const std::string& password)
{
    const Json policy = policyOf(state);
    const auto length = characters(password);
    // The policy's lengths are in characters, but printable caps bytes. A UTF-8 character takes at
    // most four bytes, so a maximum of 32 characters gives a cap of 128 bytes and never refuses a
    // valid text that is short enough.
    if (!printable(password, 4 * policy["pswmaxlen"].get<std::size_t>()) ||
        length < policy["pswminlen"].get<std::size_t>() ||
        length > policy["pswmaxlen"].get<std::size_t>())
        return "the password length is outside the policy";
    const auto bits = policy["pswpolicy"].get<long long>();
    // Each kind is looked for only when its bit is set, and one matching character is enough. With
    // 0 no kind is required and only the length and printable checks count.
    if (((bits & kLower) && !holds(password, std::islower)) ||
        ((bits & kUpper) && !holds(password, std::isupper)) ||
        ((bits & kDigit) && !holds(password, std::isdigit)) ||
        ((bits & kSpecial) && !holds(password, isSpecial)))
        return "the password lacks a character the policy asks for";
    return std::nullopt;
}

WebAnswer policyGetPage(PageCall& call)
{
    return jsonAnswer(policyOf(call.state));
}

WebAnswer policySetPage(PageCall& call)
{
    // The new policy is collected in a local object, so a bad field further down the table leaves
    // the stored policy as it was.
    Json policy = Json::object();
    for (const PolicyField& field : kPolicyFields) {
        const auto value = postedInteger(call.body, field.name, field.low, field.high);
        if (!value)
            return errorAnswer(400, std::string(field.name) + " missing or out of range");
        policy[field.name] = *value;
    }
    // Equal lengths are allowed and fix the password length. Each field has passed its own range
    // by now, but ranges alone would let 20 and 10 through, a policy that no password could meet.
    if (policy["pswminlen"] > policy["pswmaxlen"])
        return errorAnswer(400, "pswminlen is above pswmaxlen");
    // Read before the new policy is stored. As policyOf fills in defaults, the journal lists what
    // differs from the policy in force, and posting the defaults to a fresh device records no
    // changes. Stored passwords are not checked again here.
    const Json old = policyOf(call.state);
    call.journal = {{"page", "xhrpwpolicyset.jsp"}, {"changed", Json::object()}};
    for (const auto& [name, value] : policy.items())
        if (old[name] != value)
            call.journal["changed"][name] = value;
    call.state["passwordPolicy"] = policy;
    return jsonAnswer(Json::object());
}

// ---- the user list ----

Json accountAnswer(const Json& state, const Account& account)
{
    // The mask takes the place of every password, so the answer does not even show whether one is
    // set. The entry has the members that postedEdit expects, so a client can post it back after
    // changing one.
    return {{"active", flag(state, account.active)},
            {"email", account.email},
            {"id", account.id},
            {"password", kPasswordMask},
            {"roles", account.roles},
            {"username", account.username}};
}

WebAnswer usersGridPage(PageCall& call)
{
    Json list = Json::array();
    for (const Account& account : accountsOf(call.state))
        list.push_back(accountAnswer(call.state, account));
    return jsonAnswer(list);
}

// Returns a copy, so changing the result does not touch the state; storeEdit writes through the
// account's index instead.
std::optional<Account> accountWithId(const Json& state, long long id)
{
    for (Account& account : accountsOf(state))
        if (account.id == id)
            return account;
    return std::nullopt;
}

bool nameTakenByOther(const Json& state, const std::string& name, long long id)
{
    // The account's own id is excepted, so an edit that keeps its name passes. A new account comes
    // with an id that no account has, so for it any holder of the name counts.
    const auto holder = findAccount(state, name);
    return holder && holder->id != id;
}

long long nextAccountId(const Json& state)
{
    // Starting from the administrator's id gives the first added user the id right after it. Gaps
    // are not filled: with 5 as the highest id the next is 6, even if 3 is free. Once the account
    // with the highest id is deleted, that id is given out again.
    long long highest = kAdministratorId;
    for (const Account& account : accountsOf(state))
        highest = std::max(highest, account.id);
    return highest + 1;
}

// The checks that an account's name, role and e-mail address pass, on every page that
// sets them; an empty text when they do.
std::string accountRefusal(const Json& state, const Account& account)
{
    // The order decides which message a client sees when several members are wrong. The password
    // is left to the callers, because an edit may carry the mask instead of a password.
    if (!validUserName(account.username))
        return "invalid user name";
    if (nameTakenByOther(state, account.username, account.id))
        return "the user name is taken";
    if (!knownRole(state, account.roles))
        return "unknown role";
    if (!validEmail(account.email))
        return "invalid e-mail address";
    return "";
}

// The array that Account::index points into for accounts other than the administrator, whose data
// lives in other members of the state.
Json& usersOf(Json& state)
{
    return arrayMember(state, "users");
}

WebAnswer deleteUserPage(PageCall& call)
{
    const auto name = postedText(call.body, "username");
    if (!name)
        return errorAnswer(400, "username required");
    const auto account = findAccount(call.state, *name);
    if (!account)
        return errorAnswer(400, "no such user");
    if (account->administrator())
        return errorAnswer(400, "the administrator account cannot be deleted");
    Json& users = usersOf(call.state);
    users.erase(users.begin() + account->index);
    call.journal = {{"page", "xhrusersdel.jsp"}, {"user", *name}};
    if (endSessionsOfAccount(call.state, *name))
        call.journal["sessionsEnded"] = true;
    return jsonAnswer(Json::object());
}

// The administrator's password, which only the old one can change.
WebAnswer changePasswordPage(PageCall& call)
{
    const auto oldPassword = postedText(call.body, "oldpassword");
    const auto newPassword = postedText(call.body, "newpassword");
    if (!oldPassword || !newPassword)
        return errorAnswer(400, "oldpassword and newpassword required");
    const Account admin = accountsOf(call.state).front();
    if (!sameSecret(*oldPassword, admin.password))
        return errorAnswer(400, "the old password does not match");
    if (const auto refusal = policyRefusal(call.state, *newPassword))
        return errorAnswer(400, *refusal);
    call.state["password"] = *newPassword;
    call.journal = {
        {"page", "xhrchangepwpost.jsp"}, {"user", admin.username}, {"passwordChanged", true}};
    if (endSessionsOfAccount(call.state, admin.username))
        call.journal["sessionsEnded"] = true;
    return jsonAnswer(Json::object());
}

// An edit as posted: every member of the user list's entry, of its type.
std::optional<Account> postedEdit(const Json& state, const Json& body)
{
    const auto id = postedInteger(body, "id", kAdministratorId, INT32_MAX);
    const auto active = postedFlag(state, child(body, "active"));
    Account account;
    // Pairs each member name with the field it fills, so that all four get the same type check.
    // One missing text makes the whole edit fail instead of leaving an empty field that would be
    // stored.
    const std::array<std::pair<const char*, std::string*>, 4> texts{
        {{"username", &account.username},
         {"password", &account.password},
         {"roles", &account.roles},
         {"email", &account.email}}};
    for (auto [name, target] : texts) {
        const auto text = postedText(body, name);
        if (!text)
            return std::nullopt;
        *target = *text;
    }
    if (!id || !active)
        return std::nullopt;
    // The index is not set here, because a posted body does not know it. Callers take it from the
    // stored account with the same id.
    account.id = *id;
    account.active = *active;
    return account;
}

// The administrator keeps its name, role and state; its password changes only on the
// password page, with the old one.
bool changesTheFixedAdministrator(const Account& stored, const Account& posted)
{
    // The role is compared with the constant, not with the stored account. The e-mail address is
    // not tested, so it is the one member this page can change for the administrator.
    return stored.administrator() &&
           (posted.username != stored.username || posted.roles != kAdministratorRole ||
            !posted.active || posted.password != kPasswordMask);
}

Json editJournal(const Account& stored, const Account& posted)
{
    // Lists only the members that differ, with their new values, while "user" is the name before
    // the edit, so a renaming shows both. A posted password counts as changed even if it equals
    // the stored one, since only the mask is looked for.
    Json changed = Json::object();
    if (posted.username != stored.username)
        changed["username"] = posted.username;
    if (posted.roles != stored.roles)
        changed["roles"] = posted.roles;
    if (posted.active != stored.active)
        changed["active"] = posted.active;
    if (posted.email != stored.email)
        changed["email"] = posted.email;
    return {{"page", "xhredituserpost.jsp"},
            {"user", stored.username},
            {"id", stored.id},
            {"changed", changed},
            {"passwordChanged", posted.password != kPasswordMask}};
}

void storeEdit(Json& state, const Account& stored, const Account& posted)
{
    // The administrator's address is kept under "web", and there is no entry in "users" to update,
    // so the function ends here.
    if (stored.administrator()) {
        objectMember(state, "web")["adminEmail"] = posted.email;
        return;
    }
    Json& entry = usersOf(state)[static_cast<std::size_t>(stored.index)];
    // Writes the id under which the account was found, so the entry carries it whatever it held
    // before.
    entry["id"] = stored.id;
    entry["username"] = posted.username;
    entry["roles"] = posted.roles;
    entry["active"] = posted.active;
    entry["email"] = posted.email;
    // Storing the mask would replace the real password with eight asterisks.
    if (posted.password != kPasswordMask)
        entry["password"] = posted.password;
}

WebAnswer editUserPage(PageCall& call)
{
    const auto posted = postedEdit(call.state, call.body);
    if (!posted)
        return errorAnswer(400, "every member of the user entry is required");
    const auto stored = accountWithId(call.state, posted->id);
    if (!stored)
        return errorAnswer(400, "no such user");
    if (changesTheFixedAdministrator(*stored, *posted))
        return errorAnswer(400,
                           "the administrator's name, role, state and password are fixed here");
    if (const std::string refusal = accountRefusal(call.state, *posted); !refusal.empty())
        return errorAnswer(400, refusal);
    if (posted->password != kPasswordMask)
        if (const auto refusal = policyRefusal(call.state, posted->password))
            return errorAnswer(400, *refusal);
    call.journal = editJournal(*stored, *posted);
    storeEdit(call.state, *stored, *posted);
    if (posted->password != kPasswordMask && endSessionsOfAccount(call.state, stored->username))
        call.journal["sessionsEnded"] = true;
    return jsonAnswer(Json::object());
}

// A new account as posted; "rolename" and "frpasschk" are the form's own members, checked
// for their type only.
std::optional<Account> postedNewAccount(const Json& state, const Json& body)
{
    const auto enabled = postedFlag(state, child(body, "chkenable"));
    const auto username = postedText(body, "username");
    const auto password = postedText(body, "password");
    const auto roles = postedText(body, "roles");
    const auto email = postedText(body, "email");
    // "temperature" is treated like the form's own members: it must be 0 or 1, but its value goes
    // no further.
    if (!enabled || !username || !password || !roles || !email || !postedText(body, "rolename") ||
        !postedFlag(state, child(body, "frpasschk")) || !postedInteger(body, "temperature", 0, 1))
        return std::nullopt;
    // The id comes from the accounts present now, and the index is the current size of the user
    // list, the position that push_back gives the entry. Both hold only while nothing is added or
    // removed before newUserPage stores it.
    return Account{.id = nextAccountId(state),
                   .username = *username,
                   .password = *password,
                   .roles = *roles,
                   .email = *email,
                   .active = *enabled,
                   .index = static_cast<int>(child(state, "users").size())};
}

WebAnswer newUserPage(PageCall& call)
{
    const auto account = postedNewAccount(call.state, call.body);
    if (!account)
        return errorAnswer(400, "every member of a new user is required");
    if (const std::string refusal = accountRefusal(call.state, *account); !refusal.empty())
        return errorAnswer(400, refusal);
    if (const auto refusal = policyRefusal(call.state, account->password))
        return errorAnswer(400, *refusal);
    // The entry is written member by member under the names that storeEdit also uses. The index is
    // not stored, since it follows from the position.
    usersOf(call.state)
        .push_back({{"id", account->id},
                    {"username", account->username},
                    {"password", account->password},
                    {"roles", account->roles},
                    {"active", account->active},
                    {"email", account->email}});
    call.journal = {{"page", "xhrnewusersset.jsp"},
                    {"user", account->username},
                    {"id", account->id},
                    {"roles", account->roles},
                    {"active", account->active}};
    return jsonAnswer(Json::object());
}

// ---- the rack access unit ----

struct UnitField
{
    // For a text field the two bounds are unused and stand at 0; its length is capped by
    // kMaxUnitNameBytes instead.
    const char* name;
    bool text;
    long long low;
    long long high;
};

// In the order the page shows them; numbers are times in seconds unless named.
constexpr std::array kUnitFields{
    UnitField{"autolock_time", false, 1, 3600}, UnitField{"door_latch_time", false, 1, 60},
    UnitField{"pin_mode", false, 0, 1},         UnitField{"pin_len", false, 4, 8},
    UnitField{"back_keypad_name", true, 0, 0},  UnitField{"keypad_enable", false, 1, 2},
    UnitField{"front_keypad_name", true, 0, 0}, UnitField{"acu_name", true, 0, 0},
    UnitField{"work_mode", false, 1, 3},        UnitField{"standby_time", false, 1, 3600},
    UnitField{"dooropen_time", false, 1, 3600},
};

bool validUnitValue(const UnitField& field, const Json& value)
{
    // The type is tested before the value is read, because get throws on a type it cannot convert.
    // An empty name is accepted, while a number written as 5.0 is refused, as JSON holds it as a
    // float.
    if (field.text)
        return value.is_string() && printable(value.get<std::string>(), kMaxUnitNameBytes);
    return value.is_number_integer() && value.get<long long>() >= field.low &&
           value.get<long long>() <= field.high;
}

Json unitSettingsOf(const Json& state)
{
    const Json& stored = child(state, "rackAccess");
    const Json defaults = defaultRackAccess();
    Json settings = Json::object();
    for (const UnitField& field : kUnitFields) {
        const Json& value = child(stored, field.name);
        // Each field falls back on its own: a stored value that is missing or outside its range
        // shows the default, and the valid ones beside it are kept.
        settings[field.name] = validUnitValue(field, value) ? value : defaults[field.name];
    }
    return settings;
}

// Only the unit's settings ("parameter": "conf") are served here.
WebAnswer rackAccessGetPage(PageCall& call)
{
    // An empty optional differs from every text, so a missing "parameter" is refused by the same
    // test as a wrong one.
    if (postedText(call.body, "parameter") != "conf")
        return errorAnswer(400, "unknown parameter");
    const auto start = postedInteger(call.body, "start", 0, INT32_MAX);
    const auto end = postedInteger(call.body, "end", 0, INT32_MAX);
    // The range has to be present and in order, but it selects nothing: the answer is the full set
    // of settings whatever the numbers are.
    if (!start || !end || *start > *end)
        return errorAnswer(400, "start and end required");
    return jsonAnswer(unitSettingsOf(call.state));
}

WebAnswer rackAccessSetPage(PageCall& call)
{
    const Json& conf = child(call.body, "conf");
    Json settings = Json::object();
    // Every field of the table has to be posted; there is no partial update. Only these fields are
    // copied, so other members of "conf" are dropped and never reach the state.
    for (const UnitField& field : kUnitFields) {
        const Json& value = child(conf, field.name);
        if (!validUnitValue(field, value))
            return errorAnswer(400, std::string("conf.") + field.name + " missing or impossible");
        settings[field.name] = value;
    }
    // Taken before the store below, and with defaults filled in, so the journal names only the
    // settings that differ from what the get page would have shown.
    const Json old = unitSettingsOf(call.state);
    call.journal = {{"page", "xhrihidset.jsp"}, {"changed", Json::object()}};
    for (const auto& [name, value] : settings.items())
        if (old[name] != value)
            call.journal["changed"][name] = value;
    call.state["rackAccess"] = settings;
    return jsonAnswer(Json::object());
}

constexpr std::array kUserPages{
    WebPage{"xhrpwpolicyget.jsp", policyGetPage, true},
    WebPage{"xhrpwpolicyset.jsp", policySetPage, true},
    WebPage{"xhrusersgetgrid.jsp", usersGridPage, true},
    WebPage{"xhrusersdel.jsp", deleteUserPage, true},
    WebPage{"xhrchangepwpost.jsp", changePasswordPage, true},
    WebPage{"xhredituserpost.jsp", editUserPage, true},
    WebPage{"xhrnewusersset.jsp", newUserPage, true},
    WebPage{"xhrihidget.jsp", rackAccessGetPage, true},
    WebPage{"xhrihidset.jsp", rackAccessSetPage, true},
};

} // namespace

// The table is a constant with static storage, so the returned span stays valid for the whole run
// of the program.
std::span<const WebPage> userPages()
{
    return kUserPages;
}

} // namespace ostrel::sim
