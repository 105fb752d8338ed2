// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The integer statuses of device operations. 0 is success and -1 a failure without a
// number of its own; the others below mean one thing per channel. The numbers are part
// of the tool's interface (callers compare them, logs print them) and never change.
#pragma once

#include <cerrno>

namespace ostrel {

// Any channel or job: a failure without a number of its own.
inline constexpr int kStatusFailed = -1;

// SSH session and device CLI: the PDU refused the user name or password.
inline constexpr int kStatusRefusedLogin = -2;
// Web API session: the login request could not be made (no connection, no answer).
inline constexpr int kStatusWebLoginNotSent = -2;
// SNMP client: the PDU has no such instance (noSuchInstance, noSuchObject).
inline constexpr int kStatusNoSuchInstance = -2;

// Web API session: the login was answered 401, the credentials were refused.
inline constexpr int kStatusWebLoginUnauthorized = -3;
// Firmware upgrade: an error escaped one attempt of a pass.
inline constexpr int kStatusAttemptThrew = -3;

// Workbook push: the PDU's address heads no column of the workbook.
inline constexpr int kStatusNotInWorkbook = -3;
// Workbook push: the PDU's column cannot be converted into settings.
inline constexpr int kStatusColumnUnreadable = -4;
// Workbook push: the column names a section that no handler applies.
inline constexpr int kStatusUnknownSection = -5;
// (-6 is the workbook push's SETTINGS_NOT_APPLIED, logical_build_tool/configurePDU.h.)
// Workbook push: the check before the first connection found values the push would not
// apply; nothing was sent to the PDU.
inline constexpr int kStatusWorkbookProblems = -7;

// Guarded device CLI: every attempt failed or overran its time limit. Positive, so the
// callers that count only negative statuses as failures must test for it.
inline constexpr int kStatusTimedOut = ETIMEDOUT;

} // namespace ostrel
