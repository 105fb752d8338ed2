// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The steps of the firmware upgrade job on one device handle: the plan, one pass with its
// retries, one pass, the file-system reformat, and the wait for a PDU that reboots. All
// run on the caller's thread (a bulk worker); the commands that can hang (the upgrade
// command, the readiness probes, the reformat) run in stoppable child-process workers.
// Every message carries the PDU's address as its device field.
#pragma once

#include "ostrel/bulk/runSettings.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/common/result.h"
#include "ostrel/interface/ostrelInterface.h"
#include "ostrel/upgrade/upgradePlan.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::upgrade {

// What the attempts of one pass share: the chain's size and whether an earlier attempt got
// its installation command through, and what the last attempt found at its end.
struct PassState
{
    // The PDUs of the chain. Set before the pass when the job knows it; else the first
    // attempt reads it (twice, a few seconds apart, so that a chain still settling after a
    // reboot is not taken for a shorter one).
    std::optional<long long> chainCount;
    // An attempt sent the installation command and it was accepted. The next retry reads
    // the version first instead of installing again.
    bool installSent = false;
    // The release each PDU reported in the final reads (PDU 1 first), absent for a PDU
    // whose reads kept failing.
    std::vector<std::optional<std::string>> finalVersions;
    // Why the last attempt failed, noted for the job when the pass fails.
    std::optional<record::Failure> failure;
    // The PDU answered the installation command with an error: a pass that then ends on
    // the old release failed because of that answer.
    std::optional<record::Failure> installRefusal;
    // The pass installs the release onto a file system just reformatted. It has no safe
    // point: the PDU lacks its firmware's files until the installation succeeds.
    bool completesReformat = false;
    // An attempt stopped at the operator's request (already logged and noted).
    bool stopped = false;
    // The release the plan takes each member to run before the pass, PDU 1 first. When
    // set, an attempt after which a member runs neither this nor the pass's release ends
    // the pass (unexpected below, nothing noted): a retry would install onto a release the
    // plan was not made for.
    std::vector<std::string> releasesBefore;
    std::optional<UnexpectedRelease> unexpected;
    // The run refuses a release folder without its image list (JobSettings).
    bool manifestRequired = false;
};

// The plan for the handle's PDU, its web session logged in: reads the release of every
// chain member and the pending reformat record, and runs the passes (and the reformat) it
// needs. After a reboot of its own that leaves a member on a release that is neither the
// one installed nor the one it ran before, it plans again from the releases read (at most
// once per step of its first plan). 0 when done or nothing was to do; -1 for an unreadable
// version, count or record, a refused downgrade, a missing image, a pass that left a PDU on
// another release or a PDU that kept coming back on unexpected releases; else the status
// of the failed pass. A transport failure of the first reads reaches the caller
// as an exception.
[[nodiscard]] int upgradePDU(ostrelInterface& ostrelpdu, const std::string& reqversion,
                             bool allow_downgrade = false, const bulk::JobSettings& settings = {});

// One pass with up to MAX_UPGRADE_RETRY retries; none after an attempt that leaves a member
// on an unexpected release (PassState::releasesBefore). Before each retry (a safe point, unless
// the pass completes a reformat: a stop requested by the operator ends the pass there) the
// PDU is given the readiness probes to answer; a retry after an accepted installation
// command reads the version first and, when PDU 1 already runs `reqversion`, only
// completes the checks. An error escaping an attempt is its status -3. The status of the
// last attempt; a failed pass notes why in the job's record.
[[nodiscard]] int upgradeWithRetry(ostrelInterface& ostrelpdu, const std::string& reqversion,
                                   PassState* state = nullptr);

// One pass: count the chain (waiting for the members it is known to have), upload the
// image (a safe point comes before it, unless the pass completes a reformat), send the
// upgrade command, wait for the reboot, wait for the version and the count, read every
// PDU's version. 0 only when every member of the chain reports `fwVersion`; else a
// negative status.
[[nodiscard]] int upgradeWork(ostrelInterface& ostrelpdu, const std::string& fwVersion,
                              PassState* state = nullptr);

// The version of PDU `pduNum`, read again every FINAL_VERSION_PAUSE while the read fails,
// up to FINAL_VERSION_RETRIES times. The last read.
[[nodiscard]] Result<std::string> readVersionPatiently(ostrelInterface& ostrelpdu, int pduNum);

// Reads the PDU count again every COUNT_SETTLE_PAUSE until two reads in a row agree or
// MAX_PDU_COUNT_GET_TIME has passed; `first` is the read just made. The last read.
[[nodiscard]] Result<long long> settledCount(ostrelInterface& ostrelpdu, long long first);

// The file-system reformat ("sys mkfs"), then the wait for the reboot that follows it and
// the look at a certificate it may have renewed (renewedCertificate.h). 0 or -1.
[[nodiscard]] int cleanFilesystem(ostrelInterface& ostrelpdu);

// After a command that reboots the PDU: the reboot pause, then up to
// MAX_RETRIES_AFTER_UPGRADE readiness probes until the CLI answers; a probe that finds
// connections refused waits out its time before the next one. True when a probe got an
// answer (the "reboot" step of the journal). `confirmedCommand` names the command the PDU
// confirmed ("firmware installation", "file-system reformat"; nullptr when it confirmed
// none): when the PDU is then seen going down during the pause, a change of its keys is
// allowed (trustStore.h) for the caller's ChangeWindow, which holds the reconnects after
// the reboot.
bool awaitReboot(const ostrelInterface& ostrelpdu, const char* confirmedCommand);

} // namespace ostrel::upgrade
