// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The configuration pages of the phase, PDU and sensor alarm thresholds, the sensor list,
// the sensor harness and the temperature unit.

#include "webPageKit.h"
#include "webPages.h"

namespace ostrel::sim {

std::span<const WebPage> alarmPages()
{
    return {};
}

} // namespace ostrel::sim
