// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The per-device job of the name configuration: sets one PDU's name, its outlet names and
// its outlet power states from a names.csv file, putting the PDU's interfaces back
// afterwards. Runs on one bulk worker thread; builds every session it uses itself.
#pragma once

#include "ostrel/bulk/runSettings.h"

#include <string>

namespace ostrel {

// `new_outlet_state` is one of "None" (no change), "All_On", "All_Off" and
// "Specified_On_Others_Off" (on where the file names the outlet, off elsewhere).
// Outlets that the job would switch off while they draw more than
// `settings.protectAboveAmps` are left on, one error line each, and the PDU fails; the
// other outlets are switched as asked.
// 0 when the PDU took the names and states; a negative status otherwise. An error that
// escapes is caught by the bulk worker and counts as -1.
[[nodiscard]] int namecfgPDU(const std::string& ipAddr, const std::string& username,
                             const std::string& password, const std::string& namecfgcsv,
                             const std::string& new_outlet_state,
                             const bulk::JobSettings& settings = {});

} // namespace ostrel
