// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// A small libssh client for the simulator's own tests: one pty shell, read until a
// text shows. Not thread-safe; one per test thread.
#pragma once

#include <libssh/libssh.h>

#include <chrono>
#include <optional>
#include <string>

namespace ostrel::test {

class ShellClient
{
public:
    ShellClient() = default;
    ~ShellClient();
    ShellClient(const ShellClient&) = delete;
    ShellClient& operator=(const ShellClient&) = delete;

    // 0 with the shell open, -2 when the login was refused, -1 for any other failure.
    int open(const std::string& address, const std::string& user = "admin",
             const std::string& password = "admin");

    // Reads until `needle` shows in what was read since the last call that found
    // one; returns that text (the needle included), or nothing at the limit or when the
    // connection ends first. The rest is kept for the next call.
    std::optional<std::string> readUntil(const std::string& needle,
                                         std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Everything read so far and not yet returned.
    const std::string& pending() const { return m_text; }

    // Sends a line as typed, ending in CR.
    bool send(const std::string& line);
    bool sendRaw(const std::string& bytes);

    // True when the server closes the connection within the limit.
    bool waitForClose(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // The SHA-256 fingerprint of the server's host key, as hex.
    std::string hostKeyFingerprint() const;

private:
    // One read of up to `waitMs`; false when the connection is over.
    bool readSome(int waitMs);

    ssh_session m_session = nullptr;
    ssh_channel m_channel = nullptr;
    std::string m_text;
};

} // namespace ostrel::test
