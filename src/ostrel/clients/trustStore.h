// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Trust on first use for the PDUs' SSH host keys and TLS certificates. The first key a
// PDU address presents is recorded (ostrel_known_hosts for SSH host keys,
// ostrel_known_certs for the public keys of TLS certificates, both in the working
// directory); later connections must present the same one. A firmware installation or
// a file-system reformat may give a PDU new keys, so a job whose PDU confirmed such a
// command and then went down may allow one change for that address, for the reconnects
// after that reboot (ChangeWindow). That permission is held in memory only, never longer
// than the job's JobTrustScope, and reaches the job's stoppable workers with their job
// (exportPermission, importPermission); nothing a later run reads keeps it.
//
// Safe from several threads and from several processes at once (the stoppable workers
// are child processes): every file access holds an advisory lock on ostrel_trust.lock.
#pragma once

#include <optional>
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

// What a check found: the recorded key, no key recorded yet, or another key than the
// recorded one.
enum class PeerStatus { Known, New, Changed };
[[nodiscard]] const char* peerStatusName(PeerStatus status); // "known", "new", "changed"

// While on, checkPeer writes nothing: a key of an address without a recorded one is let
// through for this connection only, a changed key is refused as always, and no allowed
// change is used. For a run that must leave the trust files as they are. Process-wide,
// off at start, any thread (it does not reach the stoppable workers' processes).
void setReadOnly(bool on);
// What the last checkPeer of this process found for the address; unset before any.
[[nodiscard]] std::optional<PeerStatus> lastSeen(Kind kind, const std::string& address);
// When that check refused a changed key: its refusal, as checkPeer's error says it.
[[nodiscard]] std::optional<std::string> lastRefusal(Kind kind, const std::string& address);

// The life of one job on an address: the changes that acceptNextChange allows for the
// address end with it, whether or not they were used. Scopes of one address may nest.
class JobTrustScope
{
public:
    explicit JobTrustScope(std::string address);
    ~JobTrustScope();
    JobTrustScope(const JobTrustScope&) = delete;
    JobTrustScope& operator=(const JobTrustScope&) = delete;

private:
    std::string m_address;
};

// The moments of a job at which a changed key may be taken: the reconnects after a reboot
// that the job caused. What acceptNextChange allows for the address while the window is
// open ends with it, used or not; the job's scope stays open.
class ChangeWindow
{
public:
    explicit ChangeWindow(std::string address);
    ~ChangeWindow();
    ChangeWindow(const ChangeWindow&) = delete;
    ChangeWindow& operator=(const ChangeWindow&) = delete;

private:
    std::string m_address;
};

// Allows the next different SSH host key and the next different TLS certificate of the
// address to replace the keys recorded now, once each, until the address's ChangeWindow
// or JobTrustScope ends. Logged with the reason. Without an open scope nothing is allowed
// (logged as an error): a change is then refused as any other.
void acceptNextChange(const std::string& address, const std::string& reason);

// True while a change that acceptNextChange allowed for the address is still to be taken:
// the key of that kind recorded now is the one recorded when the change was allowed, and
// the job is open. A connection of the job would then record a new key of that kind.
[[nodiscard]] bool changeAllowed(Kind kind, const std::string& address);

// The changes allowed for the address, as a text for a worker process of the same job;
// empty when there are none.
[[nodiscard]] std::string exportPermission(const std::string& address);

// In a worker process: allows the changes a parent exported, for the rest of this process.
// A malformed text allows nothing.
void importPermission(const std::string& text);

// A refusal of a changed key, as checkPeer's error says it.
struct KeyChange
{
    Kind kind = Kind::SshHostKey;
    std::string address;
    std::string recorded;  // the fingerprint in the store
    std::string presented; // the one the PDU showed
    bool operator==(const KeyChange&) const = default;
};
// The first refusal of a changed key in the text (a job's failure line may quote it);
// unset when there is none.
[[nodiscard]] std::optional<KeyChange> keyChangeIn(const std::string& text);

// "SSH host key" or "TLS certificate key"; the store file of the kind.
[[nodiscard]] const char* keyName(Kind kind);
[[nodiscard]] const char* storeFile(Kind kind);

// Removes, under the store lock, exactly the line that records `fingerprint` for the
// address (the one checkPeer reads: the first for the address), keeping every other line
// of the file as it is; the next connection then records the key it is shown, as at first
// use. False with `error` set when the file holds no such line or cannot be rewritten.
[[nodiscard]] bool forgetPeer(Kind kind, const std::string& address, const std::string& fingerprint,
                              std::string& error);

// "SHA256:" followed by the unpadded base64 of the SHA-256 digest of the bytes, the form
// OpenSSH shows.
[[nodiscard]] std::string sha256Fingerprint(const std::string& bytes);

} // namespace ostrel::trust
