// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/defines.h"
#include "logical_build_tool/pduInterface/userOperations.h"
#include "logical_build_tool/sections.h"
#include "logical_build_tool/workbookRules.h"

namespace ostrel::lbt {

namespace {

// Applies one workbook section to a PDU within a single login: the rack access settings are sent,
// any other subsection name is passed to unknownKey, and the session is logged out at the end.
constexpr const char* kName = "configureAcuSection";

} // namespace

SectionResult configureAcuSection(const Section& section, const std::string& ipaddr, bool isHttps,
                                  const std::string& username, const std::string& password)
{
    HandlerSession session(kName, ipaddr, isHttps, username, password);
    if (const int status = session.login(); status != 0)
        return {status, username, password};
    int failed = 0;
    for (const auto& [name, data] : section) {
        if (subsectionRule(ACU_SECTION, name).kind == SubsectionKind::RackAccessSettings)
            failed += setRackAccess(session.json(), data) != 0;
        else
            unknownKey(kName, ipaddr, name);
    }
    return {session.logout(), username, password, failed};
}

} // namespace ostrel::lbt
