// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Secrets given to the command line other than as words of it, so that they never show
// in the process list: the first line of a file that only its owner may read or write,
// and the password in the environment for job schedulers, which is taken out of the
// environment before any other process is started. Main thread only.
#pragma once

#include <optional>
#include <string>

namespace ostrel::cmdline {

struct SecretRead
{
    std::optional<std::string> secret; // empty when refused
    std::string problem;               // one line naming the file and what is wrong
};

// The first line of the file, without its line end (LF or CR LF). Refused when the file
// cannot be opened, is a symbolic link or not a regular file, may be read or written by
// its group or by others, or has an empty first line. `what` names the secret in the
// problem ("password", "community").
[[nodiscard]] SecretRead readSecretFile(const std::string& path, const std::string& what);

// The environment variable that may hold the dashed operations' password.
inline constexpr const char* kPasswordVariable = "OSTREL_PASSWORD";

// Reads the variable and removes it from the environment; call once at start, before any
// thread or child process exists. Later calls return what the first one found.
std::optional<std::string> takePasswordFromEnvironment();

} // namespace ostrel::cmdline
