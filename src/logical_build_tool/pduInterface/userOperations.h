// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The web API configuration operations of the password policy, the user accounts and
// the rack access unit, on a logged-in logical-build session. They follow the course
// of configOperations.h: 0, or -1 after printing "<operation>: Get the data returned an
// error" or "<operation>: Set the data returned an error" through the session's
// printMessage; "Unknown key <name>" for an attribute an operation reports and skips.
// A whole-number attribute that is not one throws ValueError before anything is
// written; errors of the session (TransportError, ProtocolError, also for an answer
// that lacks a member the operation reads) reach the caller.
//
// Passwords are workbook data: they go to the PDU and never into a message.
#pragma once

#include "logical_build_tool/cabinet.h"
#include "ostrel/interface/ostrelJsonInterface.h"

#include <optional>
#include <string>

namespace ostrel::lbt {

// The "Password Policy" subsection: its four check boxes switch the bits 1 (lower case),
// 2 (upper case), 4 (digit) and 8 (special character) of the policy number.
[[nodiscard]] int updatePasswordPolicy(ostrelJsonInterface& json, const Attributes& pspolicyData);

// Deletes every account but "admin", in the order the PDU lists them; stops with -1 at
// the first deletion refused. With only "admin" on the PDU nothing is sent.
[[nodiscard]] int removeExtraUsers(ostrelJsonInterface& json);

// One user subsection ("Name", "Password", "Role"). "admin" only has its password
// changed (with the session's login password as the old one), and only when the
// subsection gives one; an existing account is edited; any other name becomes a new
// account, whose password is the subsection's "Password", else `defaultPassword`, the
// tool's setting for new accounts. Without either, prints "addSystemUserD: no password
// for the new account <name>" and gives -1 without writing. A new account without
// "Role" gets the role "user".
[[nodiscard]] int addSystemUser(ostrelJsonInterface& json, const Attributes& userData,
                                const std::optional<std::string>& defaultPassword);

// The "Rack Access Settings" subsection: the unit's "conf" settings, read whole and
// written back with the workbook's changes.
[[nodiscard]] int setRackAccess(ostrelJsonInterface& json, const Attributes& rackAccessData);

} // namespace ostrel::lbt
