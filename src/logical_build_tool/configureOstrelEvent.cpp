// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/pduInterface/configOperations.h"
#include "logical_build_tool/sections.h"
#include "ostrel/common/consoleOutput.h"

namespace ostrel::lbt {

namespace {

// Sends a whole event notification section to a PDU in a single request between login and logout,
// unlike handlers that go through their subsections one at a time.
constexpr const char* kName = "configureEventNoteSection";

} // namespace

SectionResult configureEventNoteSection(const Section& section, const std::string& ipaddr,
                                        bool isHttps, const std::string& username,
                                        const std::string& password)
{
    HandlerSession session(kName, ipaddr, isHttps, username, password);
    if (const int status = session.login(); status != 0)
        return {status, username, password};
    // The section succeeds or fails as a unit: a non-zero result is logged and becomes status -1,
    // with no count of failed settings.
    if (setEventNotifications(session.json(), section) != 0) {
        lbt::logError(ipaddr, std::string(kName) + ": json.setEventNotifications() failed");
        return {-1, username, password};
    }
    return {session.logout(), username, password};
}

} // namespace ostrel::lbt
