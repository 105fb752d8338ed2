// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Faults of the network inside the test's own namespace (scripts/netns-run): an address
// that nothing reaches, an address that swallows every packet. Only for 127.0.0.0/8.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::test {

// The first of the paths that is an executable program; empty when none is.
[[nodiscard]] std::string toolPath(const std::vector<std::string>& candidates);

// Makes every packet to the address fail at once: an unreachable route that is more
// specific than the loopback range.
[[nodiscard]] ::testing::AssertionResult makeUnreachable(const std::string& address);

// Makes an address silent: whatever is sent to it is dropped, so a ping or a TCP connect
// waits out its limit.
[[nodiscard]] ::testing::AssertionResult makeSilent(const std::string& address);

} // namespace ostrel::test
