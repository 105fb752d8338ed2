// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The configuration pages of the e-mail, SNMP trap receiver, event rule and power-share
// settings.

#include "webPageKit.h"
#include "webPages.h"

namespace ostrel::sim {

std::span<const WebPage> notificationPages()
{
    return {};
}

} // namespace ostrel::sim
