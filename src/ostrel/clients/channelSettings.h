// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// What a run may change of the channels a job opens to its PDU, handed from the job's
// settings to each channel it builds. Plain data; copied freely.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace ostrel {

struct ChannelSettings
{
    // Bounds the TCP connect of every channel (--connect-timeout); unset: each channel's
    // own limit. Unscaled, as the channels' own limits are.
    std::optional<std::chrono::seconds> connectTimeout;
};

// A channel's connect limit: its own, or the run's bound when that is shorter.
template <typename Duration>
[[nodiscard]] Duration connectLimit(Duration own, const ChannelSettings& channels)
{
    if (!channels.connectTimeout)
        return own;
    return std::min(own, std::chrono::duration_cast<Duration>(*channels.connectTimeout));
}

} // namespace ostrel
