// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/runLimits.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrel::bulk {

// Capped at the number of entries: a canary limit of 5 with 3 entries gives 3.
RunGate::RunGate(const RunLimits& limits, std::size_t entries)
    : m_limits(limits), m_canaries(std::min(limits.canary, entries))
{}

std::size_t RunGate::concurrency(std::size_t workers) const
{
    // One at a time until the canaries have finished; taking the minimum keeps zero workers at
    // zero.
    return m_finished < m_canaries ? std::min<std::size_t>(workers, 1) : workers;
}

// Returns true once at most, for the failure that sets the stop line. Later results are still
// counted.
bool RunGate::finished(bool passed, const std::string& address, std::size_t waiting)
{
    const bool canary = m_finished < m_canaries;
    ++m_finished;
    if (!passed)
        ++m_failed;
    if (m_stopLine || passed || waiting == 0)
        return false;
    if (canary) {
        m_stopLine =
            fmt::format("Canary {} failed: the other {} PDUs are not started", address, waiting);
        m_reason = "canary " + address + " failed";
    } else if (m_limits.maxFail > 0 && m_failed >= m_limits.maxFail) {
        m_stopLine =
            fmt::format("Stopped after {} failed PDUs (--max-fail {})", m_failed, m_limits.maxFail);
        m_reason = fmt::format("--max-fail {} reached", m_limits.maxFail);
        m_byFailureLimit = true;
    }
    return m_stopLine.has_value();
}

} // namespace ostrel::bulk
