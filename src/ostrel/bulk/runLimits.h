// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Limits an operator puts on a bulk run: a canary (the first entries of the list go
// first, one after the other, and the rest start only when every one of them passed) and
// a failure limit (after that many failed entries no further entry starts). The limits
// come with the run's settings (runSettings.h); the counting is per run, in a RunGate the
// runner keeps. RunGate is plain logic without a device, a clock or a thread of its own: it
// belongs to the runner's thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ostrel::bulk {

struct RunLimits
{
    std::size_t canary = 0;  // the first this many entries go first, alone; 0: no canary
    std::size_t maxFail = 0; // no entry starts after this many failed ones; 0: no limit
};

// The dispatch rules of one run under the limits.
class RunGate
{
public:
    RunGate(const RunLimits& limits, std::size_t entries);

    // How many jobs may run at once now: one while a canary is still to run or running,
    // else `workers`.
    [[nodiscard]] std::size_t concurrency(std::size_t workers) const;
    // An entry was handed out.
    void started() { ++m_started; }
    // An entry's job returned; `waiting` entries are still not handed out. True when this
    // result stops the run (stopLine is set from now on).
    bool finished(bool passed, const std::string& address, std::size_t waiting);

    // Set once no further entry may start: the line that says why.
    [[nodiscard]] const std::optional<std::string>& stopLine() const { return m_stopLine; }
    // What the report and the journal say of an entry left out for that reason.
    [[nodiscard]] const std::string& notRunReason() const { return m_reason; }
    // Whether the failure limit (rather than a canary) stopped the run.
    [[nodiscard]] bool stoppedByFailureLimit() const { return m_byFailureLimit; }

private:
    RunLimits m_limits;
    std::size_t m_canaries;
    std::size_t m_started = 0;
    std::size_t m_finished = 0;
    std::size_t m_failed = 0;
    std::optional<std::string> m_stopLine;
    std::string m_reason;
    bool m_byFailureLimit = false;
};

} // namespace ostrel::bulk
