// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/defines.h"
#include "logical_build_tool/pduInterface/userOperations.h"
#include "logical_build_tool/sections.h"
#include "logical_build_tool/workbookRules.h"
#include "ostrel/common/consoleOutput.h"

#include <optional>

namespace ostrel::lbt {

namespace {

constexpr const char* kName = "configureUserSection";
constexpr const char* kPasswordPolicy = "Password Policy";
constexpr const char* kRole = "Role";

// The password for new accounts whose subsection gives none: the tool has no such
// setting yet, so such an account is refused rather than given a built-in password.
const std::optional<std::string> kNoDefaultPassword;

// Leaves the session logged in again after a step that logged it out; false when the
// login is refused (then nothing more can be done on this PDU).
bool loginAgain(HandlerSession& session)
{
    return session.login() == 0;
}

} // namespace

int updatePassPolicy(ostrelJsonInterface& json, const Section& section)
{
    if (updatePasswordPolicy(json, section.at(kPasswordPolicy)) == 0)
        return 0;
    (void)json.logoutOfPDU();
    lbt::logError(json.ipAddr(), "updatePassPolicy: json.getPasswordPolicy() failed");
    return -1;
}

int removeUsersNotAdmin(ostrelJsonInterface& json)
{
    if (removeExtraUsers(json) == 0)
        return 0;
    (void)json.logoutOfPDU();
    lbt::logError(json.ipAddr(), "removeUsersNotAdmin: json.removeExtraUsers() failed");
    return -1;
}

// A step that fails logs out of the session; the section logs in again and goes on, and
// the failed step counts as a setting not applied, so the PDU's push fails at its end.
SectionResult configureUserSection(const Section& section, const std::string& ipaddr, bool isHttps,
                                   const std::string& username, const std::string& password)
{
    HandlerSession session(kName, ipaddr, isHttps, username, password);
    if (const int status = session.login(); status != 0)
        return {status, username, password};
    int failed = 0;
    if (removeUsersNotAdmin(session.json()) != 0) {
        lbt::logError(ipaddr, std::string(kName) + ": removeUsersNotAdm falied");
        ++failed;
        if (!loginAgain(session))
            return {-1, username, password, failed};
    }
    if (section.count(kPasswordPolicy) != 0 && updatePassPolicy(session.json(), section) != 0) {
        lbt::logError(ipaddr, std::string(kName) + ": updatePassPolicy() failed");
        ++failed;
        if (!loginAgain(session))
            return {-1, username, password, failed};
    }
    if (section.count(kRole) != 0)
        lbt::logError(ipaddr, std::string("Unknown key ") + kRole);
    std::string newPassword = password;
    for (const auto& [name, data] : section) {
        const SubsectionKind kind = subsectionRule(USER_SECTION, name).kind;
        if (name == kRole || kind == SubsectionKind::PasswordPolicy)
            continue;
        if (kind != SubsectionKind::UserAccount) {
            lbt::logDebug(ipaddr, "Unknown key " + name);
            continue;
        }
        const auto account = data.find("Name");
        lbt::logInfo(ipaddr,
                     "    Updating User: " + (account == data.end() ? "" : account->second));
        const bool applied = addSystemUser(session.json(), data, kNoDefaultPassword) == 0;
        failed += !applied;
        // Only a password the PDU took is the one the later sections log in with.
        const auto secret = data.find("Password");
        if (!applied || account == data.end() || account->second != username ||
            secret == data.end())
            continue;
        newPassword = secret->second;
        // The PDU may end the sessions of an account whose password changed.
        if (session.loginAgainWith(newPassword) != 0) {
            lbt::logError(ipaddr, std::string(kName) +
                                      ": the PDU refused the login with the new password of " +
                                      username + ": the rest of the workbook was not applied");
            return {-1, username, newPassword, failed};
        }
    }
    return {session.logout(), username, newPassword, failed};
}

} // namespace ostrel::lbt
