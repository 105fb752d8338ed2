// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The configuration pages of the user accounts, the password policy and the rack access
// unit.

#include "webPageKit.h"
#include "webPages.h"

namespace ostrel::sim {

std::span<const WebPage> userPages()
{
    return {};
}

} // namespace ostrel::sim
