// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/pduInterface/configOperations.h"
#include "logical_build_tool/sections.h"
#include "logical_build_tool/utils.h"

namespace ostrel::lbt {

namespace {

constexpr const char* kName = "configureEmailSection";

} // namespace

SectionResult configureEmailSection(const Section& section, const std::string& ipaddr, bool isHttps,
                                    const std::string& username, const std::string& password)
{
    HandlerSession session(kName, ipaddr, isHttps, username, password);
    // This handler reports its session failures on standard output.
    if (const int status = session.login(true); status != 0)
        return {status, username, password};
    for (const auto& [name, data] : section) {
        // The results are reported by the operations and do not fail the section.
        if (name == "SMTP Account")
            (void)setEmailServer(session.json(), data);
        else if (name.find("Email Recipents") != std::string::npos)
            (void)setEmailAddress(session.json(), instanceToIndex(getEmailInstance(name)), data);
        else
            unknownKey(kName, ipaddr, name);
    }
    return {session.logout(true), username, password};
}

} // namespace ostrel::lbt
