// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The plan a bulk operation would follow on a PDU, from what a preflight found: which
// passes an upgrade makes (the upgrade job's own planUpgrade), the reboots and the time
// of the job's fixed pauses. Pure functions of their arguments; safe from any thread.
#pragma once

#include "ostrel/preflight/preflightFindings.h"

#include <functional>
#include <string>
#include <vector>

namespace ostrel::preflight {

// What the working folder holds for the plan: whether a reformat is pending for the
// address, whether the image of a release is in pduReleases, whether a file exists.
struct LocalFiles
{
    std::function<bool(const std::string& address)> reformatPending;
    std::function<bool(const std::string& release)> imagePresent;
};

[[nodiscard]] Plan planFor(const PduFindings& found, const Request& request,
                           const LocalFiles& files);

// The status word and data lines of a device CLI answer as the session read it (from the
// echo of the command to the prompt); unset when it has no status word.
struct CliAnswer
{
    std::string status;
    std::vector<std::string> data;
};
[[nodiscard]] std::optional<CliAnswer> splitCliAnswer(const std::string& text);

// The releases of "sys ver" ("PDU n: VERSION" per PDU, in order); empty when a line is
// out of order or not of that form.
[[nodiscard]] std::vector<std::string> chainReleases(const CliAnswer& answer);

} // namespace ostrel::preflight
