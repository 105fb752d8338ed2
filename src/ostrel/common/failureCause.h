// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Why the last device-channel call of the calling thread failed, as a failure class and
// the line the tool printed for it. The channels (SSH, FTPS, web API, the workers that run
// the SSH commands) set it when a call fails and clear it when a call starts; they do not
// note the job's failure themselves, because a failed call is often expected (a probe
// while the PDU reboots, a login retried a few seconds later). The job notes the cause
// once a failure ends one of its steps: noteStepFailure.
//
// Per thread; a worker child's cause travels back to the parent with its result.
#pragma once

#include "ostrel/common/jobRecord.h"

#include <optional>
#include <string>

namespace ostrel::record {

void setCause(FailureClass kind, const std::string& message);
void clearCause();
[[nodiscard]] std::optional<Failure> lastCause();

// Notes the failure that ended a step in the calling thread's record: the last cause
// when a channel call failed, else `kind` with `message`.
void noteStepFailure(FailureClass kind, const std::string& message);

} // namespace ostrel::record
