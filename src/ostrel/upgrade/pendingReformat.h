// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The PDUs whose file-system reformat is still to be done. An installation that takes a
// PDU across the file-system release must be followed by a reformat and a second
// installation; when a run ends between the two (a reboot that outlasts every wait, a
// killed process), the PDU already reports the requested release and only this record
// tells the next run that the reformat is still missing. The job records the address
// before the installation that crosses the release and removes it once the reformat and
// the installation after it are done (a run that ends between those two reformats again).
//
// The record is the file ostrel_pending_reformat in the working folder, plain text:
//   - lines that begin with '#' are comments and empty lines are ignored;
//   - every other line is one IPv4 address in dotted-decimal form (as inet_ntop writes
//     it, "127.0.0.10"), at most once.
// A file with any other line is not used and never rewritten: the job that needs it
// fails with an error naming the file and the line, so that nothing in it is lost.
// Only validated addresses are ever written, and the file's name is fixed.
//
// Every function may be called from any bulk worker: one process-wide lock covers each
// read and each read-modify-write. Two processes in one folder at once are not guarded
// against (a lost update is possible, a torn file is not: writes replace the file whole).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ostrel::upgrade {

inline constexpr const char* PENDING_REFORMAT_FILE = "ostrel_pending_reformat";
// A larger file is not a record this tool wrote.
inline constexpr std::size_t PENDING_REFORMAT_MAX_BYTES = 1 << 20;

// Whether the text is an IPv4 address in the one form the record keeps.
[[nodiscard]] bool isRecordableAddress(const std::string& text);

// The addresses of a record's text; absent, with `error` saying which line is wrong,
// for a text that is not a record.
[[nodiscard]] std::optional<std::set<std::string>> parsePendingReformats(std::string_view text,
                                                                         std::string& error);
// The record's text for a set of valid addresses: a comment header, then one per line.
[[nodiscard]] std::string formatPendingReformats(const std::set<std::string>& addresses);

// Whether a reformat is recorded as pending for the address; absent after logging the
// error (device = the address) when the record cannot be read or is not a record.
[[nodiscard]] std::optional<bool> reformatPending(const std::string& ipAddr);

// Adds or removes the address. False after logging the error when the address is not
// recordable, the record cannot be read, or the file cannot be replaced (it is then left
// as it was).
[[nodiscard]] bool recordPendingReformat(const std::string& ipAddr);
[[nodiscard]] bool clearPendingReformat(const std::string& ipAddr);

} // namespace ostrel::upgrade
