// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Test support: descriptors numbered past FD_SETSIZE. Taking every free number below a
// bound makes whatever a process opens next land above it, so a wait that cannot take
// such a descriptor (select() with a plain fd_set) shows. Used from the test's thread.
#pragma once

#include <vector>

namespace ostrel::test {

// Fills every free descriptor number below `bound` in this process with /dev/null,
// raising the soft open-file limit to make room; the destructor closes them and puts the
// limit back.
class OccupiedDescriptors
{
public:
    explicit OccupiedDescriptors(int bound);
    ~OccupiedDescriptors();
    OccupiedDescriptors(const OccupiedDescriptors&) = delete;
    OccupiedDescriptors& operator=(const OccupiedDescriptors&) = delete;

    // Whether every number below the bound was taken.
    [[nodiscard]] bool ok() const { return m_ok; }

private:
    std::vector<int> m_taken;
    unsigned long m_softLimit = 0;
    bool m_ok = false;
};

// The number the next descriptor opened in this process gets.
[[nodiscard]] int nextDescriptor();

// The descriptor-number part of OccupiedDescriptors for a child between fork and exec:
// every free number below `bound` taken by /dev/null, without close-on-exec, so that the
// program run inherits them. Only async-signal-safe calls; false when it could not.
bool occupyDescriptorsForExec(int bound);

} // namespace ostrel::test
