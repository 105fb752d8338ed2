// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/defines.h"
#include "logical_build_tool/pduInterface/configOperations.h"
#include "logical_build_tool/sections.h"
#include "logical_build_tool/utils.h"
#include "logical_build_tool/workbookRules.h"

namespace ostrel::lbt {

namespace {

constexpr const char* kName = "configureSnmpSection";

// "SNMP V1/2c Manager 02" is slot 1; a name that does not end in a number, slot 0.
int slotOf(const std::string& name)
{
    return instanceToIndex(getSNMPInstance(name).value_or(1));
}

} // namespace

SectionResult configureSnmpSection(const Section& section, const std::string& ipaddr, bool isHttps,
                                   const std::string& username, const std::string& password)
{
    HandlerSession session(kName, ipaddr, isHttps, username, password);
    if (const int status = session.login(); status != 0)
        return {status, username, password};
    int failed = 0;
    for (const auto& [name, data] : section) {
        const SubsectionKind kind = subsectionRule(SNMP_SECTION, name).kind;
        if (kind == SubsectionKind::SnmpManager)
            failed += updateV1SnmpManager(session.json(), slotOf(name), data) != 0;
        else if (kind == SubsectionKind::SnmpTrapReceiver)
            failed += setV1TrapRcv(session.json(), slotOf(name), data) != 0;
        else
            unknownKey(kName, ipaddr, name);
    }
    return {session.logout(), username, password, failed};
}

} // namespace ostrel::lbt
