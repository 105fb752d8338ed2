// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Trust on first use for the PDUs' SSH host keys and TLS certificates. The first key a
// PDU address presents is recorded (ostrel_known_hosts for SSH host keys,
// ostrel_known_certs for the public keys of TLS certificates, both in the working
// directory); later connections must present the same one. A firmware installation or
// a file-system reformat may give a PDU new keys, so a job that has just sent such a
// command may allow one change for that address.
//
// Safe from several threads and from several processes at once (the stoppable workers
// are child processes): every access holds an advisory lock on ostrel_trust.lock.
#pragma once

#include <string>

namespace ostrel::trust {

enum class Kind { SshHostKey, TlsCertificate };

inline constexpr const char* KNOWN_HOSTS_FILE = "ostrel_known_hosts";
inline constexpr const char* KNOWN_CERTS_FILE = "ostrel_known_certs";

struct Verdict
{
    bool trusted = false;
    std::string error; // set when not trusted: one line naming the address, both keys, the remedy
};

// Checks the fingerprint an address presents. Records it on first use; replaces the
// recorded one when a change was allowed for the address (logging that it did).
[[nodiscard]] Verdict checkPeer(Kind kind, const std::string& address,
                                const std::string& fingerprint);

// Allows the next different SSH host key and the next different TLS certificate of the
// address to replace the recorded ones, once each. Logged with the reason.
void acceptNextChange(const std::string& address, const std::string& reason);

// "SHA256:" followed by the unpadded base64 of the SHA-256 digest of the bytes, the form
// OpenSSH shows.
[[nodiscard]] std::string sha256Fingerprint(const std::string& bytes);

} // namespace ostrel::trust
