// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/defines.h"
#include "logical_build_tool/pduInterface/configOperations.h"
#include "logical_build_tool/sections.h"
#include "logical_build_tool/utils.h"
#include "logical_build_tool/workbookRules.h"

namespace ostrel::lbt {

namespace {

// Writes the mail server account and the recipients' addresses to a PDU within one login, telling
// the subsections apart by name and counting those that fail.
constexpr const char* kName = "configureEmailSection";

} // namespace

SectionResult configureEmailSection(const Section& section, const std::string& ipaddr, bool isHttps,
                                    const std::string& username, const std::string& password)
{
    HandlerSession session(kName, ipaddr, isHttps, username, password);
    // This handler reports its session failures on standard output.
    if (const int status = session.login(true); status != 0)
        return {status, username, password};
    int failed = 0;
    for (const auto& [name, data] : section) {
        const SubsectionKind kind = subsectionRule(EMAIL_SECTION, name).kind;
        if (kind == SubsectionKind::SmtpAccount)
            failed += setEmailServer(session.json(), data) != 0;
        else if (kind == SubsectionKind::EmailRecipient)
            failed +=
                setEmailAddress(session.json(), instanceToIndex(getEmailInstance(name)), data) != 0;
        else
            unknownKey(kName, ipaddr, name);
    }
    return {session.logout(true), username, password, failed};
}

} // namespace ostrel::lbt
