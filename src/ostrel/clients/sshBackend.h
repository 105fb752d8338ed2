// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The SSH library behind an SSH shell session. Two exist: the built-in one (libssh) and
// the operator-supplied library loaded at start-up (ostrel/clients/externalSshApi.h).
// The session sees only this interface, so both behave alike to its callers and every
// native status is translated here, once.
//
// One backend is one connection with at most one shell channel. It belongs to one
// thread at a time; backends on different threads may run at once.
#pragma once

#include "ostrel/clients/externalSshApi.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

enum class SshStatus { Ok, AuthDenied, Timeout, Error, PeerRefused };

// Decides whether the public key blob the server presented may be trusted. Returns an
// empty text to go on, or the reason to refuse; called before any password is sent.
using HostKeyCheck = std::function<std::string(const std::string& keyBlob)>;

struct SshConnectParams
{
    std::string host;
    int port = 22;
    std::string user;
    std::string password;
    std::chrono::milliseconds connectTimeout{0}; // establishing the TCP connection
    std::chrono::milliseconds bannerTimeout{0};  // the server's identification
    std::chrono::milliseconds authTimeout{0};    // password authentication
    std::chrono::seconds keepAlive{0};           // a keep-alive after this long idle
    std::string debugLogPath;                    // append the library's diagnostics here
    HostKeyCheck checkHostKey;                   // empty: accept any key
};

class SshBackend
{
public:
    virtual ~SshBackend() = default;

    // Connects, checks the host key and logs in by password only.
    [[nodiscard]] virtual SshStatus connect(const SshConnectParams& params) = 0;
    // The server's identification string ("SSH-2.0-..."), once connected.
    [[nodiscard]] virtual std::string serverBanner() = 0;
    // Opens the shell with a pseudo-terminal; its error stream is merged into its output.
    [[nodiscard]] virtual SshStatus openShell(const std::string& term, int columns, int rows) = 0;
    [[nodiscard]] virtual bool isActive() = 0;
    // Bytes readable without waiting, or -1 on failure.
    [[nodiscard]] virtual long pending() = 0;
    // Reads at most size bytes, waiting at most `timeout` (0: do not wait). Ok with a
    // count of at least 1, Ok with 0 at the end of the channel, Timeout when nothing
    // came in time, Error otherwise (see lastError).
    struct ReadResult
    {
        SshStatus status;
        std::size_t count;
    };
    [[nodiscard]] virtual ReadResult read(char* buffer, std::size_t size,
                                          std::chrono::milliseconds timeout) = 0;
    // Writes all bytes; false on failure.
    [[nodiscard]] virtual bool write(const char* data, std::size_t size) = 0;
    // Closes channel and connection; false when closing failed. Idempotent.
    virtual bool close() = 0;
    // The library's text for the last failure ("" when none).
    [[nodiscard]] virtual std::string lastError() = 0;
    // The connected TCP socket, for inspecting its options; -1 when the library keeps
    // its socket to itself or nothing is connected.
    [[nodiscard]] virtual int socketFd() const { return -1; }
};

// The built-in backend.
[[nodiscard]] std::unique_ptr<SshBackend> makeLibsshBackend();
// A backend running through an operator-supplied library's table.
[[nodiscard]] std::unique_ptr<SshBackend> makeExternalSshBackend(const OstrelExternalSsh& api);

// Makes every later session use the given library (nullptr: the built-in one). Called
// once at start-up, before any session exists.
void setExternalSshLibrary(const OstrelExternalSsh* api);
[[nodiscard]] const OstrelExternalSsh* externalSshLibraryInUse();

// The backend a new session uses: the external library when one was set.
[[nodiscard]] std::unique_ptr<SshBackend> makeSshBackend();

// Makes the backend of one new session. Empty: makeSshBackend. The seam through which a
// harness puts a backend of its own under the real session.
using SshBackendFactory = std::function<std::unique_ptr<SshBackend>()>;

} // namespace ostrel
