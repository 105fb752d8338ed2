// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Test support: looking at a running process from outside, as another process of the
// same user could (/proc/PID files, its children, whether its memory is open to such a
// process). Linux only; used from the test's thread.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace ostrel::test {

// The whole /proc/PID/<name> file; absent when it cannot be read (the process is gone).
std::optional<std::string> procFile(int pid, const char* name);

// Whether the process has ended (a zombie, or gone).
bool isZombie(int pid);

// The children of every thread of the process (workers may be started from any thread).
std::set<int> childrenOf(int pid);

// The children, their children and so on.
std::set<int> descendantsOf(int pid);

// The tests run as root; to look at a process as an ordinary process of the same user
// would, neither side may hold CAP_SYS_PTRACE. Capabilities and the bounding set belong to
// a thread: `start` runs on a thread whose bounding set lacks the capability (so what it
// starts, and their children, never get it). False when the capability cannot be dropped.
bool runWithoutPtrace(const std::function<void()>& start);

// Whether another process of the same user without CAP_SYS_PTRACE could open the
// process's memory (/proc/PID/mem): for a process started by runWithoutPtrace, exactly
// when it is dumpable.
bool memoryReadableBySameUser(int pid);

} // namespace ostrel::test
