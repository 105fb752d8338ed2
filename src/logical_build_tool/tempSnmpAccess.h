// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The temporary SNMP v2c access of the Power Strip and Sensor sections: entry
// SNMP_USER_INDEX of the PDU's SNMP v1 user table is saved, then holds the record "temp"
// with this computer's address (as the PDU saw it at the login) and the logical build's
// own pair of communities, and is written back at the end. The entry is written back on
// every way out of the handler once it was changed, an escaping error included. The entry
// saved is the one found (foundSnmpUser: in a run that continues an interrupted one, the
// entry that run found), and whether it went back counts in the job's restore.
#pragma once

#include "logical_build_tool/sectionHandler.h"
#include "ostrel/interface/communityTexts.h"
#include "ostrel/interface/ostrelJsonInterface.h"
#include "ostrel/interface/ostrelSnmpInterface.h"

#include <optional>

namespace ostrel::lbt {

// The logical build's pair ("READ-...", "WRITE..."), made once per process at first use.
// Secrets: never printed.
[[nodiscard]] const CommunityPair& lbtCommunities();

class TemporarySnmpAccess
{
public:
    // `handler` names the section handler in the messages. The session must be logged in
    // and stay alive as long as this object.
    TemporarySnmpAccess(ostrelJsonInterface& json, const char* handler);
    ~TemporarySnmpAccess();
    TemporarySnmpAccess(const TemporarySnmpAccess&) = delete;
    TemporarySnmpAccess& operator=(const TemporarySnmpAccess&) = delete;

    // Saves the entry and writes the temporary record: 0, or -1 after logging
    // "<handler>: json.getV1User() failed" or "<handler>: json.setV1User() failed".
    [[nodiscard]] int open();
    // Writes the saved record back: 0, or -1 after logging `failure` (when given). After
    // it the destructor has nothing left to do, whatever the result.
    int restore(const char* failure = nullptr);

    // An accessor object of the logical-build variant with the temporary communities.
    [[nodiscard]] ostrelSnmpInterface snmp() const;

private:
    ostrelJsonInterface& m_json;
    const char* m_handler;
    std::optional<SnmpV1User> m_saved; // set while the entry holds the temporary record
};

// Opens the access for a logged-in handler session: 0, or -1 after putting back what was
// changed and logging out.
[[nodiscard]] int openAccess(HandlerSession& session, TemporarySnmpAccess& access);

// Ends a section that held the access: the entry put back (`failure` logged when it is
// not), then the logout. The section's result, its status -1 when either of them failed.
[[nodiscard]] SectionResult closeAccess(HandlerSession& session, TemporarySnmpAccess& access,
                                        const char* failure, SectionResult result);

} // namespace ostrel::lbt
