// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The per-device job of the firmware upgrade: brings one PDU (with its daisy chain) to a
// release found in the local folder pduReleases, through an intermediate release and a
// file-system reformat where the release history requires it, and puts the PDU's
// interfaces back as it found them. Runs on one bulk worker thread; builds every session
// it uses itself and shares nothing device-related with other workers.
#pragma once

#include "ostrel/bulk/runSettings.h"

#include <string>

namespace ostrel {

// 0 when every PDU of the chain runs `version` afterwards (or already did); a negative
// status when the upgrade failed or was refused (a downgrade without `allow_downgrade`,
// refused credentials, a missing release). Failures are reported as statuses; an error
// that escapes is caught by the bulk worker and counts as -1.
[[nodiscard]] int initAndUpgrade(const std::string& ipAddr, const std::string& username,
                                 const std::string& password, const std::string& version,
                                 bool allow_downgrade, const bulk::JobSettings& settings = {});

} // namespace ostrel
