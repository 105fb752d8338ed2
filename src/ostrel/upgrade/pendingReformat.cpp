// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/upgrade/pendingReformat.h"

#include "ostrel/common/atomicFile.h"
#include "ostrel/common/consoleOutput.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace ostrel::upgrade {

namespace {

namespace fs = std::filesystem;

// Keeps a set of IPv4 addresses in a small text file that is read afresh for every operation, so
// nothing is cached between calls. Both changing functions go through updateRecord, which checks
// the address, takes the lock, parses the whole file, edits the set in memory and replaces the
// file only if the set changed. The query takes the same lock and only reads. A file that cannot
// be read or parsed ends the operation before any write. The mutex is not recursive, so code that
// holds it must not call the public query or changing functions.
std::mutex& recordLock()
{
    static std::mutex lock;
    return lock;
}

// The record's addresses, or absent with the reason. A missing file is an empty record.
std::optional<std::set<std::string>> readRecord(std::string& error)
{
    const fs::path file = PENDING_REFORMAT_FILE;
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    // Tested before ec, because status() can set ec for a missing file too, and a missing file
    // must count as an empty record.
    if (status.type() == fs::file_type::not_found)
        return std::set<std::string>{};
    if (ec || status.type() != fs::file_type::regular) {
        error = ec ? ec.message() : "not a regular file";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    // One byte over the limit is enough to tell the cases apart: a file of exactly 1048576 bytes
    // is accepted, while a larger one fills the buffer and is refused without reading the rest.
    std::string text(PENDING_REFORMAT_MAX_BYTES + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reaching the end of the file before the buffer is full sets failbit and eofbit, which is the
    // normal case here, so only badbit counts as an error.
    if (in.bad()) {
        error = "read error";
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > PENDING_REFORMAT_MAX_BYTES) {
        error = "larger than " + std::to_string(PENDING_REFORMAT_MAX_BYTES) + " bytes";
        return std::nullopt;
    }
    return parsePendingReformats(text, error);
}

void logUnreadable(const std::string& ipAddr, const std::string& error)
{
    utils::logError(ipAddr, std::string("Cannot use the pending reformat record ") +
                                PENDING_REFORMAT_FILE + ": " + error +
                                ". Correct or remove the file; it was left as it is.");
}

// Reads the record, lets `change` edit it and writes it back when it changed.
template <class Change> bool updateRecord(const std::string& ipAddr, Change change)
{
    // Checked before anything is read or written: one malformed line in the file would make the
    // parser refuse the whole record from then on.
    if (!isRecordableAddress(ipAddr)) {
        utils::logError(ipAddr, std::string("Cannot record a pending reformat in ") +
                                    PENDING_REFORMAT_FILE + ": \"" + ipAddr +
                                    "\" is not an IPv4 address");
        return false;
    }
    std::lock_guard lock(recordLock());
    std::string error;
    std::optional<std::set<std::string>> record = readRecord(error);
    if (!record) {
        logUnreadable(ipAddr, error);
        return false;
    }
    // The callback says whether it altered the set. Adding an address already present or removing
    // an absent one succeeds without a write, so clearing with no record file does not create one.
    if (!change(*record))
        return true;
    if (!utils::replaceFileContents(PENDING_REFORMAT_FILE, formatPendingReformats(*record), 0600)) {
        utils::logError(ipAddr, std::string("Cannot write the pending reformat record ") +
                                    PENDING_REFORMAT_FILE);
        return false;
    }
    return true;
}

} // namespace

bool isRecordableAddress(const std::string& text)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    char canonical[INET_ADDRSTRLEN];
    // Converting back and comparing leaves one spelling per address, which the set's text lookup
    // relies on. It also rejects text with an embedded null character, which inet_pton would read
    // only up to that character.
    return inet_ntop(AF_INET, &parsed, canonical, sizeof canonical) != nullptr && text == canonical;
}

std::optional<std::set<std::string>> parsePendingReformats(std::string_view text,
                                                           std::string& error)
{
    std::set<std::string> addresses;
    std::istringstream in{std::string(text)};
    std::string line;
    // Comments and empty lines are counted too, so the number in the error matches the line in a
    // text editor. A carriage return is not stripped, so a line ending in one is refused.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line.front() == '#')
            continue;
        if (!isRecordableAddress(line)) {
            error = "line " + std::to_string(number) + " is not an IPv4 address";
            return std::nullopt;
        }
        addresses.insert(line);
    }
    return addresses;
}

std::string formatPendingReformats(const std::set<std::string>& addresses)
{
    std::string text = "# PDUs whose file-system reformat is still to be done (one IPv4 address\n"
                       "# a line). Kept by the Ostrel Upgrade Tool; its next upgrade of each\n"
                       "# does the reformat and removes the line.\n";
    for (const std::string& address : addresses)
        text += address + "\n";
    return text;
}

std::optional<bool> reformatPending(const std::string& ipAddr)
{
    std::lock_guard lock(recordLock());
    std::string error;
    const std::optional<std::set<std::string>> record = readRecord(error);
    if (!record) {
        logUnreadable(ipAddr, error);
        return std::nullopt;
    }
    // An exact text lookup, with no check of ipAddr: an address in another spelling gives false,
    // not an error.
    return record->count(ipAddr) > 0;
}

bool recordPendingReformat(const std::string& ipAddr)
{
    return updateRecord(
        ipAddr, [&](std::set<std::string>& record) { return record.insert(ipAddr).second; });
}

bool clearPendingReformat(const std::string& ipAddr)
{
    return updateRecord(ipAddr,
                        [&](std::set<std::string>& record) { return record.erase(ipAddr) > 0; });
}

} // namespace ostrel::upgrade
