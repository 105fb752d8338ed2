// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The configuration pages of the system information, network, date and time and syslog
// settings.

#include "webPageKit.h"
#include "webPages.h"

namespace ostrel::sim {

std::span<const WebPage> configurationPages()
{
    return {};
}

} // namespace ostrel::sim
