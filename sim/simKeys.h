// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The key files of a simulated address, in its key directory: made on first use, kept
// across runs (stable keys), and replaced when the state's "keys.generation" number
// differs from the one a file was made for (the number is kept beside the file as
// <name>.generation). Safe from any thread: one lock serialises every key file.
#pragma once

#include "simDevice.h"

#include <filesystem>
#include <functional>
#include <string>

namespace ostrel::sim {

// Writes a new key file at the given path (replacing it); throws std::runtime_error on failure.
using KeyMaker = std::function<void(const std::filesystem::path&)>;

// keyDirectory/name, made with `make` when missing or of an older generation. `make` may
// write further files beside it (a certificate beside its key).
std::filesystem::path keyFile(SimDevice& device, const std::string& name, const KeyMaker& make);

// The Ed25519 host key of the SSH server, in OpenSSH format: "ssh_host_ed25519_key".
std::filesystem::path sshHostKeyPath(SimDevice& device);

} // namespace ostrel::sim
