// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/trustStore.h"

#include "ostrel/common/atomicFile.h"
#include "ostrel/common/consoleOutput.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace ostrel::trust {

namespace {

constexpr const char* kLockFile = "ostrel_trust.lock";
constexpr const char* kAcceptMark = "accept-next-change";

// One line of a store file: "<address> <fingerprint>[ accept-next-change]".
struct Entry
{
    std::string address;
    std::string fingerprint;
    bool acceptChange = false;
};

// Holds the thread lock and the cross-process file lock for one store access.
class StoreLock
{
public:
    StoreLock() : m_guard(threadLock())
    {
        m_fd = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            flock(m_fd, LOCK_EX);
    }
    ~StoreLock()
    {
        if (m_fd >= 0)
            close(m_fd); // releases the flock
    }

private:
    static std::mutex& threadLock()
    {
        static std::mutex lock;
        return lock;
    }
    std::lock_guard<std::mutex> m_guard;
    int m_fd = -1;
};

const char* fileOf(Kind kind)
{
    return kind == Kind::SshHostKey ? KNOWN_HOSTS_FILE : KNOWN_CERTS_FILE;
}

const char* nameOf(Kind kind)
{
    return kind == Kind::SshHostKey ? "SSH host key" : "TLS certificate key";
}

std::vector<Entry> readEntries(const char* file)
{
    std::vector<Entry> entries;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        Entry e;
        std::string mark;
        if (!(words >> e.address >> e.fingerprint))
            continue;
        e.acceptChange = (words >> mark) && mark == kAcceptMark;
        entries.push_back(e);
    }
    return entries;
}

// Replaces the whole file in one step.
bool writeEntries(const char* file, const std::vector<Entry>& entries)
{
    std::ostringstream out;
    out << "# Trusted keys of PDUs, recorded at first use: <address> <fingerprint>\n";
    for (const auto& e : entries)
        out << e.address << ' ' << e.fingerprint << (e.acceptChange ? " accept-next-change" : "")
            << '\n';
    return utils::replaceFileContents(file, out.str());
}

Entry* findEntry(std::vector<Entry>& entries, const std::string& address)
{
    for (auto& e : entries)
        if (e.address == address)
            return &e;
    return nullptr;
}

std::string mismatchMessage(Kind kind, const std::string& address, const Entry& known,
                            const std::string& presented)
{
    return std::string("The ") + nameOf(kind) + " of " + address + " has changed: recorded " +
           known.fingerprint + ", presented " + presented +
           ". The connection was refused. If the PDU was reflashed or reformatted, remove the "
           "line for " +
           address + " from " + fileOf(kind) + " to accept the new key.";
}

} // namespace

Verdict checkPeer(Kind kind, const std::string& address, const std::string& fingerprint)
{
    StoreLock lock;
    auto entries = readEntries(fileOf(kind));
    Entry* known = findEntry(entries, address);
    if (known != nullptr && known->fingerprint == fingerprint)
        return {true, ""};
    if (known != nullptr && !known->acceptChange)
        return {false, mismatchMessage(kind, address, *known, fingerprint)};
    if (known != nullptr) {
        utils::logUpdate(address, std::string("Accepted the new ") + nameOf(kind) + " " +
                                      fingerprint + " in place of " + known->fingerprint);
        known->fingerprint = fingerprint;
        known->acceptChange = false;
    } else {
        entries.push_back({address, fingerprint, false});
    }
    if (!writeEntries(fileOf(kind), entries))
        return {false, std::string("Cannot record the ") + nameOf(kind) + " of " + address +
                           " in " + fileOf(kind)};
    return {true, ""};
}

void acceptNextChange(const std::string& address, const std::string& reason)
{
    StoreLock lock;
    for (Kind kind : {Kind::SshHostKey, Kind::TlsCertificate}) {
        auto entries = readEntries(fileOf(kind));
        Entry* known = findEntry(entries, address);
        if (known == nullptr || known->acceptChange)
            continue;
        known->acceptChange = true;
        if (!writeEntries(fileOf(kind), entries))
            utils::logError(address, std::string("Cannot update ") + fileOf(kind));
    }
    utils::logUpdate(address,
                     "A new SSH host key and TLS certificate will be accepted once: " + reason);
}

std::string sha256Fingerprint(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char encoded[64];
    int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    std::string text(reinterpret_cast<char*>(encoded), static_cast<size_t>(n));
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return "SHA256:" + text;
}

} // namespace ostrel::trust
