// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Limits and time limits of the bulk operations, in one place so that the jobs that
// share a limit cannot drift apart. Every duration here is unscaled: pass it through
// ostrel::timing (scaled, deadlineIn, sleepFor) at the point of use. Constants only;
// safe from any thread.
#pragma once

#include "ostrel/common/deviceTable.h"

#include <chrono>

namespace ostrel {

// Time limit of the worker that sends the upgrade command, and of the one that sends the
// configuration-load command.
inline constexpr std::chrono::seconds MAX_PDU_UPGRADE_TIME{2820};
// Waiting for the new firmware version after an upgrade; retrying the restore after it.
inline constexpr std::chrono::seconds MAX_FW_GET_REBOOT_TIME{300};
// Waiting for a daisy chain to show its former PDU count again after an upgrade.
inline constexpr std::chrono::seconds MAX_PDU_COUNT_GET_TIME{90};
// Two reads of the PDU count this far apart that agree mean the chain has settled after a
// reboot (a chain that is still linking its members shows fewer of them).
inline constexpr std::chrono::seconds COUNT_SETTLE_PAUSE{5};
// Retries of one upgrade step after its first attempt.
inline constexpr int MAX_UPGRADE_RETRY = 5;
// Default time limit of one FTPS transfer.
inline constexpr std::chrono::seconds FTP_TIMEOUT{60};
// Time limit of one web API request made by the bulk operations.
inline constexpr std::chrono::seconds JSON_TIMEOUT{30};
// The device table file.
using utils::IP_FILE;
// Most devices worked on at the same time.
inline constexpr int MAX_THREADS_USEAGE = 5;
// Entry of the PDU's SNMP v1 user table (counted from 0) that the tool's temporary
// access occupies.
inline constexpr int SNMP_USER_INDEX = 4;

} // namespace ostrel
