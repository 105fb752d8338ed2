// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/trustStore.h"

#include "ostrel/common/atomicFile.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/fileAccess.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ostrel::trust {

namespace {

constexpr const char* kLockFile = "ostrel_trust.lock";

// One line of a store file: "<address> <fingerprint>". Earlier versions could add a third
// word (a mark that allowed a change); it is passed over and not written again.
struct Entry
{
    std::string address;
    std::string fingerprint;
};

// The changes allowed by acceptNextChange: per address and kind, the fingerprint that was
// recorded when the change was allowed. The change is taken only while that fingerprint
// is still the recorded one, so that it is used once even when a worker process takes it.
struct Permissions
{
    std::mutex lock;
    std::map<std::string, int> openScopes;
    std::map<std::string, std::map<Kind, std::string>> allowed;
};

Permissions& permissions()
{
    static Permissions p;
    return p;
}

// True (and the permission used up) when a change from `recorded` is allowed.
bool takePermission(Kind kind, const std::string& address, const std::string& recorded)
{
    Permissions& p = permissions();
    std::lock_guard guard(p.lock);
    auto entry = p.allowed.find(address);
    if (entry == p.allowed.end())
        return false;
    auto from = entry->second.find(kind);
    if (from == entry->second.end() || from->second != recorded)
        return false;
    entry->second.erase(from);
    if (entry->second.empty())
        p.allowed.erase(entry);
    return true;
}

const char* kindWord(Kind kind)
{
    return kind == Kind::SshHostKey ? "ssh" : "tls";
}

// Holds the thread lock and the cross-process file lock for one store access. A folder
// that takes no lock file (read-only) leaves the thread lock alone; something else than a
// regular file under the lock's name is an error (error()), as the other processes'
// accesses would no longer be kept apart.
class StoreLock
{
public:
    StoreLock() : m_guard(threadLock())
    {
        // A link planted under the lock's name is not followed (nor its target created),
        // and a FIFO there is not waited on.
        m_fd = utils::FileDescriptor(open(
            kLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
        struct stat status
        {};
        if (!m_fd.valid() && (errno == ELOOP || errno == EISDIR))
            m_error = std::string(kLockFile) + " is " +
                      (errno == ELOOP ? "a symbolic link" : "a folder") + ", not a lock file";
        else if (m_fd.valid() && (fstat(m_fd.get(), &status) != 0 || !S_ISREG(status.st_mode)))
            m_error = std::string(kLockFile) + " is not a regular file, not a lock file";
        else if (m_fd.valid())
            flock(m_fd.get(), LOCK_EX); // released when the descriptor closes
    }
    // Empty, or why the store may not be used.
    [[nodiscard]] const std::string& error() const { return m_error; }

private:
    static std::mutex& threadLock()
    {
        static std::mutex lock;
        return lock;
    }
    std::lock_guard<std::mutex> m_guard;
    utils::FileDescriptor m_fd;
    std::string m_error;
};

const char* fileOf(Kind kind)
{
    return kind == Kind::SshHostKey ? KNOWN_HOSTS_FILE : KNOWN_CERTS_FILE;
}

const char* nameOf(Kind kind)
{
    return kind == Kind::SshHostKey ? "SSH host key" : "TLS certificate key";
}

// The entries of a store file (none when it is missing), or absent with `error` set when
// the name holds something else than a regular file of a store's size, or a link: the
// store is neither read nor written through one. `rewrite` is set when the file holds
// what the next write drops (a mark of an earlier version) or does not end in a line end,
// so that a line cannot simply be added to it.
bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r'); // as a stream reads words apart
}

// The next word of `line`, taken off its front; empty when none is left. The store is read
// at every connection, under its lock, so this splits in place rather than through a
// stream per line.
std::string_view nextWord(std::string_view& line)
{
    std::size_t start = 0;
    while (start < line.size() && isBlank(line[start]))
        ++start;
    std::size_t end = start;
    while (end < line.size() && !isBlank(line[end]))
        ++end;
    const std::string_view word = line.substr(start, end - start);
    line.remove_prefix(end);
    return word;
}

std::optional<std::vector<Entry>> readEntries(const char* file, std::string& error,
                                              bool* rewrite = nullptr)
{
    const utils::InputText read =
        utils::readInputFile(file, utils::kTrustFileMaxBytes, utils::InputLinks::Refuse);
    if (!read.text && !read.missing) {
        error = read.error;
        return std::nullopt;
    }
    std::vector<Entry> entries;
    std::string_view text = read.text ? std::string_view(*read.text) : std::string_view();
    bool dirty = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        dirty = dirty || end == std::string_view::npos; // the last line had no line end
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line[0] == '#')
            continue;
        const std::string_view address = nextWord(line);
        const std::string_view fingerprint = nextWord(line);
        if (fingerprint.empty())
            continue;
        dirty = dirty || !nextWord(line).empty();
        entries.push_back({std::string(address), std::string(fingerprint)});
    }
    if (rewrite)
        *rewrite = dirty || read.missing;
    return entries;
}

// Replaces the whole file in one step, never through a link.
utils::FileWrite writeEntries(const char* file, const std::vector<Entry>& entries)
{
    std::ostringstream out;
    out << "# Trusted keys of PDUs, recorded at first use: <address> <fingerprint>\n";
    for (const auto& e : entries)
        out << e.address << ' ' << e.fingerprint << '\n';
    return utils::replaceFileContents(file, out.str(), utils::LinkRule::Never);
}

// Adds the first-use line to an existing, clean store file without waiting for the disk:
// the descriptor returned is made durable (fdatasync) by the caller after the store lock
// is released, so that the first uses of many PDUs at once do not queue behind one
// another's disk writes (each process's readers see the line at once). -1 when the line
// was not added (no such file, a link or a special file in its place, a write error).
int appendEntry(const char* file, const Entry& entry)
{
    utils::OpenedFile opened =
        utils::openForWriting(file, utils::LinkRule::Never, utils::WriteMode::Append, {});
    if (!opened.opened() ||
        !utils::writeAll(opened.fd.get(), entry.address + ' ' + entry.fingerprint + '\n'))
        return -1;
    return opened.fd.release();
}

Entry* findEntry(std::vector<Entry>& entries, const std::string& address)
{
    for (auto& e : entries)
        if (e.address == address)
            return &e;
    return nullptr;
}

constexpr const char* kChangedRecorded = " has changed: recorded ";
constexpr const char* kChangedPresented = ", presented ";

std::string mismatchMessage(Kind kind, const std::string& address, const std::string& recorded,
                            const std::string& presented)
{
    return std::string("The ") + nameOf(kind) + " of " + address + kChangedRecorded + recorded +
           kChangedPresented + presented +
           ". The connection was refused. If the PDU was reflashed or reformatted, remove the "
           "line for " +
           address + " from " + fileOf(kind) + " to accept the new key.";
}

std::atomic<bool> g_readOnly{false};

struct Sighting
{
    PeerStatus status = PeerStatus::New;
    std::optional<KeyChange> change; // set when the status is Changed
};

struct Sightings
{
    std::mutex lock;
    std::map<std::pair<Kind, std::string>, Sighting> last;
};

Sightings& sightings()
{
    static Sightings s;
    return s;
}

void noteSeen(Kind kind, const std::string& address, Sighting seen)
{
    Sightings& s = sightings();
    std::lock_guard guard(s.lock);
    s.last[{kind, address}] = std::move(seen);
}

std::optional<Sighting> sightingOf(Kind kind, const std::string& address)
{
    Sightings& s = sightings();
    std::lock_guard guard(s.lock);
    const auto found = s.last.find({kind, address});
    return found == s.last.end() ? std::nullopt : std::optional(found->second);
}

} // namespace

const char* peerStatusName(PeerStatus status)
{
    switch (status) {
    case PeerStatus::Known:
        return "known";
    case PeerStatus::New:
        return "new";
    case PeerStatus::Changed:
        break;
    }
    return "changed";
}

void setReadOnly(bool on)
{
    g_readOnly = on;
}

std::optional<PeerStatus> lastSeen(Kind kind, const std::string& address)
{
    const auto seen = sightingOf(kind, address);
    return seen ? std::optional(seen->status) : std::nullopt;
}

std::optional<std::string> lastRefusal(Kind kind, const std::string& address)
{
    const auto seen = sightingOf(kind, address);
    if (!seen || !seen->change)
        return std::nullopt;
    const KeyChange& c = *seen->change;
    return mismatchMessage(kind, address, c.recorded, c.presented);
}

namespace {
// Checks (and records) under the store lock; `added` is the descriptor of a line added
// and not yet on disk, else -1.
Verdict checkPeerLocked(Kind kind, const std::string& address, const std::string& fingerprint,
                        int& added);
} // namespace

Verdict checkPeer(Kind kind, const std::string& address, const std::string& fingerprint)
{
    int added = -1;
    Verdict verdict = checkPeerLocked(kind, address, fingerprint, added);
    if (added < 0)
        return verdict;
    // Trusted only once the record is on disk, as when the file is replaced.
    const bool durable = fdatasync(added) == 0;
    close(added);
    if (durable)
        return verdict;
    return {false, std::string("Cannot record the ") + nameOf(kind) + " of " + address + " in " +
                       fileOf(kind)};
}

namespace {

Verdict checkPeerLocked(Kind kind, const std::string& address, const std::string& fingerprint,
                        int& added)
{
    StoreLock lock;
    bool rewrite = false;
    std::string unusable = lock.error();
    auto read = unusable.empty() ? readEntries(fileOf(kind), unusable, &rewrite) : std::nullopt;
    if (!read)
        return {false, std::string("Cannot check the ") + nameOf(kind) + " of " + address + ": " +
                           unusable};
    std::vector<Entry>& entries = *read;
    Entry* known = findEntry(entries, address);
    const PeerStatus status = known == nullptr                    ? PeerStatus::New
                              : known->fingerprint == fingerprint ? PeerStatus::Known
                                                                  : PeerStatus::Changed;
    noteSeen(kind, address,
             {status, status == PeerStatus::Changed
                          ? std::optional(KeyChange{kind, address, known->fingerprint, fingerprint})
                          : std::nullopt});
    if (status == PeerStatus::Known)
        return {true, ""};
    if (g_readOnly && status == PeerStatus::New)
        return {true, ""};
    if (known != nullptr && (g_readOnly || !takePermission(kind, address, known->fingerprint)))
        return {false, mismatchMessage(kind, address, known->fingerprint, fingerprint)};
    if (known != nullptr) {
        utils::logUpdate(address, std::string("Accepted the new ") + nameOf(kind) + " " +
                                      fingerprint + " in place of " + known->fingerprint);
        known->fingerprint = fingerprint;
    } else {
        if (!rewrite && (added = appendEntry(fileOf(kind), {address, fingerprint})) >= 0)
            return {true, ""};
        entries.push_back({address, fingerprint});
    }
    if (const utils::FileWrite written = writeEntries(fileOf(kind), entries); !written)
        return {false, std::string("Cannot record the ") + nameOf(kind) + " of " + address +
                           " in " + fileOf(kind) + ": " + written.error};
    return {true, ""};
}

} // namespace

JobTrustScope::JobTrustScope(std::string address) : m_address(std::move(address))
{
    Permissions& p = permissions();
    std::lock_guard guard(p.lock);
    ++p.openScopes[m_address];
}

JobTrustScope::~JobTrustScope()
{
    Permissions& p = permissions();
    std::lock_guard guard(p.lock);
    if (--p.openScopes[m_address] > 0)
        return;
    p.openScopes.erase(m_address);
    p.allowed.erase(m_address);
}

ChangeWindow::ChangeWindow(std::string address) : m_address(std::move(address)) {}

ChangeWindow::~ChangeWindow()
{
    Permissions& p = permissions();
    std::lock_guard guard(p.lock);
    p.allowed.erase(m_address);
}

void acceptNextChange(const std::string& address, const std::string& reason)
{
    StoreLock lock;
    std::map<Kind, std::string> recorded;
    std::string unusable = lock.error();
    for (Kind kind : {Kind::SshHostKey, Kind::TlsCertificate}) {
        auto entries = unusable.empty() ? readEntries(fileOf(kind), unusable) : std::nullopt;
        if (!entries) {
            utils::logError(address, "A key change was not allowed: " + unusable);
            return;
        }
        if (const Entry* known = findEntry(*entries, address))
            recorded[kind] = known->fingerprint;
    }
    Permissions& p = permissions();
    std::lock_guard guard(p.lock);
    if (!p.openScopes.contains(address)) {
        utils::logError(address, "A key change was not allowed: no job is open for the address");
        return;
    }
    p.allowed[address] = std::move(recorded);
    utils::logUpdate(address,
                     "A new SSH host key and TLS certificate will be accepted once: " + reason);
}

bool changeAllowed(Kind kind, const std::string& address)
{
    std::string from;
    {
        Permissions& p = permissions();
        std::lock_guard guard(p.lock);
        const auto entry = p.allowed.find(address);
        if (entry == p.allowed.end() || !entry->second.contains(kind))
            return false;
        from = entry->second.at(kind);
    }
    // A worker process of the job may have taken the change meanwhile.
    StoreLock lock;
    std::string unusable = lock.error();
    auto entries = unusable.empty() ? readEntries(fileOf(kind), unusable) : std::nullopt;
    const Entry* known = entries ? findEntry(*entries, address) : nullptr;
    return known != nullptr && known->fingerprint == from;
}

std::string exportPermission(const std::string& address)
{
    Permissions& p = permissions();
    std::lock_guard guard(p.lock);
    auto entry = p.allowed.find(address);
    if (entry == p.allowed.end() || entry->second.empty())
        return "";
    std::string text = address;
    for (const auto& [kind, from] : entry->second)
        text += std::string(" ") + kindWord(kind) + " " + from;
    return text;
}

void importPermission(const std::string& text)
{
    std::istringstream words(text);
    std::string address;
    if (!(words >> address))
        return;
    std::map<Kind, std::string> allowed;
    for (std::string kind, from; words >> kind;) {
        if (!(words >> from) || (kind != "ssh" && kind != "tls"))
            return;
        allowed[kind == "ssh" ? Kind::SshHostKey : Kind::TlsCertificate] = from;
    }
    Permissions& p = permissions();
    std::lock_guard guard(p.lock);
    p.allowed[address] = std::move(allowed);
}

const char* keyName(Kind kind)
{
    return nameOf(kind);
}

const char* storeFile(Kind kind)
{
    return fileOf(kind);
}

std::optional<KeyChange> keyChangeIn(const std::string& text)
{
    for (Kind kind : {Kind::SshHostKey, Kind::TlsCertificate}) {
        const std::string lead = std::string("The ") + nameOf(kind) + " of ";
        const std::size_t start = text.find(lead);
        if (start == std::string::npos)
            continue;
        const std::size_t address = start + lead.size();
        const std::size_t recorded = text.find(kChangedRecorded, address);
        const std::size_t presented = text.find(kChangedPresented, recorded);
        // A fingerprint is "SHA256:" and base64, which holds no dot.
        const std::size_t end = text.find('.', presented);
        if (recorded == std::string::npos || presented == std::string::npos ||
            end == std::string::npos)
            continue;
        const std::size_t recordedAt = recorded + std::strlen(kChangedRecorded);
        const std::size_t presentedAt = presented + std::strlen(kChangedPresented);
        return KeyChange{kind, text.substr(address, recorded - address),
                         text.substr(recordedAt, presented - recordedAt),
                         text.substr(presentedAt, end - presentedAt)};
    }
    return std::nullopt;
}

bool forgetPeer(Kind kind, const std::string& address, const std::string& fingerprint,
                std::string& error)
{
    StoreLock lock;
    error = lock.error();
    const utils::InputText read =
        error.empty() ? utils::readInputFile(fileOf(kind), utils::kTrustFileMaxBytes,
                                             utils::InputLinks::Refuse)
                      : utils::InputText{};
    if (!read.text) {
        error = error.empty() ? read.error : error;
        return false;
    }
    // The lines as they are; the entry checkPeer reads is the first of the address.
    const std::string& text = *read.text;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t next = std::min(text.find('\n', start), text.size() - 1) + 1;
        std::istringstream words(text.substr(start, next - start));
        Entry e;
        if (text[start] != '#' && words >> e.address >> e.fingerprint && e.address == address) {
            if (e.fingerprint != fingerprint)
                break;
            const utils::FileWrite written = utils::replaceFileContents(
                fileOf(kind), text.substr(0, start) + text.substr(next), utils::LinkRule::Never);
            error = written ? "" : written.error;
            return static_cast<bool>(written);
        }
        start = next;
    }
    error = std::string(fileOf(kind)) + " records no " + nameOf(kind) + " " + fingerprint +
            " for " + address + "; nothing was removed";
    return false;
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
