// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// What the jobs of one run found on their PDUs before they switched anything on for their
// own use (record::found: the SNMP settings, the SNMP v1 user entry the temporary access
// takes, outlet control), kept beside the run's journal until each job's restore has
// completed, so that a run killed half-way (SIGKILL, a third interrupt, a power cut) can
// be resumed and put back what the PDUs had before it.
//
// The file is the journal's name with ".found" in place of ".jsonl", one JSON object:
//   {"127.0.0.10": {"snmpSettings": {...}, "snmpUser": {...}, "outletControl": {...}}}
// It may hold the communities of the PDU's own SNMP entry, so it is kept as the password
// file is: mode 0600, never through a link, never in the journal, and removed as soon as
// no address is left in it. A file that another user could read or write, or that is a
// link or not a regular file, is neither read nor written.
//
// Every member function may be called from any bulk worker: one lock covers each change.
#pragma once

#include "ostrel/common/jobRecord.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::bulk {

// Larger files are not found-state files of this tool.
inline constexpr std::size_t kFoundStatesMaxBytes = 16 << 20;

// The found-state file that belongs to a journal.
[[nodiscard]] std::filesystem::path foundStatesPath(const std::filesystem::path& journal);

// The file's addresses with what was found on each; an empty object when there is no file.
// Unset, with `error` saying why, for a file that may not be used.
[[nodiscard]] std::optional<record::Event> readFoundStates(const std::filesystem::path& path,
                                                           std::string& error);

class FoundStates
{
public:
    // The file is written at the first note, not before.
    explicit FoundStates(std::filesystem::path path,
                         record::Event states = record::Event::object());

    // Adds one setting of the address, or every member of `found`, and writes the file
    // before it returns. A file that cannot be written is reported once on the console;
    // the run goes on.
    void note(const std::string& address, std::string_view key, const record::Event& value);
    void noteAll(const std::string& address, const record::Event& found);
    // Drops the address; the file goes when the last one has gone.
    void forget(const std::string& address);

private:
    void save();

    std::filesystem::path m_path;
    std::mutex m_lock;
    record::Event m_states;
    bool m_failed = false;
};

// For a run that continues an interrupted one: the interrupted run's file with what it
// holds, whose addresses the jobs of this process put back. Every job of a bulk run
// whose address it holds copies that address into its own run's file before it starts,
// and removes it from both once its restore has completed. Main thread, before the run.
void continueFoundStates(const std::filesystem::path& path, const record::Event& states);
// The interrupted run's file, or null.
[[nodiscard]] FoundStates* continuedFoundStates();

} // namespace ostrel::bulk
