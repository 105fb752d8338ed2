// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/defines.h"
#include "logical_build_tool/pduInterface/configOperations.h"
#include "logical_build_tool/sections.h"
#include "logical_build_tool/utils.h"
#include "logical_build_tool/workbookRules.h"

namespace ostrel::lbt {

namespace {

// Sends the power share settings of a daisy chain, one request per matching subsection, between
// one login and one logout; the PDU each request is for comes from the number in the subsection's
// name.
constexpr const char* kName = "configureDaisyChainSection";

// "Power Share PDU 2" is PDU 2; a name without a number, 0.
int pduInstanceOf(const std::string& name)
{
    try {
        return getPDUInstance(name);
    } catch (const ValueError&) {
        return 0;
    }
}

} // namespace

SectionResult configureDaisyChainSection(const Section& section, const std::string& ipaddr,
                                         bool isHttps, const std::string& username,
                                         const std::string& password)
{
    HandlerSession session(kName, ipaddr, isHttps, username, password);
    if (const int status = session.login(); status != 0)
        return {status, username, password};
    int failed = 0;
    for (const auto& [name, data] : section) {
        if (subsectionRule(DASIY_CHAIN_SECTION, name).kind == SubsectionKind::PowerShare)
            failed += setPowerShareConfiguration(session.json(), pduInstanceOf(name), data) != 0;
        else
            unknownKey(kName, ipaddr, name);
    }
    return {session.logout(), username, password, failed};
}

} // namespace ostrel::lbt
