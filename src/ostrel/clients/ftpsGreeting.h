// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// A look at a PDU's FTPS control connection without a login: its greeting and its TLS
// certificate. Connects to port 21, reads the greeting, asks AUTH TLS, makes the TLS
// handshake, checks the certificate's public key with the trust store (trustStore.h, as
// the transfers do), sends QUIT and closes. No user name or password is sent, and nothing
// but what the trust store records. For a preflight, with the trust store read-only, and
// for the upgrade's look at a certificate its installation may have renewed. Any thread;
// each call has its own connection.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace ostrel {

struct FtpsGreeting
{
    std::optional<std::string> banner; // the greeting's last line; unset without one
    bool tlsCompleted = false;         // the handshake completed and the key was checked
    std::string error;                 // why it stopped short, empty when it did not
};

// `limit` (scaled) bounds each wait: the connection, each reply, the handshake.
[[nodiscard]] FtpsGreeting readFtpsGreeting(const std::string& address, std::chrono::seconds limit);

} // namespace ostrel
