// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The SSH library's diagnostics, appended to a file (ssh-debug.log in the working
// directory). libssh keeps its log callback and level per thread, so a session attaches
// the log on its own thread. The password of the session on that thread is replaced by
// "********" in every line, should the library ever print it. Lines from several threads
// and processes are written whole. Warnings and errors also go to the application log,
// masked the same way.
#pragma once

#include <optional>
#include <string>

namespace ostrel {

inline constexpr const char* SSH_DEBUG_LOG = "ssh-debug.log";

// Sends this thread's libssh diagnostics to `path` (empty: nowhere), hiding `secret`.
void sshDebugLogAttach(const std::string& path, const std::string& secret);
// Forgets this thread's secret; the log stays attached.
void sshDebugLogDetach();

// Why the log may not be written at `path` under the tool's rule for the files it writes
// (ostrel/common/fileAccess.h); none when it may. A refused log is left unwritten without
// a word, so that the stoppable workers do not each repeat what a run says once at its
// start.
[[nodiscard]] std::optional<std::string> sshDebugLogRefusal(const std::string& path);

// A diagnostic's text with the secret masked and no line break inside.
[[nodiscard]] std::string maskedText(const std::string& text, const std::string& secret);

// The line written for one diagnostic: the secret masked, no line break inside.
[[nodiscard]] std::string sshDebugLogLine(int priority, const std::string& text,
                                          const std::string& secret);

} // namespace ostrel
