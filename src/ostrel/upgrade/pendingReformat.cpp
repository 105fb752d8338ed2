// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/upgrade/pendingReformat.h"

#include "ostrel/common/atomicFile.h"
#include "ostrel/common/consoleOutput.h"

#include <arpa/inet.h>

#include <mutex>
#include <sstream>

namespace ostrel::upgrade {

namespace {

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

// The record's addresses, or absent with the reason. A missing file is an empty record;
// the record is never read through a link, as it is never written through one.
std::optional<std::set<std::string>> readRecord(std::string& error)
{
    const utils::InputText file = utils::readInputFile(
        PENDING_REFORMAT_FILE, PENDING_REFORMAT_MAX_BYTES, utils::InputLinks::Refuse);
    if (file.missing)
        return std::set<std::string>{};
    if (!file.text) {
        error = file.error;
        return std::nullopt;
    }
    return parsePendingReformats(*file.text, error);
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
    if (!change(*record))
        return true;
    const utils::FileWrite written = utils::replaceFileContents(
        PENDING_REFORMAT_FILE, formatPendingReformats(*record), utils::LinkRule::Never, 0600);
    if (!written) {
        utils::logError(ipAddr, std::string("Cannot write the pending reformat record ") +
                                    PENDING_REFORMAT_FILE + ": " + written.error);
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
