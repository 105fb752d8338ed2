// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Waiting for a rebooting PDU to answer again, and running a device CLI command in a
// stoppable worker, for the bulk jobs that make a PDU reboot. Every probe and command
// runs in a child process (ostrel/common/worker.h) that is killed at its limit, so a
// PDU that accepts connections and never answers cannot hold a job longer than that.
//
// Functions run on the calling job's thread; each call owns its children.
#pragma once

#include "ostrel/common/timing.h"
#include "ostrel/common/worker.h"
#include "ostrel/interface/ostrelInterface.h"

#include <chrono>
#include <string>

namespace ostrel {

// Limit of one readiness probe.
inline constexpr std::chrono::seconds MAX_PDU_BOOT_TIME{30};

// A worker job that runs the named direct CLI operation ("putconfPDU_direct", ...) of the
// handle's PDU with its credentials; the job travels over a pipe, never argv.
[[nodiscard]] worker::Job sshJob(const ostrelInterface& ostrelpdu, const std::string& operation);

enum class ProbeResult {
    Answered,     // the PDU's CLI answered (a refused login is an answer too)
    NotAnswering, // every attempt failed at once: connections refused, no prompt
    TimedOut,     // the probe was still running at MAX_PDU_BOOT_TIME and was stopped
};

// One readiness probe of at most MAX_PDU_BOOT_TIME: asks "net redfish" up to five times,
// as the guarded question does, until the CLI answers. Logs "<module>Waiting for PDU to
// become ready." and the outcome as debug lines; "<module>ssh timed out..." as an error
// when stopped.
[[nodiscard]] ProbeResult probeReadiness(const ostrelInterface& ostrelpdu,
                                         const std::string& module);

// Up to `retries` slots of MAX_PDU_BOOT_TIME, each logged "<module>Wait for PDU to
// reboot. Try <n>" and opened by one probe. When that probe finds the PDU not answering
// yet (connections refused), the slot asks again every 2 s (scaled, without further log
// lines unless one answers or is stopped) until it ends, so that a PDU that refuses
// connections while it boots gets the same time as one that holds them and is seen
// soon after it comes back. A probe that connects keeps its own full limit. True when a
// probe got an answer ("<module>ssh is ready").
[[nodiscard]] bool probeUntilReady(const ostrelInterface& ostrelpdu, const std::string& module,
                                   int retries);

// Waits `pause` (scaled) and meanwhile asks the PDU's SSH service for its greeting every
// half second (no key exchange, no login) until it gives none: connections refused, or
// held without a greeting for MAX_PDU_BOOT_TIME. True when the PDU was seen down so; the
// whole pause is waited either way.
[[nodiscard]] bool sawGoingDown(const std::string& address, timing::Duration pause);

// Whether the PDU's SSH service, the first channel every job opens, accepts a connection
// within `bound` (scaled): a refused connection is tried again every half second until the
// bound has passed, one ignored is waited for until then. When none got through, the job
// is noted unreachable with the line it logs, and the journal's "unreachable" event
// counts the connections tried. For --connect-timeout: such a PDU fails after the bound
// instead of after every attempt of the job's first guarded question.
[[nodiscard]] bool reachableWithin(const std::string& address, std::chrono::seconds bound);

// An elapsed time as hours:minutes:seconds with microseconds, "0:01:02.500000".
[[nodiscard]] std::string elapsedText(timing::Duration elapsed);

// The unscaled duration that the time scale turns into `scaledDuration`: for handing what
// is left of a scaled deadline to a function that scales its argument.
[[nodiscard]] timing::Duration unscaled(timing::Duration scaledDuration);

} // namespace ostrel
