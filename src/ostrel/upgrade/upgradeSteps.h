// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The steps of the firmware upgrade job on one device handle: the plan, one pass with its
// retries, one pass, the file-system reformat, and the wait for a PDU that reboots. All
// run on the caller's thread (a bulk worker); the commands that can hang (the upgrade
// command, the readiness probes, the reformat) run in stoppable child-process workers.
// Every message carries the PDU's address as its device field.
#pragma once

#include "ostrel/interface/ostrelInterface.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::upgrade {

// What a pass found at its end: the release each PDU of the chain reported in the final
// reads (PDU 1 first), absent for a PDU whose reads kept failing.
struct PassReport
{
    std::vector<std::optional<std::string>> finalVersions;
};

// The plan for the handle's PDU, its web session logged in: reads the running release
// and runs the passes (and the reformat) it needs. 0 when done or nothing was to do; -1
// for an unreadable version, a refused downgrade, a missing image or a pass that left a
// PDU on another release; else the status of the failed pass. A transport failure of
// the first version read reaches the caller as an exception.
[[nodiscard]] int upgradePDU(ostrelInterface& ostrelpdu, const std::string& reqversion,
                             bool allow_downgrade = false);

// One pass with up to MAX_UPGRADE_RETRY retries, no pause between them; an error
// escaping an attempt is its status -3. The status of the last attempt; `report` is the
// last attempt's.
[[nodiscard]] int upgradeWithRetry(ostrelInterface& ostrelpdu, const std::string& reqversion,
                                   PassReport* report = nullptr);

// One pass: count the chain, upload the image, send the upgrade command, wait for the
// reboot, wait for the version and the count, read every PDU's version. 0 or a negative
// status; a version still different at the end of its wait does not fail the pass.
[[nodiscard]] int upgradeWork(ostrelInterface& ostrelpdu, const std::string& fwVersion,
                              PassReport* report = nullptr);

// The file-system reformat ("sys mkfs"), then the wait for the reboot that follows it.
// 0 or -1.
[[nodiscard]] int cleanFilesystem(ostrelInterface& ostrelpdu);

// After a command that reboots the PDU: the reboot pause, then up to
// MAX_RETRIES_AFTER_UPGRADE readiness probes until the CLI answers; a probe that finds
// connections refused waits out its time before the next one.
void awaitReboot(const ostrelInterface& ostrelpdu);

} // namespace ostrel::upgrade
