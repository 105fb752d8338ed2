// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The TLS identity of one simulated address: an ECDSA P-256 key and a self-signed
// certificate naming the address, kept in the address's key directory so that a PDU
// shows the same certificate on every start. A new pair is made when the state's
// "keys.generation" number differs from the one the files were made for (the number is
// kept in a small file beside them). Safe to call from several threads.
#pragma once

#include "simDevice.h"

#include <filesystem>

namespace ostrel::sim {

struct TlsCertificateFiles
{
    std::filesystem::path key;         // tls_key.pem
    std::filesystem::path certificate; // tls_cert.pem
    long generation = 0;               // the "keys.generation" they were made for
};

// Returns the certificate files of `device`, creating them first when they are missing,
// unreadable, or made for another key generation. Throws std::runtime_error when the
// key directory cannot be written.
[[nodiscard]] TlsCertificateFiles tlsCertificatePaths(SimDevice& device);

// The state's "keys.generation" (0 when absent).
[[nodiscard]] long keyGeneration(SimDevice& device);

} // namespace ostrel::sim
